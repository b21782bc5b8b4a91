// The evaluator of the expressions typed in place of a number.
#pragma once
#include <string>

#include "arith/number.h"

// What an evaluation leaves besides its value, for the caller to act on.
struct ExprEffects {
    ExprEffects() { Start.SetSmall(2); }
    ExprEffects(const ExprEffects&) = delete;
    ExprEffects& operator=(const ExprEffects&) = delete;

    bool NotExact = false;        // a "/" left a remainder
    MPInt Start{kWorkCapacity};   // the start divisor: the last S operand, else 2
};

// Every routine consumes its construct from the front of `line` and leaves the
// rest there. false: the line does not begin the construct (nothing consumed).
bool ParseExpression(std::string& line, MPInt& X, ExprEffects& effects);
bool ParseSimpleExpression(std::string& line, MPInt& X, ExprEffects& effects);
bool ParseTerm(std::string& line, MPInt& X, ExprEffects& effects);
bool ParseFactor(std::string& line, MPInt& X, ExprEffects& effects);
bool ParsePrimary(std::string& line, MPInt& X, ExprEffects& effects);
bool ParseNumber(std::string& line, MPInt& X);
void ScanNumber(std::string& line, MPInt& X);
void SkipChars(std::string& line, int n);
void ParseError(const std::string& message, std::string& line);
void RepeatNumber(const MPInt& left, const MPInt& right, MPInt& result);
void SetStart(const MPInt& left, const MPInt& right, MPInt& result, ExprEffects& effects);

// The marker that points at the place of an error: U+2502 in UTF-8.
inline constexpr const char* kMarker = "\xE2\x94\x82";
