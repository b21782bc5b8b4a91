// Test support: numbers of the arithmetic beside GMP's, and random operands.
//
// Conversions go digit by digit in base 10,000,000 (least significant first),
// so they do not depend on the arithmetic under test. The random generator
// produces digit patterns that make carries and borrows run far: long runs of
// 9,999,999 and of 0, the digits next to them, and lengths that differ by one.
//
// Every random test takes a vtest::Random, which prints its seed when it is
// created; SCOPED_TRACE(rng.Note()) repeats it beside any failure. Setting the
// environment variable VEXOLAN_SEED to that number replays the same cases.
#pragma once
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "arith/number.h"

namespace vtest {

// How many random cases to run: `release` in a normal build, a sixteenth
// (at least one) under the sanitizers, which run everything far slower.
constexpr int Cases(int release) {
#ifdef VEXOLAN_SANITIZED
    return release / 16 > 0 ? release / 16 : 1;
#else
    return release;
#endif
}

// An mpz_t that clears itself. It converts to mpz_ptr for the GMP functions;
// the macros (mpz_sgn) need .get().
class Mpz {
public:
    Mpz() { mpz_init(v_); }
    explicit Mpz(long value) { mpz_init_set_si(v_, value); }
    explicit Mpz(const char* decimal) { mpz_init_set_str(v_, decimal, 10); }
    explicit Mpz(const MPInt& x);
    Mpz(const Mpz& other) { mpz_init_set(v_, other.v_); }
    Mpz& operator=(const Mpz& other) { mpz_set(v_, other.v_); return *this; }
    ~Mpz() { mpz_clear(v_); }

    mpz_ptr get() { return v_; }
    mpz_srcptr get() const { return v_; }
    operator mpz_ptr() { return v_; }
    operator mpz_srcptr() const { return v_; }

    std::string Decimal() const;  // GMP's own decimal text, '-' for negatives
    bool operator==(const Mpz& other) const { return mpz_cmp(v_, other.v_) == 0; }

private:
    mpz_t v_;
};

// The magnitude of x (sign ignored), or its signed value.
void MagnitudeToMpz(const MPNat& x, mpz_ptr out);
void ToMpz(const MPInt& x, mpz_ptr out);
Mpz ToMpz(const MPInt& x);

// The base-10,000,000 digits of |v|, least significant first; {0} for zero.
std::vector<Digit> DigitsOf(mpz_srcptr v);

// x := v in normal form. False (and x unchanged) when v needs more than x.cap digits.
bool FromMpz(mpz_srcptr v, MPInt& x);

// x := the decimal value, which must fit (a test failure otherwise).
inline void Set(MPInt& x, const std::string& decimal) {
    Mpz v(decimal.c_str());
    ASSERT_TRUE(FromMpz(v, x)) << decimal;
}
// The value as plain decimal text.
inline std::string Dec(const MPInt& x) { return Mpz(x).Decimal(); }

// x := the given digits (least significant first) and sign, then put in
// normal form. The digits must fit in x.cap.
void SetDigits(MPInt& x, const std::vector<Digit>& digits, bool negative);

// x is in normal form: 1 <= len <= cap, digits below the base, top digit not
// 0 unless x is zero, zero not negative.
::testing::AssertionResult IsNormal(const MPInt& x);

// x equals v and is in normal form.
::testing::AssertionResult Equals(const MPInt& x, mpz_srcptr v);

// The program's full decimal form of v, formed from GMP's decimal text: groups
// of `groupSize` counted from the right, and " (count)" from `countThreshold`
// decimal digits up. No wrapping (as on the screen).
std::string HouseDecimal(mpz_srcptr v, int groupSize = 5, int countThreshold = 21);
// The brief form of v for limit 40: full form below 6 digits (of base
// 10,000,000), else five leading figures, ",...,", five trailing, " (count)".
std::string HouseBrief(mpz_srcptr v, int limit = 40);
// The same from the decimal figures of |v| (no sign, no leading zeros) and its sign.
std::string HouseDecimal(const std::string& figures, bool negative, int groupSize = 5, int countThreshold = 21);
std::string HouseBrief(const std::string& figures, bool negative, int limit = 40);

enum class Pattern {
    Uniform,      // every digit uniform in 0 .. 9,999,999
    Nines,        // all 9,999,999
    PowerOfBase,  // zeros under a top digit
    Runs,         // runs of 9,999,999, of 0 and of uniform digits
    Edges,        // each digit one of 0, 1, 9,999,998, 9,999,999 or uniform
};

class Random {
public:
    // Seeds from VEXOLAN_SEED when it is set, else from the system; prints
    // the seed with the test's name.
    Random();
    std::uint64_t Seed() const { return seed_; }
    // "seed N (replay: VEXOLAN_SEED=N)", for SCOPED_TRACE.
    std::string Note() const;

    std::mt19937_64& Engine() { return engine_; }
    std::uint64_t Below(std::uint64_t n);          // uniform in 0 .. n-1
    int Between(int lo, int hi);                   // uniform in lo .. hi
    bool Chance(double p);
    Digit AnyDigit() { return static_cast<Digit>(Below(kBase)); }

    // A length in 1 .. maxLen: half of them short (up to 8 digits), a few at
    // maxLen and maxLen - 1, the rest uniform.
    int Length(int maxLen);
    // Two lengths up to maxLen, often equal or differing by one.
    std::pair<int, int> LengthPair(int maxLen);

    Pattern AnyPattern();
    // len digits in the pattern, least significant first; the top digit is
    // not 0 when len > 1 (a single digit may be 0).
    std::vector<Digit> Digits(int len, Pattern pattern);
    std::vector<Digit> Digits(int len) { return Digits(len, AnyPattern()); }

    // x := a random number of len digits (pattern chosen at random), negative
    // with probability one half when `signedValue`.
    void Fill(MPInt& x, int len, bool signedValue = true);

private:
    std::uint64_t seed_;
    std::mt19937_64 engine_;
};

}  // namespace vtest
