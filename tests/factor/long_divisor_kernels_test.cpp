// The trial-division kernels for long numbers and divisors above 10^7:
// the limbs, the remainders and the first divisor that divides, on the
// scalar path, the AVX2 path and the dispatched one, against GMP on random
// numbers of 3 to 1429 digits with odd divisors near 10^7, 2^32, 2^50, 2^53
// and 2^63, and with divisors planted in the number. Also: VEXOLAN_NO_SIMD
// switches these kernels to the scalar path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "factor/kernels/trialdiv.h"
#include "tests/support/cpu_note.h"
#include "tests/support/gmp_convert.h"

namespace {

using factor_kernels::Avx2Usable;
using vtest::Mpz;

enum class Path { Scalar, Avx2, Dispatch };

struct Named {
    const char* name;
    Path path;
    bool usable;
};

std::vector<Named> Paths() {
    return {{"scalar", Path::Scalar, true}, {"avx2", Path::Avx2, Avx2Usable()}, {"dispatch", Path::Dispatch, true}};
}

// A number with its digits and limbs, as MoreDiv hands it to the kernels.
struct Dividend {
    MPInt x{kWorkCapacity};
    std::vector<std::uint64_t> limbs;
    int limbCount = 0;
    Mpz value;

    explicit Dividend(const Mpz& v) : value(v) {
        EXPECT_TRUE(vtest::FromMpz(v.get(), x));
        limbs.resize(static_cast<std::size_t>(factor_kernels::LimbsFor(x.len)));
        limbCount = factor_kernels::ToLimbs64(x.digits, x.len, limbs.data());
    }
};

void Remainders(Path path, const Dividend& n, const std::vector<std::uint64_t>& divisors,
                std::vector<std::uint64_t>& out) {
    out.assign(divisors.size(), ~std::uint64_t(0));
    if (path == Path::Avx2) {
        factor_kernels::RemaindersLongAvx2(n.x.digits, n.x.len, n.limbs.data(), n.limbCount, divisors.data(),
                                           divisors.size(), out.data());
    } else {
        factor_kernels::RemaindersLongScalar(n.limbs.data(), n.limbCount, divisors.data(), divisors.size(),
                                             out.data());
    }
}

std::size_t First(Path path, const Dividend& n, const std::vector<std::uint64_t>& divisors) {
    switch (path) {
        case Path::Scalar:
            return factor_kernels::FirstDivisorLongScalar(n.limbs.data(), n.limbCount, divisors.data(),
                                                          divisors.size());
        case Path::Avx2:
            return factor_kernels::FirstDivisorLongAvx2(n.x.digits, n.x.len, n.limbs.data(), n.limbCount,
                                                        divisors.data(), divisors.size());
        default:
            return factor_kernels::FirstDivisorLong(n.x.digits, n.x.len, n.limbs.data(), n.limbCount,
                                                    divisors.data(), divisors.size());
    }
}

// Odd divisors around one of the centres, or anywhere from 10^7 to 2^63.
std::uint64_t OddDivisor(vtest::Random& rng) {
    static const std::uint64_t centres[] = {10000001ull, 1ull << 32, 1ull << 50, 1ull << 53, (1ull << 63) - 20000};
    std::uint64_t d;
    const std::size_t which = rng.Below(6);
    if (which == 5) {
        d = 10000001ull + rng.Below((1ull << 63) - 10000001ull);
    } else {
        const std::uint64_t c = centres[which];
        d = c + rng.Below(20000) - (c > 20000 && which != 4 ? 10000 : 0);
    }
    d |= 1;
    if (d < 10000001ull) d = 10000001ull;
    if (d >= (1ull << 63)) d = (1ull << 63) - 1;
    return d;
}

Mpz RandomNumber(vtest::Random& rng, int len) {
    MPInt x(kWorkCapacity);
    vtest::SetDigits(x, rng.Digits(len), false);
    return vtest::ToMpz(x);
}

TEST(LongLimbs, HoldTheValueOfTheDigits) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int c = 0; c < vtest::Cases(400); ++c) {
        const Mpz value = RandomNumber(rng, rng.Length(kWorkCapacity));
        Dividend n(value);
        Mpz back(0L);
        for (int i = n.limbCount - 1; i >= 0; --i) {
            mpz_mul_2exp(back.get(), back.get(), 64);
            Mpz limb(std::to_string(n.limbs[static_cast<std::size_t>(i)]).c_str());
            mpz_add(back.get(), back.get(), limb.get());
        }
        ASSERT_EQ(back.Decimal(), value.Decimal());
        ASSERT_TRUE(n.limbCount == 1 || n.limbs[static_cast<std::size_t>(n.limbCount) - 1] != 0);
        ASSERT_LE(n.limbCount, factor_kernels::LimbsFor(n.x.len));
    }
}

TEST(LongRemainders, MatchGmpOnEveryPath) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (const Named& p : Paths()) {
        if (!p.usable) {
            testsupport::NotePathNotRun(p.name, "this processor has no AVX2 with FMA");
            continue;
        }
        SCOPED_TRACE(p.name);
        for (int c = 0; c < vtest::Cases(200); ++c) {
            // 3 .. 1429 digits, many short ones
            const int len = c % 3 == 0 ? 3 + static_cast<int>(rng.Below(6)) : 3 + static_cast<int>(rng.Below(kWorkCapacity - 2));
            Dividend n(RandomNumber(rng, len));
            std::vector<std::uint64_t> divisors(1 + rng.Below(40));
            for (auto& d : divisors) d = OddDivisor(rng);
            std::vector<std::uint64_t> got;
            Remainders(p.path, n, divisors, got);
            for (std::size_t i = 0; i < divisors.size(); ++i) {
                Mpz d(std::to_string(divisors[i]).c_str()), r;
                mpz_fdiv_r(r.get(), n.value.get(), d.get());
                ASSERT_EQ(std::to_string(got[i]), r.Decimal()) << "divisor " << divisors[i] << " of " << len << " digits";
            }
        }
    }
}

// Each run of divisors: the index of the first that divides, where the
// number is a random one times one, two or none of them (or their powers).
TEST(LongFirstDivisor, FindsThePlantedDivisorOnEveryPath) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (const Named& p : Paths()) {
        if (!p.usable) {
            testsupport::NotePathNotRun(p.name, "this processor has no AVX2 with FMA");
            continue;
        }
        SCOPED_TRACE(p.name);
        for (int c = 0; c < vtest::Cases(300); ++c) {
            std::vector<std::uint64_t> divisors(1 + rng.Below(70));
            std::uint64_t d = OddDivisor(rng);
            if (d > (1ull << 63) - 2000) d = (1ull << 63) - 2001;
            for (auto& each : divisors) {
                each = d;
                d += 2 * (1 + rng.Below(3));
            }
            Mpz value = RandomNumber(rng, 2 + static_cast<int>(rng.Below(c % 4 == 0 ? 1000 : 8)));
            const int planted = static_cast<int>(rng.Below(3));
            for (int k = 0; k < planted; ++k) {
                Mpz f(std::to_string(divisors[rng.Below(divisors.size())]).c_str());
                for (int e = 0; e < 1 + static_cast<int>(rng.Below(3)); ++e) mpz_mul(value.get(), value.get(), f.get());
            }
            if (mpz_sizeinbase(value.get(), 10) > 10003) continue;
            Dividend n(value);
            std::size_t expected = divisors.size();
            for (std::size_t i = 0; i < divisors.size(); ++i) {
                if (mpz_divisible_p(value.get(), Mpz(std::to_string(divisors[i]).c_str()).get()) != 0) {
                    expected = i;
                    break;
                }
            }
            ASSERT_EQ(First(p.path, n, divisors), expected) << "value " << value.Decimal().substr(0, 60);
        }
    }
}

// Products of consecutive odd numbers near each centre: every divisor of the
// run divides, so the answer is 0; with the first one left out of the
// product, the answer is 1 (unless it divides the rest, checked by GMP).
TEST(LongFirstDivisor, ExactMultiplesNearEachCentre) {
    for (const Named& p : Paths()) {
        if (!p.usable) {
            testsupport::NotePathNotRun(p.name, "this processor has no AVX2 with FMA");
            continue;
        }
        SCOPED_TRACE(p.name);
        for (std::uint64_t centre : {10000001ull, (1ull << 32) + 1, (1ull << 50) - 1001, (1ull << 50) + 1,
                                     (1ull << 53) + 1, (1ull << 63) - 1001}) {
            SCOPED_TRACE(centre);
            std::vector<std::uint64_t> divisors;
            for (std::uint64_t d = centre; divisors.size() < 20; d += 2) divisors.push_back(d);
            Mpz value(1L);
            for (std::size_t i = 1; i < divisors.size(); ++i)
                mpz_mul(value.get(), value.get(), Mpz(std::to_string(divisors[i]).c_str()).get());
            Dividend without(value);
            const bool firstDivides =
                mpz_divisible_p(value.get(), Mpz(std::to_string(divisors[0]).c_str()).get()) != 0;
            EXPECT_EQ(First(p.path, without, divisors), firstDivides ? 0u : 1u);
            mpz_mul(value.get(), value.get(), Mpz(std::to_string(divisors[0]).c_str()).get());
            Dividend with(value);
            EXPECT_EQ(First(p.path, with, divisors), 0u);
            std::vector<std::uint64_t> zeros;
            Remainders(p.path, with, divisors, zeros);
            for (std::size_t i = 0; i < zeros.size(); ++i) EXPECT_EQ(zeros[i], 0u) << divisors[i];
        }
    }
}

std::size_t First128(Path path, unsigned __int128 n, const std::uint64_t* limbs, int limbCount,
                     const std::vector<std::uint64_t>& divisors) {
    switch (path) {
        case Path::Scalar: return factor_kernels::FirstDivisor128Scalar(n, divisors.data(), divisors.size());
        case Path::Avx2: return factor_kernels::FirstDivisor128Avx2(n, divisors.data(), divisors.size());
        default: return factor_kernels::FirstDivisor128(limbs, limbCount, divisors.data(), divisors.size());
    }
}

// Numbers below 2^100 by runs of odd divisors below 2^50 with N / d below
// 2^50: random numbers, numbers near 2^64, 2^100 and d * 2^50, and multiples
// of a divisor of the run (or of two, to test that the first one counts).
TEST(ShortFirstDivisor, FindsTheFirstDivisorThatDividesOnEveryPath) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (const Named& p : Paths()) {
        if (!p.usable) {
            testsupport::NotePathNotRun(p.name, "this processor has no AVX2 with FMA");
            continue;
        }
        SCOPED_TRACE(p.name);
        int tested = 0;
        for (int c = 0; c < vtest::Cases(4000); ++c) {
            const int bits = 25 + static_cast<int>(rng.Below(25));  // divisors of 25 to 49 bits
            std::uint64_t d = ((std::uint64_t(1) << bits) + rng.Below(std::uint64_t(1) << (bits - 1))) | 1;
            std::vector<std::uint64_t> divisors(1 + rng.Below(70));
            for (auto& each : divisors) {
                each = d;
                d += 2 * (1 + rng.Below(3));
            }
            const unsigned __int128 top = std::min<unsigned __int128>(
                static_cast<unsigned __int128>(divisors.front()) << 50, static_cast<unsigned __int128>(1) << 100);
            unsigned __int128 n = 0;
            switch (c % 5) {
                case 0: n = (static_cast<unsigned __int128>(rng.Engine()()) << 64 | rng.Engine()()) % top; break;
                case 1: n = top - 1 - rng.Below(1u << 20); break;
                case 2: n = (static_cast<unsigned __int128>(1) << 64) + rng.Below(1u << 20) - (1u << 19); break;
                default: {
                    const std::uint64_t k = divisors[rng.Below(divisors.size())];
                    n = static_cast<unsigned __int128>(k) * (1 + rng.Below(static_cast<std::uint64_t>(
                                                                 std::min<unsigned __int128>(top / k - 1, ~std::uint64_t(0) >> 1))));
                }
            }
            const std::uint64_t limbs[2] = {static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n >> 64)};
            const int limbCount = limbs[1] != 0 ? 2 : 1;
            if (!factor_kernels::Short128Fits(limbs, limbCount, divisors.front(), divisors.back())) continue;
            ++tested;
            std::size_t expected = divisors.size();
            for (std::size_t i = 0; i < divisors.size(); ++i) {
                if (n % divisors[i] == 0) {
                    expected = i;
                    break;
                }
            }
            const std::string shown = Mpz(std::to_string(limbs[1]).c_str()).Decimal() + "*2^64+" + std::to_string(limbs[0]);
            ASSERT_EQ(First128(p.path, n, limbs, limbCount, divisors), expected) << shown;
        }
        EXPECT_GT(tested, vtest::Cases(4000) / 2);
    }
}

// A random number below 2^bits.
void RandomBits(vtest::Random& rng, Mpz& n, unsigned bits) {
    std::vector<std::uint64_t> limbs((bits + 63) / 64);
    for (auto& l : limbs) l = rng.Engine()();
    if (bits % 64 != 0) limbs.back() &= (std::uint64_t{1} << (bits % 64)) - 1;
    mpz_import(n.get(), limbs.size(), -1, sizeof(std::uint64_t), 0, 0, limbs.data());
}

// n made a multiple of one of the divisors, picked at random (n rounded
// down to it, so n stays in its case's range).
void PlantOne(vtest::Random& rng, Mpz& n, const std::vector<std::uint64_t>& divisors) {
    const std::uint64_t k = divisors[rng.Below(divisors.size())];
    mpz_fdiv_q_ui(n.get(), n.get(), k);
    mpz_mul_ui(n.get(), n.get(), k);
}

// The index of the first divisor of n in the run, by GMP; the run's length
// when none divides.
std::size_t FirstDividing(const Mpz& n, const std::vector<std::uint64_t>& divisors) {
    for (std::size_t i = 0; i < divisors.size(); ++i)
        if (mpz_divisible_ui_p(n.get(), divisors[i])) return i;
    return divisors.size();
}

// Every path that the measurement may choose, for each of its cases, against
// the expected first divisor: numbers of the case (below 2^100 with N / d
// below 2^50; below 2^128; 3 to 40 limbs), runs of odd divisors with one or
// two planted in the number or none.
TEST(MeasuredTrialPaths, EveryPathOfEveryCaseFindsTheFirstDivisor) {
    using factor_kernels::TrialCase;
    using factor_kernels::TrialPath;
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (TrialCase which : {TrialCase::Short128, TrialCase::TwoLimbs, TrialCase::Long}) {
        for (TrialPath path : factor_kernels::TrialPathsFor(which)) {
            SCOPED_TRACE(factor_kernels::TrialPathName(path));
            if (!factor_kernels::TrialPathUsable(path)) {
                std::printf("[  NOTE    ] %s does not run here\n", factor_kernels::TrialPathName(path));
                continue;
            }
            for (int c = 0; c < vtest::Cases(300); ++c) {
                const int bits = which == TrialCase::Short128 ? 25 + static_cast<int>(rng.Below(20))
                                                              : 24 + static_cast<int>(rng.Below(25));
                std::uint64_t d = ((std::uint64_t(1) << bits) + rng.Below(std::uint64_t(1) << (bits - 1))) | 1;
                std::vector<std::uint64_t> divisors(1 + rng.Below(40));
                for (auto& each : divisors) {
                    each = d;
                    d += 2 * (1 + rng.Below(3));
                }
                Mpz n;
                if (which == TrialCase::Short128) {
                    RandomBits(rng, n, static_cast<unsigned>(bits + 45));
                    mpz_setbit(n.get(), 64);
                } else {
                    const unsigned long limbs = which == TrialCase::TwoLimbs ? 2 : 3 + rng.Below(38);
                    RandomBits(rng, n, static_cast<unsigned>(64 * limbs - 1));
                    mpz_setbit(n.get(), 64 * limbs - 2);
                }
                if (c % 3 != 0) PlantOne(rng, n, divisors);
                Dividend number(n);
                const std::size_t expected = FirstDividing(n, divisors);
                if (which == TrialCase::Short128 &&
                    !factor_kernels::Short128Fits(number.limbs.data(), number.limbCount, divisors.front(),
                                                  divisors.back()))
                    continue;
                if (which != TrialCase::Long) {
                    ASSERT_LE(number.limbCount, 2);
                }
                ASSERT_EQ(factor_kernels::FirstDivisorByPath(path, number.x.digits, number.x.len, number.limbs.data(),
                                                             number.limbCount, divisors.data(), divisors.size()),
                          expected)
                    << n.Decimal();
            }
        }
    }
}

// The measured choice is a path of its case that runs here; with the vector
// paths switched off it is a scalar one.
TEST(MeasuredTrialPaths, TheChoiceRunsHereAndYieldsToTheSwitch) {
    using factor_kernels::TrialCase;
    for (TrialCase which : {TrialCase::Short128, TrialCase::TwoLimbs, TrialCase::Long}) {
        const auto paths = factor_kernels::TrialPathsFor(which);
        const auto chosen = factor_kernels::ChosenTrialPath(which);
        EXPECT_NE(std::find(paths.begin(), paths.end(), chosen), paths.end());
        EXPECT_TRUE(factor_kernels::TrialPathUsable(chosen)) << factor_kernels::TrialPathName(chosen);
        std::printf("[  NOTE    ] case %d: %s\n", static_cast<int>(which), factor_kernels::TrialPathName(chosen));
        const bool old = factor_kernels::UseAvx2(false);
        const auto scalar = factor_kernels::ChosenTrialPath(which);
        EXPECT_TRUE(scalar != factor_kernels::TrialPath::HornerAvx2 && scalar != factor_kernels::TrialPath::Short128Avx2 &&
                    scalar != factor_kernels::TrialPath::Short128Avx512 &&
                    scalar != factor_kernels::TrialPath::Hensel52Ifma &&
                    scalar != factor_kernels::TrialPath::Hensel32Avx2)
            << factor_kernels::TrialPathName(scalar);
        factor_kernels::UseAvx2(old);
    }
}

TEST(ShortFirstDivisor, FitsOnlyWithinItsBounds) {
    const std::uint64_t small[2] = {12345, 0};
    const std::uint64_t below100[2] = {0, std::uint64_t(1) << 35};  // 2^99
    const std::uint64_t at100[2] = {0, std::uint64_t(1) << 36};
    const std::uint64_t three[3] = {1, 1, 1};
    const std::uint64_t d49 = std::uint64_t(1) << 49, d50 = std::uint64_t(1) << 50;
    EXPECT_TRUE(factor_kernels::Short128Fits(small, 1, 10000001, 10000001));
    EXPECT_TRUE(factor_kernels::Short128Fits(below100, 2, d50 - 1, d50 - 1));
    EXPECT_FALSE(factor_kernels::Short128Fits(below100, 2, d49, d49));  // quotient 2^50
    EXPECT_FALSE(factor_kernels::Short128Fits(at100, 2, d50 - 1, d50 - 1));
    EXPECT_FALSE(factor_kernels::Short128Fits(small, 1, 10000001, d50));
    EXPECT_FALSE(factor_kernels::Short128Fits(three, 3, 10000001, 10000001));
}

// Run in a child of this test program, with VEXOLAN_NO_SIMD set: the
// kernels start on the scalar path.
TEST(TrialDivisionDispatch, ProbeStartsScalar) {
    if (std::getenv("VEXOLAN_DISPATCH_PROBE") == nullptr) GTEST_SKIP() << "run by NoSimdSwitchesTheKernelsOff";
    EXPECT_FALSE(factor_kernels::UseAvx2(false));
}

TEST(TrialDivisionDispatch, NoSimdSwitchesTheKernelsOff) {
    auto probe = [](const std::string& environment) {
        const std::string command = "env -u VEXOLAN_NO_SIMD " + environment + " VEXOLAN_DISPATCH_PROBE=1 /proc/" +
                                    std::to_string(getpid()) +
                                    "/exe --gtest_filter=TrialDivisionDispatch.ProbeStartsScalar > /dev/null 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status));
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(probe("VEXOLAN_NO_SIMD=1"), 0);
    EXPECT_NE(probe(""), 0) << "the probe cannot tell the two starts apart";
}

}  // namespace

// The 52-bit and 32-bit residues on both forms each, where the divisors
// cross 2^52 or 2^32 (those from there on go to the 64-bit residues, a whole
// register at a time) and the number has 1 to 40 limbs: the first divisor
// that divides, planted or none.
TEST(HenselLanesFirstDivisor, DivisorsAcrossTheLaneBoundAndEveryLength) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    using factor_kernels::TrialPath;
    for (TrialPath path : {TrialPath::Hensel52Emulated, TrialPath::Hensel52Ifma, TrialPath::Hensel32Plain,
                           TrialPath::Hensel32Avx2}) {
        SCOPED_TRACE(factor_kernels::TrialPathName(path));
        const bool lanes32 = path == TrialPath::Hensel32Plain || path == TrialPath::Hensel32Avx2;
        const std::uint64_t laneBound = std::uint64_t{1} << (lanes32 ? 32 : 52);
        if (!factor_kernels::TrialPathUsable(path)) {
            std::printf("[  NOTE    ] %s does not run here\n", factor_kernels::TrialPathName(path));
            continue;
        }
        for (int c = 0; c < vtest::Cases(200); ++c) {
            // Odd divisors ascending from just below 2^52, or from 3, or from near 2^63.
            const int start = static_cast<int>(rng.Below(3));
            std::uint64_t d = start == 0   ? laneBound - 2 * rng.Below(60) - 1
                              : start == 1 ? 3
                                           : (std::uint64_t{1} << 62) + 1;
            std::vector<std::uint64_t> divisors(1 + rng.Below(80));
            for (auto& each : divisors) {
                each = d;
                d += 2;
            }
            const unsigned long limbs = 1 + rng.Below(40);
            Mpz n;
            RandomBits(rng, n, static_cast<unsigned>(64 * limbs - 1));
            mpz_setbit(n.get(), 64 * limbs - 2);
            if (c % 3 != 0) PlantOne(rng, n, divisors);
            Dividend number(n);
            const std::size_t expected = FirstDividing(n, divisors);
            ASSERT_EQ(factor_kernels::FirstDivisorByPath(path, number.x.digits, number.x.len, number.limbs.data(),
                                                         number.limbCount, divisors.data(), divisors.size()),
                      expected)
                << n.Decimal() << " from " << divisors.front();
        }
    }
}
