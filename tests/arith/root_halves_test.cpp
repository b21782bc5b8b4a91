// The square root by halves (long radicands under the vector shapes): roots
// next to perfect squares, where the last step's correction runs, across the
// lengths where the recursion splits; and the operator asked exactly as by
// the digit loop: the same progress line for a key at every poll, the same
// abort, under every shape.
#include <string>
#include <vector>

#include "arith/kernels/simd.h"
#include "tests/arith/muldiv_fixture.h"

namespace vtest {
namespace {

class RootHalvesTest : public KernelPathTest {};

// x = s^2 + d for d in {-1, 0, 1, 2s - 1, 2s, 2s + 1} around random s whose
// digits follow every pattern.
TEST_P(RootHalvesTest, NextToPerfectSquares) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    Mpz s, x, root, remainder, twice;
    for (int c = 0; c < Cases(300); ++c) {
        const int half = rng.Between(40, kWorkCapacity / 2);
        MPInt seed(half + 1);
        SetDigits(seed, rng.Digits(half), false);
        s = Mpz(seed);
        if (mpz_sgn(s.get()) == 0) mpz_set_ui(s, 1);
        mpz_mul(x, s, s);
        mpz_mul_2exp(twice, s, 1);
        switch (rng.Below(6)) {
            case 0: mpz_sub_ui(x, x, 1); break;
            case 1: break;
            case 2: mpz_add_ui(x, x, 1); break;
            case 3: mpz_add(x, x, twice); mpz_sub_ui(x, x, 1); break;
            case 4: mpz_add(x, x, twice); break;
            default: mpz_add(x, x, twice); mpz_add_ui(x, x, 1); break;
        }
        if (DigitCount(x) > kWorkCapacity) continue;
        MPInt X(kWorkCapacity), R(kWorkCapacity), Rem(kWorkCapacity);
        ASSERT_TRUE(FromMpz(x, X));
        R.SetSqrt(X, Rem);
        mpz_sqrtrem(root, remainder, x);
        ASSERT_TRUE(Equals(R, root)) << "case " << c << ", " << DigitCount(x) << " digits";
        ASSERT_TRUE(Equals(Rem, remainder)) << "case " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RootHalvesTest, kAllShapes, KernelPathName);

struct Seen {
    std::string text, root, remainder;
    bool aborted;
};

class RootPollsTest : public ArithTest {
protected:
    Seen Root(kernels::KernelShape shape, const std::string& keys, long at, const MPInt& x) {
        kernels::UseShape(shape);
        platform::UseScriptedKeyboard();
        platform::ScriptKeys(keys, at);
        if (keys == "\x1b") platform::ScriptKeys("\x1b", at + 1000000);
        MPAborted = false;
        MPInt root(kWorkCapacity), remainder(kWorkCapacity);
        root.SetSqrt(x, remainder);
        Seen seen{screen.Take(), Dec(root), Dec(remainder), MPAborted};
        MPAborted = false;
        return seen;
    }
};

// A key at every poll (and ESC twice at some) of roots of an odd and an even
// number of digits above the digit loop's range: lines, values and the abort
// as under the plain shape, whose digit loop asks them.
TEST_F(RootPollsTest, KeysAndAbortsAsUnderTheDigitLoop) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    for (int length : {97, 150, 301}) {
        SCOPED_TRACE(std::to_string(length) + " digits");
        MPInt x(length + 1);
        SetDigits(x, rng.Digits(length, Pattern::Uniform), false);
        const long polls = (length + 1) / 2 + 1;
        for (long at = 0; at <= polls; ++at)
            for (const std::string keys : {"k", "\x1b"}) {
                if (keys == "\x1b" && at % 5 != 0 && at < polls - 2) continue;
                const Seen plain = Root(kernels::KernelShape::Plain, keys, at, x);
                for (kernels::KernelShape shape : {kernels::KernelShape::Fma256, kernels::KernelShape::Ifma512,
                                                   kernels::KernelShape::Ifma512Emulated}) {
                    if (!kernels::UseShape(shape)) continue;
                    const Seen other = Root(shape, keys, at, x);
                    EXPECT_EQ(other.text, plain.text) << kernels::ShapeName(shape) << ", key at poll " << at;
                    EXPECT_EQ(other.root, plain.root) << kernels::ShapeName(shape) << ", key at poll " << at;
                    EXPECT_EQ(other.remainder, plain.remainder) << kernels::ShapeName(shape) << ", poll " << at;
                    EXPECT_EQ(other.aborted, plain.aborted) << kernels::ShapeName(shape) << ", poll " << at;
                }
            }
    }
}

}  // namespace
}  // namespace vtest
