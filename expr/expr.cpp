// The evaluator of the expressions typed in place of a number.
//
// A recursive-descent parser that computes while it parses: there are no
// tokens and no tree. Every routine takes its construct from the front of the
// line, deletes what it consumed and leaves the rest, so the caller sees at the
// end what was left over. A routine answers false only when the line does not
// begin its construct; then nothing is consumed and the value is untouched.
//
// Precedence, lowest first; every loop runs left to right, so all operators
// with two operands associate to the left:
//
//   expression        simple { ("R" | "S") simple | "`" }
//   simple            ["+" | "-"] term { ("+" | "-") term }
//   term              factor { ("*" | "/") factor }
//   factor            primary { "!" | "^" ["+" | "-"] primary }
//   primary           number | "(" expression [")"]
//   number            digit { digit | "," }
//
// A leading sign belongs to the whole first term (-2^2 is -4); elsewhere a
// sign may only follow "^". Every "^" and "!" applies to the value built so
// far, so 2^3^2 is (2^3)^2 and 2^3! is (2^3)!. A missing ")" is accepted.
//
// What the line asks of the factoring besides its value (the start divisor of
// an S, a division that left a remainder) goes into the caller's ExprEffects.
//
// A syntax error prints its message, the marker and the unconsumed rest of the
// line, raises MPWarned and empties the line, so nothing more is parsed. Only
// the first message of a line is shown: none after an arithmetic warning.
//
// Every right operand and every intermediate result lives in a temporary of
// the working capacity that is destroyed as soon as its value has been used,
// so each open parenthesis holds at most a few of them. The depth of open
// parentheses is bounded far beyond what a typed line can hold, so that no
// text handed to the evaluator can exhaust the stack.
#include "expr/expr.h"

#include <string>

#include "arith/channels.h"

namespace {

// A typed line of up to 16,384 characters could open that many parentheses;
// this bound refuses such depths with a message long before the stack runs out.
constexpr int kMaxNesting = 255;
int openParentheses = 0;

// Counts one open parenthesis for as long as its contents are being parsed.
class NestingLevel {
public:
    NestingLevel() { ++openParentheses; }
    ~NestingLevel() { --openParentheses; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};

bool StartsWith(const std::string& line, char c) { return !line.empty() && line.front() == c; }

bool StartsWithDigit(const std::string& line) {
    return !line.empty() && line.front() >= '0' && line.front() <= '9';
}

// Consumes a "+" or "-" at the front of the line and returns it as text, or
// returns the empty text when the line begins with neither.
std::string TakeSign(std::string& line) {
    if (!StartsWith(line, '+') && !StartsWith(line, '-')) return {};
    std::string sign(1, line.front());
    SkipChars(line, 1);
    return sign;
}

std::string Expected(const char* what, const std::string& op) {
    return std::string(what) + op + kMarker;
}

}  // namespace

void SkipChars(std::string& line, int n) {
    std::size_t k = n > 0 ? static_cast<std::size_t>(n) : 0;
    if (k > line.size()) k = line.size();
    while (k < line.size() && line[k] == ' ') ++k;
    line.erase(0, k);
}

void ParseError(const std::string& message, std::string& line) {
    if (!MPWarned) {
        ForEveryChannel([&](platform::Channel& channel) {
            channel.Write(message);
            channel.Line(line);
            channel.EndLine();
        });
    }
    MPWarned = true;
    line.clear();
}

void ScanNumber(std::string& line, MPInt& X) {
    std::int16_t used = 0;
    X.ReadDecimal(line, used);
    SkipChars(line, used);
}

bool ParseNumber(std::string& line, MPInt& X) {
    if (!StartsWithDigit(line)) return false;
    ScanNumber(line, X);
    return true;
}

bool ParsePrimary(std::string& line, MPInt& X, ExprEffects& effects) {
    if (line.empty()) return false;
    if (ParseNumber(line, X)) return true;
    if (!StartsWith(line, '(')) return false;
    SkipChars(line, 1);
    if (openParentheses >= kMaxNesting) {
        ParseError(std::string("Parentheses nested too deeply: (") + kMarker, line);
        return true;
    }
    NestingLevel level;
    if (!ParseExpression(line, X, effects))
        ParseError(std::string("Expression expected: (") + kMarker, line);
    else if (StartsWith(line, ')'))
        SkipChars(line, 1);
    return true;
}

bool ParseFactor(std::string& line, MPInt& X, ExprEffects& effects) {
    if (!ParsePrimary(line, X, effects)) return false;
    while (StartsWith(line, '^') || StartsWith(line, '!')) {
        const char op = line.front();
        SkipChars(line, 1);
        MPInt Y(kWorkCapacity);
        if (op == '!') {
            Y.SetFactorial(X);
            X.SetTo(Y);
            continue;
        }
        const std::string sign = TakeSign(line);
        if (!ParsePrimary(line, Y, effects)) {
            ParseError(Expected("Exponent expected: ^", sign), line);
            continue;
        }
        if (sign == "-") Y.Negate();
        MPInt Z(kWorkCapacity);
        Z.SetPower(X, Y);
        X.SetTo(Z);
    }
    return true;
}

bool ParseTerm(std::string& line, MPInt& X, ExprEffects& effects) {
    if (!ParseFactor(line, X, effects)) return false;
    while (StartsWith(line, '*') || StartsWith(line, '/')) {
        const char op = line.front();
        SkipChars(line, 1);
        MPInt Y(kWorkCapacity);
        if (!ParseFactor(line, Y, effects)) {
            ParseError(Expected("Factor expected: ", std::string(1, op)), line);
            continue;
        }
        MPInt Z(kWorkCapacity);
        if (op == '*') {
            Z.SetProduct(X, Y);
        } else {
            // Z := X div Y, and X itself receives the remainder.
            Z.SetDivMod(X, Y, X);
            if (!X.IsZero()) effects.NotExact = true;
        }
        X.SetTo(Z);
    }
    return true;
}

bool ParseSimpleExpression(std::string& line, MPInt& X, ExprEffects& effects) {
    const std::string sign = TakeSign(line);
    if (!ParseTerm(line, X, effects)) {
        if (sign.empty()) return false;
        ParseError(Expected("Term expected: ", sign), line);
        return true;
    }
    if (sign == "-") X.Negate();
    while (StartsWith(line, '+') || StartsWith(line, '-')) {
        const char op = line.front();
        SkipChars(line, 1);
        MPInt Y(kWorkCapacity);
        if (!ParseTerm(line, Y, effects)) {
            ParseError(Expected("Term expected: ", std::string(1, op)), line);
            continue;
        }
        if (op == '+')
            X.Add(Y);
        else
            X.Subtract(Y);
    }
    return true;
}

bool ParseExpression(std::string& line, MPInt& X, ExprEffects& effects) {
    if (!ParseSimpleExpression(line, X, effects)) return false;
    while (StartsWith(line, 'R') || StartsWith(line, 'S') || StartsWith(line, '`')) {
        const char op = line.front();
        SkipChars(line, 1);
        MPInt Y(kWorkCapacity);
        if (op == '`') {
            Y.SetFactorial(X);
            X.SetTo(Y);
            continue;
        }
        if (!ParseSimpleExpression(line, Y, effects)) {
            ParseError(Expected("Simple Expression expected: ", std::string(1, op)), line);
            continue;
        }
        MPInt Z(kWorkCapacity);
        if (op == 'R')
            RepeatNumber(X, Y, Z);
        else
            SetStart(X, Y, Z, effects);
        X.SetTo(Z);
    }
    return true;
}
