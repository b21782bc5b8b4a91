// The expression evaluator, called as the dialogue calls it: on a line that is
// already upper-cased and substituted, into a number of the working capacity.
// Each case checks the value, the text left over, what the dialogue reads
// afterwards (MPWarned, and in the evaluation's effects NotExact and the start
// divisor) and what every channel received.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "arith/arith.h"
#include "expr/expr.h"
#include "platform/heap.h"
#include "platform/keyboard.h"
#include "support/channel_capture.h"
#include "support/gmp_convert.h"

namespace {

const std::string M = kMarker;

class ExprTest : public vtest::CaptureTest {
protected:
    void SetUp() override {
        vtest::CaptureTest::SetUp();
        platform::UseScriptedKeyboard();
        KeyHit = false;
    }
    void TearDown() override {
        platform::UseRealKeyboard();
        vtest::CaptureTest::TearDown();
    }

    // Evaluates `text` into a fresh working number; `line` keeps the rest.
    bool Evaluate(const std::string& text) {
        line = text;
        effects = std::make_unique<ExprEffects>();
        return ParseExpression(line, value, *effects);
    }
    std::string Value() const { return vtest::ToMpz(value).Decimal(); }
    std::string Start() const { return vtest::ToMpz(effects->Start).Decimal(); }
    bool NotExact() const { return effects->NotExact; }

    MPInt value{kWorkCapacity};
    std::string line;
    std::unique_ptr<ExprEffects> effects = std::make_unique<ExprEffects>();
};

// ---------------------------------------------------------------------------
// Lines that evaluate without a message.

struct ValueCase {
    const char* text;
    const char* value;
    const char* left;  // what the evaluator leaves over
    bool notExact;
};
// Shown as the typed text in the names of the table cases.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.text; }


class ValueTest : public ExprTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTest, EvaluatesSilently) {
    const ValueCase& c = GetParam();
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(Evaluate(c.text));
    EXPECT_EQ(Value(), c.value);
    EXPECT_TRUE(vtest::IsNormal(value));
    EXPECT_EQ(line, c.left);
    EXPECT_EQ(NotExact(), c.notExact);
    EXPECT_FALSE(MPWarned);
    EXPECT_EQ(Both(), "");
    EXPECT_EQ(Start(), "2");
}

INSTANTIATE_TEST_SUITE_P(Grammar, ValueTest, ::testing::Values(
    // the help text's example: 25/2 leaves 1
    ValueCase{"5*(2+3)/2-3^(2!)", "3", "", true},
    // lines as the substitutions leave them: 2p10, 5f, 2.3=1, 1,000
    ValueCase{"2^10", "1024", "", false},
    ValueCase{"5!", "120", "", false},
    ValueCase{"2*3+1", "7", "", false},
    ValueCase{"1,000", "1000", "", false},
    ValueCase{"1,0,0", "100", "", false},
    ValueCase{"100,", "100", "", false},
    // a leading sign covers the whole first term; elsewhere only after ^
    ValueCase{"-2^2", "-4", "", false},
    ValueCase{"-3*2", "-6", "", false},
    ValueCase{"+7", "7", "", false},
    ValueCase{"-0", "0", "", false},
    ValueCase{"5-(-3)", "8", "", false},
    ValueCase{"2^-1", "0", "", false},
    ValueCase{"2^+3", "8", "", false},
    ValueCase{"(0-1)^-3", "-1", "", false},
    ValueCase{"(0-2)^3", "-8", "", false},
    // every ^ and ! applies to the value built so far; left association
    ValueCase{"2^3^2", "64", "", false},
    ValueCase{"3!^2", "36", "", false},
    ValueCase{"2^3!", "40320", "", false},
    ValueCase{"3!!", "720", "", false},
    ValueCase{"2^3*2", "16", "", false},
    ValueCase{"2^(3*2)", "64", "", false},
    ValueCase{"10-4-3", "3", "", false},
    ValueCase{"100/10/5", "2", "", false},
    ValueCase{"2+3*4", "14", "", false},
    // the backquote takes the factorial of everything before it
    ValueCase{"3+2`", "120", "", false},
    ValueCase{"3+2!", "5", "", false},
    ValueCase{"2`*3", "2", "*3", false},
    // division truncates toward zero; a remainder marks the value inexact
    ValueCase{"7/2", "3", "", true},
    ValueCase{"-7/2", "-3", "", true},
    ValueCase{"7/(0-2)", "-3", "", true},
    ValueCase{"6/3", "2", "", false},
    ValueCase{"7/2*2", "6", "", true},
    // blanks between the parts are ignored; a blank ends a number
    ValueCase{"2 + 3 * ( 4 )", "14", "", false},
    ValueCase{"12 34", "12", "34", false},
    // parentheses: a missing ")" is accepted, a surplus one left over
    ValueCase{"(2+3", "5", "", false},
    ValueCase{"(2+3))", "5", ")", false},
    ValueCase{"((7", "7", "", false},
    // no implicit multiplication; unknown text stops the parse
    ValueCase{"2(3)", "2", "(3)", false},
    ValueCase{"12ABC", "12", "ABC", false},
    ValueCase{"2+3=", "5", "=", false},
    // R: left * (10^count - 1) / 9, the count truncated and at most 32767
    ValueCase{"9R8", "99999999", "", false},
    ValueCase{"12R3", "1332", "", false},
    ValueCase{"0R5", "0", "", false},
    ValueCase{"5R0", "0", "", false},
    ValueCase{"5R(0-3)", "0", "", false},
    ValueCase{"5R1", "5", "", false},
    ValueCase{"(0-5)R3", "-555", "", false},
    ValueCase{"9R8+1", "999999999", "", false},
    ValueCase{"1+9R8", "111111110", "", false},
    ValueCase{"9R7/2", "999", "", true},
    ValueCase{"3R2R2", "363", "", false},
    // R and S bind more loosely than + and -, and the backquote follows them
    ValueCase{"1R2`", "39916800", "", false},
    ValueCase{"9R8 12", "99999999", "12", false}));

// ---------------------------------------------------------------------------
// S: the value is the left operand, the start divisor the right one.

struct StartCase {
    const char* text;
    const char* value;
    const char* start;
};
// Shown as the typed text in the names of the table cases.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.text; }


class StartTest : public ExprTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, SetsStartDivisor) {
    const StartCase& c = GetParam();
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(Evaluate(c.text));
    EXPECT_EQ(Value(), c.value);
    EXPECT_EQ(Start(), c.start);
    EXPECT_EQ(line, "");
    EXPECT_FALSE(MPWarned);
    EXPECT_EQ(Both(), "");
}

INSTANTIATE_TEST_SUITE_P(Operator, StartTest, ::testing::Values(
    StartCase{"1234S12", "1234", "12"},
    StartCase{"1234S12+1", "1234", "13"},
    StartCase{"1234 S 40000", "1234", "40000"},
    StartCase{"1S5S7", "1", "7"},        // the last S wins
    StartCase{"10S3R2", "110", "3"},     // left to right: S, then R on the value 10
    StartCase{"2^10S(99+1)", "1024", "100"},
    StartCase{"5S3`", "120", "3"}));

// ---------------------------------------------------------------------------
// Syntax errors: the message with the marker and the rest of the line, then
// an empty line, on every channel; the line is emptied and MPWarned raised.

struct ErrorCase {
    const char* text;
    std::string printed;
};
// Shown as the typed text in the names of the table cases.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.text; }


class SyntaxErrorTest : public ExprTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SyntaxErrorTest, PrintsMessageMarkerAndRest) {
    const ErrorCase& c = GetParam();
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(Evaluate(c.text));  // recognised: the error shows through MPWarned
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(line, "");
    EXPECT_EQ(Both(), c.printed);
}

INSTANTIATE_TEST_SUITE_P(Messages, SyntaxErrorTest, ::testing::Values(
    ErrorCase{"5--3", "Term expected: -" + M + "-3\n\n"},
    ErrorCase{"5+-3", "Term expected: +" + M + "-3\n\n"},
    ErrorCase{"-", "Term expected: -" + M + "\n\n"},
    ErrorCase{"+ABC", "Term expected: +" + M + "ABC\n\n"},
    ErrorCase{"2+", "Term expected: +" + M + "\n\n"},
    ErrorCase{"2*-3", "Factor expected: *" + M + "-3\n\n"},
    ErrorCase{"8/ X", "Factor expected: /" + M + "X\n\n"},
    ErrorCase{"(", "Expression expected: (" + M + "\n\n"},
    ErrorCase{"()", "Expression expected: (" + M + ")\n\n"},
    ErrorCase{"2*(*3)", "Expression expected: (" + M + "*3)\n\n"},
    ErrorCase{"2^", "Exponent expected: ^" + M + "\n\n"},
    ErrorCase{"2^-", "Exponent expected: ^-" + M + "\n\n"},
    ErrorCase{"2^+X", "Exponent expected: ^+" + M + "X\n\n"},
    ErrorCase{"2^--3", "Exponent expected: ^-" + M + "-3\n\n"},
    ErrorCase{"2R", "Simple Expression expected: R" + M + "\n\n"},
    ErrorCase{"2S*4", "Simple Expression expected: S" + M + "*4\n\n"},
    ErrorCase{"2R -", "Term expected: -" + M + "\n\n"},
    // only the first error of a line is shown
    ErrorCase{"5--3--4", "Term expected: -" + M + "-3--4\n\n"},
    ErrorCase{"(2*-3)+(", "Factor expected: *" + M + "-3)+(\n\n"}));

TEST_F(ExprTest, ErrorInsideParenthesesStopsTheWholeLine) {
    EXPECT_TRUE(Evaluate("1+(2*-3)+4"));
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(line, "");
    EXPECT_EQ(Both(), "Factor expected: *" + M + "-3)+4\n\n");
}

TEST_F(ExprTest, NoErrorShownAfterAnEarlierWarning) {
    MPWarned = true;  // as after a warning earlier in the same line
    EXPECT_TRUE(Evaluate("5--3"));
    EXPECT_EQ(line, "");
    EXPECT_EQ(Both(), "");
}

TEST_F(ExprTest, MarkerIsOneCharacterOfBoxDrawing) {
    EXPECT_EQ(std::string(kMarker), "\u2502");
}

// ---------------------------------------------------------------------------
// Lines that do not begin an expression: false, nothing consumed, X unchanged.

TEST_F(ExprTest, NoExpressionConsumesNothing) {
    for (const char* text : {"", "ABC", "*3", ")", "R5", "`", "!"}) {
        SCOPED_TRACE(text);
        value.SetSmall(42);
        EXPECT_FALSE(Evaluate(text));
        EXPECT_EQ(line, text);
        EXPECT_EQ(Value(), "42");
        EXPECT_FALSE(MPWarned);
        EXPECT_EQ(Both(), "");
    }
}

TEST_F(ExprTest, EachRoutineRefusesWhatItDoesNotBegin) {
    value.SetSmall(42);
    line = "(1)";
    EXPECT_FALSE(ParseNumber(line, value));
    line = "-1";
    EXPECT_FALSE(ParsePrimary(line, value, *effects));
    EXPECT_FALSE(ParseFactor(line, value, *effects));
    EXPECT_FALSE(ParseTerm(line, value, *effects));
    EXPECT_EQ(line, "-1");
    EXPECT_EQ(Value(), "42");
    EXPECT_TRUE(ParseSimpleExpression(line, value, *effects));
    EXPECT_EQ(Value(), "-1");
}

TEST_F(ExprTest, SkipCharsTakesCountThenBlanks) {
    struct { const char* text; int n; const char* rest; } cases[] = {
        {"  12", 0, "12"}, {"+  3", 1, "3"}, {"ab c", 1, "b c"},
        {"a", 1, ""},      {"a  ", 1, ""},   {"ab", 5, ""}, {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        SkipChars(text, c.n);
        EXPECT_EQ(text, c.rest) << '"' << c.text << "\" n=" << c.n;
    }
}

// ---------------------------------------------------------------------------
// Arithmetic warnings reject the line; later syntax errors stay silent.

TEST_F(ExprTest, ZeroDivisorWarnsAndHidesLaterErrors) {
    EXPECT_TRUE(Evaluate("7/0"));
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(Both(), "Cannot divide by zero, continuing...\n\n");

    MPWarned = false;
    EXPECT_TRUE(Evaluate("7/0+(*"));
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(line, "");
    EXPECT_EQ(Both(), "Cannot divide by zero, continuing...\n\n");
}

TEST_F(ExprTest, InputNumberOverflowWarns) {
    EXPECT_TRUE(Evaluate(std::string(10004, '9')));
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(line, "");
    EXPECT_EQ(Both(), "Input number overflow, continuing...\n\n");
}

TEST_F(ExprTest, FactorialAndPowerWarnings) {
    struct { const char* text; const char* printed; } cases[] = {
        {"(0-3)!", "Cannot take factorial of number < zero\n\n"},
        {"0^0", "Cannot raise zero to the zero power\n\n"},
        {"0^-2", "Cannot raise zero to a negative power\n\n"},
        {"(0-1)`", "Cannot take factorial of number < zero\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MPWarned = false;
        EXPECT_TRUE(Evaluate(c.text));
        EXPECT_TRUE(MPWarned);
        EXPECT_EQ(Value(), "0");
        EXPECT_EQ(Both(), c.printed);
    }
}

// ---------------------------------------------------------------------------
// R at the capacity: 10,003 figures fit, one more overflows. The repetition
// stops at its first warning, so the overflow is reported once, not once per
// remaining repetition.

TEST_F(ExprTest, RepeatFillsTheCapacityExactly) {
    EXPECT_TRUE(Evaluate("1R10003"));
    EXPECT_FALSE(MPWarned);
    vtest::Mpz expected;
    mpz_ui_pow_ui(expected, 10, 10003);
    mpz_sub_ui(expected, expected, 1);
    mpz_divexact_ui(expected, expected, 9);
    EXPECT_TRUE(vtest::Equals(value, expected));
}

TEST_F(ExprTest, RepeatOverflowWarnsOnce) {
    for (const char* text : {"1R10004", "7R40000", "7R(10^30)", "7R(10^30+5)"}) {
        SCOPED_TRACE(text);
        MPWarned = false;
        EXPECT_TRUE(Evaluate(text));
        EXPECT_TRUE(MPWarned);
        EXPECT_EQ(line, "");
        EXPECT_EQ(Both(), "One digit multiply overflow, continuing...\n\n");
    }
}

TEST_F(ExprTest, RepeatHugeNegativeCountRepeatsNothing) {
    EXPECT_TRUE(Evaluate("7R(0-10^30)"));
    EXPECT_FALSE(MPWarned);
    EXPECT_EQ(Value(), "0");
}

TEST_F(ExprTest, RepeatKeepsAnEarlierWarningOfTheLine) {
    MPWarned = true;
    EXPECT_TRUE(Evaluate("9R3"));
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(Value(), "999");
}

// ---------------------------------------------------------------------------
// R and the keyboard: any key shows the number so far, on the screen only;
// the operator's abort ends the repetition with 0 and does not reject the line.

TEST_F(ExprTest, RepeatShowsProgressOnTheScreenOnly) {
    platform::ScriptKeys("x", 2);
    EXPECT_TRUE(Evaluate("9R6"));
    EXPECT_EQ(Value(), "999999");
    EXPECT_FALSE(KeyHit);
    const std::string shown = screen.Take();
    EXPECT_EQ(echo.Take(), "");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '\n');
    const std::string figures = shown.substr(0, shown.size() - 1);
    EXPECT_EQ(figures.find_first_not_of('9'), std::string::npos) << shown;
    EXPECT_LE(figures.size(), 6u);
}

TEST_F(ExprTest, RepeatProgressUsesBriefForm) {
    platform::ScriptKeys("x", 60);
    EXPECT_TRUE(Evaluate("9R100"));
    const std::string shown = screen.Take();
    EXPECT_NE(shown.find(",...,"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
}

TEST_F(ExprTest, RepeatAbortGivesZero) {
    platform::ScriptKeys("\x1b", 3);
    platform::ScriptKeys("\x1b", 1000000);  // the answer to the interrupt dialogue
    EXPECT_TRUE(Evaluate("9R20"));
    EXPECT_TRUE(MPAborted);
    EXPECT_FALSE(MPWarned);
    EXPECT_EQ(Value(), "0");
    EXPECT_EQ(line, "");
}

TEST_F(ExprTest, RepeatAfterAbortGivesZeroAtOnce) {
    MPAborted = true;
    EXPECT_TRUE(Evaluate("(9R5)+1"));
    EXPECT_EQ(Value(), "1");
}

// ---------------------------------------------------------------------------
// Nesting: a typed line of 128 characters may open 127 parentheses (the ")"
// may be omitted), and the temporaries of every open level must fit the
// memory budget.

std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// A smaller memory budget for the life of one test.
class BudgetOverride {
public:
    explicit BudgetOverride(std::int64_t bytes) { platform::HeapSetBudget(bytes); }
    ~BudgetOverride() { platform::HeapSetBudget(platform::kHeapBudget); }
    BudgetOverride(const BudgetOverride&) = delete;
    BudgetOverride& operator=(const BudgetOverride&) = delete;
};

TEST_F(ExprTest, Nested127Parentheses) {
    const std::string open = Repeated("(", 127);
    EXPECT_TRUE(Evaluate(open + "5"));
    EXPECT_EQ(Value(), "5");
    EXPECT_FALSE(MPWarned);

    EXPECT_TRUE(Evaluate(Repeated("(", 63) + "5" + Repeated(")", 63)));
    EXPECT_EQ(Value(), "5");
    EXPECT_EQ(line, "");

    EXPECT_TRUE(Evaluate(open + "("));
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(Both(), "Expression expected: (" + M + "\n\n");
}

TEST_F(ExprTest, NestedTemporariesFitABoundedBudget) {
    // Each "1*(", "1+(", "2^(" or "1R(" keeps one temporary open while its
    // parenthesis is parsed: 42 levels of them fill a 128-character line.
    const std::int64_t inUse = platform::kHeapBudget - platform::HeapFree();
    const BudgetOverride budget(inUse + 64 * (kWorkCapacity + 1) * 4);
    const std::int64_t freeBefore = platform::HeapFree();
    struct { std::string text; const char* value; } cases[] = {
        {Repeated("1*(", 42) + "7", "7"},
        {Repeated("1+(", 42) + "1", "43"},
        {Repeated("1^(", 42) + "9", "1"},
        {Repeated("1R(", 42) + "1", "1"},
        {Repeated("1+2*(", 25) + "1", ""},
    };
    vtest::Mpz chain(1);  // 1+2*(1+2*(...1)) = 2^26 - 1
    mpz_ui_pow_ui(chain, 2, 26);
    mpz_sub_ui(chain, chain, 1);
    const std::string chainValue = chain.Decimal();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(Evaluate(c.text));
        EXPECT_EQ(Value(), *c.value ? c.value : chainValue);
        EXPECT_FALSE(MPAborted);
        EXPECT_FALSE(MPWarned);
        EXPECT_EQ(Both(), "");
    }
    EXPECT_EQ(platform::HeapFree(), freeBefore) << "temporaries left behind";
}

TEST_F(ExprTest, NestingBeyondAnyTypedLineIsRefused) {
    EXPECT_TRUE(Evaluate(Repeated("(", 5000) + "1"));
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(line, "");
    const std::string shown = Both();
    EXPECT_EQ(shown.rfind("Parentheses nested too deeply: (" + M, 0), 0u) << shown.substr(0, 80);
}

}  // namespace
