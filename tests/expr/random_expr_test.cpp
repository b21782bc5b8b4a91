// Random expressions against GMP: a generator writes an expression of
// operands of up to a few hundred figures and computes its value with GMP as
// it goes, so that signs, truncating division, powers, commas, blanks and
// omitted closing parentheses meet the evaluator in many combinations. The
// seed is printed; VEXOLAN_SEED replays it.
#include <gtest/gtest.h>

#include <string>

#include "arith/arith.h"
#include "expr/expr.h"
#include "platform/keyboard.h"
#include "support/channel_capture.h"
#include "support/gmp_convert.h"

namespace {

struct Built {
    std::string text;
    vtest::Mpz value;
};

class Generator {
public:
    explicit Generator(vtest::Random& rng) : rng_(rng) {}

    Built Expression(int depth) {
        if (depth == 0 || rng_.Chance(0.25)) return Operand();
        static constexpr char kOps[] = {'+', '-', '*', '/'};
        char op = kOps[rng_.Below(4)];
        Built left = Expression(depth - 1);
        Built right = Expression(depth - 1);
        if (op == '/' && mpz_sgn(right.value.get()) == 0) op = '*';
        Built out;
        out.text = "(" + left.text + Blanks() + op + Blanks() + right.text + ")";
        switch (op) {
            case '+': mpz_add(out.value, left.value, right.value); break;
            case '-': mpz_sub(out.value, left.value, right.value); break;
            case '*': mpz_mul(out.value, left.value, right.value); break;
            default: {
                vtest::Mpz rem;
                mpz_tdiv_qr(out.value, rem, left.value, right.value);
                if (mpz_sgn(rem.get()) != 0) notExact = true;
            }
        }
        return out;
    }

    bool notExact = false;

private:
    // A number, perhaps negative (in parentheses), perhaps raised to a small power.
    Built Operand() {
        Built out;
        const std::string figures = Figures();
        out.value = vtest::Mpz(figures.c_str());
        out.text = WithCommas(figures);
        if (rng_.Chance(0.3)) {
            mpz_neg(out.value, out.value);
            out.text = Parenthesized("-" + out.text);
        }
        if (rng_.Chance(0.2)) {
            unsigned exponent = static_cast<unsigned>(rng_.Between(0, 4));
            if (exponent == 0 && mpz_sgn(out.value.get()) == 0) exponent = 1;
            if (out.text.front() != '(') out.text = Parenthesized(out.text);
            out.text += '^';
            out.text += std::to_string(exponent);
            mpz_pow_ui(out.value, out.value, exponent);
        }
        return out;
    }

    // Up to 60 figures: uniform, or runs of 9 and of 0 that make carries and
    // borrows travel, sometimes with leading zeros.
    std::string Figures() {
        const int count = rng_.Chance(0.5) ? rng_.Between(1, 8) : rng_.Between(1, 60);
        std::string figures;
        const int style = rng_.Between(0, 2);
        for (int i = 0; i < count; ++i) {
            char c = static_cast<char>('0' + rng_.Below(10));
            if (style == 1) c = rng_.Chance(0.9) ? '9' : c;
            if (style == 2 && i > 0) c = rng_.Chance(0.9) ? '0' : c;
            figures += c;
        }
        if (rng_.Chance(0.1)) figures = "00" + figures;
        return figures;
    }

    std::string WithCommas(const std::string& figures) {
        std::string text(1, figures[0]);
        for (std::size_t i = 1; i < figures.size(); ++i) {
            if (rng_.Chance(0.1)) text += ',';
            text += figures[i];
        }
        if (rng_.Chance(0.05)) text += ',';
        return text;
    }

    static std::string Parenthesized(const std::string& inner) {
        std::string text;
        text.reserve(inner.size() + 2);
        text.push_back('(');
        text.append(inner);
        text.push_back(')');
        return text;
    }

    std::string Blanks() { return rng_.Chance(0.2) ? " " : ""; }

    vtest::Random& rng_;
};

class RandomExprTest : public vtest::CaptureTest {
protected:
    void SetUp() override {
        vtest::CaptureTest::SetUp();
        platform::UseScriptedKeyboard();
    }
    void TearDown() override {
        platform::UseRealKeyboard();
        vtest::CaptureTest::TearDown();
    }
};

TEST_F(RandomExprTest, MatchesGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int i = 0; i < vtest::Cases(20000); ++i) {
        Generator generate(rng);
        Built expected = generate.Expression(rng.Between(1, 4));
        std::string line = expected.text;
        // The closing parentheses at the end of a line may be left out.
        if (rng.Chance(0.3))
            while (!line.empty() && line.back() == ')') line.pop_back();
        SCOPED_TRACE(line);

        MPWarned = false;
        ExprEffects effects;
        MPInt value(kWorkCapacity);
        ASSERT_TRUE(ParseExpression(line, value, effects));
        ASSERT_TRUE(vtest::Equals(value, expected.value));
        ASSERT_EQ(effects.NotExact, generate.notExact);
        ASSERT_FALSE(MPWarned);
        ASSERT_EQ(line, "");
        ASSERT_EQ(Both(), "");
    }
}

}  // namespace
