// Test support: conversions between the arithmetic's numbers and GMP's, the
// program's decimal forms built from GMP's decimal text, and the random
// operands of the differential tests. See gmp_convert.h.
#include "tests/support/gmp_convert.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vtest {

// The two-argument call picks the void ToMpz. The one-argument ToMpz builds its result through
// this constructor, so calling that one here would recurse without end. v_ must be initialised
// first, since the conversion writes into it.
Mpz::Mpz(const MPInt& x) {
    mpz_init(v_);
    ToMpz(x, v_);
}

// mpz_sizeinbase in base 10 is exact or one too large and leaves out the sign and the closing NUL,
// hence the 2 extra. The text is then cut at the first NUL, so its size is the true number of
// characters.
std::string Mpz::Decimal() const {
    std::string text(mpz_sizeinbase(v_, 10) + 2, '\0');
    mpz_get_str(text.data(), 10, v_);
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

// Through decimal text: seven figures per digit, which GMP reads in
// subquadratic time (the numbers run to 10,000 figures and beyond).
void MagnitudeToMpz(const MPNat& x, mpz_ptr out) {
    std::string text;
    text.reserve(static_cast<std::size_t>(x.len) * 7 + 1);
    // Top digit first, each padded to seven figures: digits {5, 12} give "0000012" and "0000005",
    // which GMP reads as 120000005. The leading zeros do no harm.
    for (int i = x.len - 1; i >= 0; --i) {
        char figures[7];
        Digit d = x.digits[i];
        for (int k = 6; k >= 0; --k, d /= 10) figures[k] = static_cast<char>('0' + d % 10);
        // Tests the stored digit, since d has been divided down by now. Without the mark a digit
        // of 10,000,000 would come out as seven zeros and pass for 0.
        if (x.digits[i] >= kBase) figures[0] = '?';  // not a digit: the conversion fails loudly
        text.append(figures, 7);
    }
    // A magnitude is never negative, so -1 stands for text that GMP refused.
    if (mpz_set_str(out, text.c_str(), 10) != 0) mpz_set_si(out, -1);
}

void ToMpz(const MPInt& x, mpz_ptr out) {
    MagnitudeToMpz(x, out);
    // Negating zero leaves zero, so a negative zero in x does not show in the result; IsNormal is
    // what reports it.
    if (x.negative) mpz_neg(out, out);
}

Mpz ToMpz(const MPInt& x) { return Mpz(x); }

std::vector<Digit> DigitsOf(mpz_srcptr v) {
    Mpz magnitude;
    mpz_abs(magnitude, v);
    const std::string text = magnitude.Decimal();
    std::vector<Digit> digits;
    // Cuts the text into groups of seven from the right: "120000005" gives 5 from "0000005", then
    // 12 from the two figures left over.
    for (std::size_t end = text.size(); end > 0;) {
        const std::size_t begin = end >= 7 ? end - 7 : 0;
        Digit d = 0;
        for (std::size_t i = begin; i < end; ++i) d = d * 10 + static_cast<Digit>(text[i] - '0');
        digits.push_back(d);
        end = begin;
    }
    if (digits.empty()) digits.push_back(0);
    while (digits.size() > 1 && digits.back() == 0) digits.pop_back();
    return digits;
}

bool FromMpz(mpz_srcptr v, MPInt& x) {
    std::vector<Digit> digits = DigitsOf(v);
    // Checked before anything is written, because SetDigits does not compare the length with
    // x.cap.
    if (static_cast<int>(digits.size()) > x.cap) return false;
    SetDigits(x, digits, mpz_sgn(v) < 0);
    return true;
}

// Needs at least one digit. Zero digits at the top are dropped but the last one stays, so {5, 0,
// 0} gets len 1 and {0, 0} becomes a plain zero, whose sign is cleared.
void SetDigits(MPInt& x, const std::vector<Digit>& digits, bool negative) {
    int len = static_cast<int>(digits.size());
    while (len > 1 && digits[len - 1] == 0) --len;
    for (int i = 0; i < len; ++i) x.digits[i] = digits[i];
    x.len = static_cast<std::int16_t>(len);
    x.negative = negative && !(len == 1 && digits[0] == 0);
}

::testing::AssertionResult IsNormal(const MPInt& x) {
    // The length comes first because the later checks index the digits by it.
    if (x.len < 1 || x.len > x.cap)
        return ::testing::AssertionFailure() << "len " << x.len << " outside 1.." << x.cap;
    for (int i = 0; i < x.len; ++i)
        if (x.digits[i] >= kBase) return ::testing::AssertionFailure() << "digit " << i << " = " << x.digits[i];
    if (x.len > 1 && x.digits[x.len - 1] == 0)
        return ::testing::AssertionFailure() << "top digit 0 at len " << x.len;
    if (x.IsZero() && x.negative) return ::testing::AssertionFailure() << "negative zero";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Equals(const MPInt& x, mpz_srcptr v) {
    ::testing::AssertionResult normal = IsNormal(x);
    // Comparing values is not enough: a zero top digit or a negative zero converts to the same GMP
    // number as the normal form.
    if (!normal) return normal;
    Mpz got(x);
    if (mpz_cmp(got, v) != 0) {
        Mpz want;
        mpz_set(want, v);
        return ::testing::AssertionFailure() << "got " << got.Decimal() << "\n want " << want.Decimal();
    }
    return ::testing::AssertionSuccess();
}

std::string HouseDecimal(const std::string& figures, bool negative, int groupSize, int countThreshold) {
    const int total = static_cast<int>(figures.size());
    std::string text = negative ? "-" : "";
    text.reserve(static_cast<std::size_t>(total) + static_cast<std::size_t>(total) / 4 + 8);
    for (int i = 0; i < total; ++i) {
        // A comma goes in where the figures still to come fill whole groups: 123456789012 in
        // groups of 5 has commas before i = 2 and i = 7, giving 12,34567,89012.
        if (i > 0 && (total - i) % groupSize == 0) text += ',';
        text += figures[i];
    }
    if (total >= countThreshold) text += " (" + std::to_string(total) + ")";
    return text;
}

std::string HouseBrief(const std::string& figures, bool negative, int limit) {
    const int total = static_cast<int>(figures.size());
    const int digits = (total + 6) / 7;
    // With limit 40 the bound is 5 digits, so 35 figures are shown in full and 36 are shortened.
    // Fewer than 3 digits stay full under any limit, so a shortened number has at least 15 figures
    // and its two ends cannot overlap.
    if (digits < 3 || digits <= limit / 7) return HouseDecimal(figures, negative);
    std::string text = negative ? "-" : "";
    text += figures.substr(0, 5) + ",...," + figures.substr(total - 5) + " (" + std::to_string(total) + ")";
    return text;
}

namespace {
std::string MagnitudeFigures(mpz_srcptr v) {
    Mpz magnitude;
    mpz_abs(magnitude, v);
    return magnitude.Decimal();
}
}  // namespace

std::string HouseDecimal(mpz_srcptr v, int groupSize, int countThreshold) {
    return HouseDecimal(MagnitudeFigures(v), mpz_sgn(v) < 0, groupSize, countThreshold);
}

std::string HouseBrief(mpz_srcptr v, int limit) { return HouseBrief(MagnitudeFigures(v), mpz_sgn(v) < 0, limit); }

namespace {
std::uint64_t ChooseSeed() {
    // An empty variable counts as unset.
    if (const char* env = std::getenv("VEXOLAN_SEED"); env != nullptr && *env != '\0')
        return std::strtoull(env, nullptr, 10);
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}
}  // namespace

// engine_ is seeded from seed_, which works because the class declares seed_ first; members are
// initialised in that order.
Random::Random() : seed_(ChooseSeed()), engine_(seed_) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::cout << "[   SEED   ] " << (test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("?"))
              << ": " << Note() << std::endl;
}

std::string Random::Note() const {
    return "seed " + std::to_string(seed_) + " (replay: VEXOLAN_SEED=" + std::to_string(seed_) + ")";
}

// n must be at least 1: for 0 the upper bound wraps to the largest 64-bit value.
std::uint64_t Random::Below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_); }

int Random::Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(engine_); }

bool Random::Chance(double p) { return std::bernoulli_distribution(p)(engine_); }

int Random::Length(int maxLen) {
    const int pick = Between(0, 15);
    if (pick < 8) return Between(1, std::min(8, maxLen));
    if (pick == 8) return maxLen;
    if (pick == 9) return std::max(1, maxLen - 1);
    return Between(1, maxLen);
}

std::pair<int, int> Random::LengthPair(int maxLen) {
    const int a = Length(maxLen);
    // The neighbouring lengths are clamped to 1 .. maxLen, so at either end they may turn into an
    // equal pair.
    switch (Between(0, 3)) {
        case 0: return {a, a};
        case 1: return {a, std::min(maxLen, a + 1)};
        case 2: return {a, std::max(1, a - 1)};
        default: return {a, Length(maxLen)};
    }
}

// The range matches the five values of Pattern; a new pattern is drawn only if the upper bound
// grows with it.
Pattern Random::AnyPattern() { return static_cast<Pattern>(Between(0, 4)); }

std::vector<Digit> Random::Digits(int len, Pattern pattern) {
    std::vector<Digit> digits(len);
    switch (pattern) {
        case Pattern::Uniform:
            for (Digit& d : digits) d = AnyDigit();
            break;
        case Pattern::Nines:
            for (Digit& d : digits) d = kMaxDigit;
            break;
        case Pattern::PowerOfBase:
            for (Digit& d : digits) d = 0;
            if (Chance(0.5)) digits[0] = AnyDigit();
            digits[len - 1] = Chance(0.5) ? 1 : AnyDigit();
            break;
        case Pattern::Runs:
            for (int i = 0; i < len;) {
                const int run = Between(1, std::max(1, len / 3));
                const int kind = Between(0, 2);
                // The inner loop advances i too, so a run that reaches the end of the number stops
                // there and ends the outer loop.
                for (int k = 0; k < run && i < len; ++k, ++i)
                    digits[i] = kind == 0 ? kMaxDigit : kind == 1 ? 0 : AnyDigit();
            }
            break;
        case Pattern::Edges: {
            static constexpr Digit kEdges[] = {0, 1, kMaxDigit - 1, kMaxDigit};
            for (Digit& d : digits) d = Chance(0.8) ? kEdges[Between(0, 3)] : AnyDigit();
            break;
        }
    }
    // Several patterns can leave a zero on top. Below(kMaxDigit) gives 0 .. kMaxDigit - 1, so
    // adding 1 covers every nonzero digit.
    if (len > 1 && digits[len - 1] == 0) digits[len - 1] = Chance(0.5) ? 1 : 1 + static_cast<Digit>(Below(kMaxDigit));
    return digits;
}

void Random::Fill(MPInt& x, int len, bool signedValue) {
    SetDigits(x, Digits(len), signedValue && Chance(0.5));
}

}  // namespace vtest
