// An expression as a user types it, and the one rule by which the front ends
// accept it: the prompt (which shows the evaluator's messages as they come),
// the command line and the library (which catch the first of them).
#pragma once
#include <optional>
#include <string>

#include "arith/number.h"
#include "expr/expr.h"

// Upper-cases the text and turns '.' '=' 'P' 'F' into '*' '+' '^' '!', as the
// prompt does with a typed line.
void TypedToExpression(std::string& text);

// The rule of acceptance: evaluates text (already in the form
// TypedToExpression gives it) into value, with the start divisor and the
// inexact division in effects. Accepted when the text is not empty, it is
// one whole expression (else the evaluator's "Unkown Operation" line), and
// the arithmetic raised no warning and no abort on the way. The evaluator's
// messages go to the output channels as it writes them. Uses the
// arithmetic's process-wide state (its flags and channels): the caller owns
// it for the duration.
bool AcceptTyped(std::string text, MPInt& value, ExprEffects& effects);

// The same rule for a front end without a dialogue: the typed text is put in
// the expression's form, and the evaluator's messages are caught (channel 0
// is a string for the duration). Nothing when accepted; otherwise the first
// line the evaluator would have shown at the prompt ("Expression expected"
// when it said nothing). The start divisor goes to start; notExact, when
// given, says whether a division left a remainder.
std::optional<std::string> EvaluateTyped(std::string text, MPInt& value, MPInt& start,
                                         bool* notExact = nullptr);
