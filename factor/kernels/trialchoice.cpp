// The trial-division paths for N above 2^64 that the header's kernels do not
// cover (the processor's division, the plain 128-bit loop, the 512-bit
// short quotient), and the choice among all of them by measurement.
//
// Measurement. Each case has a fixed sample that every path of the case can
// serve and in which no divisor divides, so every path does the whole run:
//   Short128  N = 2^67 - 1 (its least prime factor is 193,707,721) by the
//             1,024 odd numbers from 2^21 on (N / d < 2^46);
//   TwoLimbs  N = 2^127 - 1 (a prime) by the 512 odd numbers from
//             10^7 + 1 on;
//   Long      N = (2^127 - 1)^4 in eight limbs by the same divisors.
// Each usable path runs the sample once to warm up and then five times;
// the least time counts (the others were disturbed). The whole choice takes
// some tens of microseconds, once per process.
#include <chrono>
#include <cstring>
#include <mutex>

#include "factor/kernels/trialdiv.h"
#include "platform/cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace factor_kernels {

namespace {

// r = (high 2^64 + low) mod d for high < d: one divq where there is one.
inline std::uint64_t Remainder128By64(std::uint64_t high, std::uint64_t low, std::uint64_t d) {
#if defined(__x86_64__)
    std::uint64_t quotient = 0, remainder = 0;
    asm("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(d) : "cc");
    (void)quotient;
    return remainder;
#else
    return static_cast<std::uint64_t>(((static_cast<unsigned __int128>(high) << 64) | low) % d);
#endif
}

}  // namespace

std::size_t FirstDivisorHardware(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                 std::size_t count) {
    // Four divisors in flight: the divisions of different divisors are independent.
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        std::uint64_t r0 = 0, r1 = 0, r2 = 0, r3 = 0;
        const std::uint64_t d0 = divisors[j], d1 = divisors[j + 1], d2 = divisors[j + 2], d3 = divisors[j + 3];
        for (int i = limbCount - 1; i >= 0; --i) {
            r0 = Remainder128By64(r0, limbs[i], d0);
            r1 = Remainder128By64(r1, limbs[i], d1);
            r2 = Remainder128By64(r2, limbs[i], d2);
            r3 = Remainder128By64(r3, limbs[i], d3);
        }
        if (r0 == 0) return j;
        if (r1 == 0) return j + 1;
        if (r2 == 0) return j + 2;
        if (r3 == 0) return j + 3;
    }
    for (; j < count; ++j) {
        std::uint64_t r = 0;
        for (int i = limbCount - 1; i >= 0; --i) r = Remainder128By64(r, limbs[i], divisors[j]);
        if (r == 0) return j;
    }
    return count;
}

std::size_t FirstDivisorPlain128(unsigned __int128 n, const std::uint64_t* divisors, std::size_t count) {
    for (std::size_t j = 0; j < count; ++j)
        if (n % divisors[j] == 0) return j;
    return count;
}

#if defined(__x86_64__)
// The short quotient of the header, eight divisors per register: q =
// trunc(Nh / d) is off by at most one, so r = fma(-q, d, Nh) + Nl is rem - d,
// rem or rem + d, and d divides N when |r| is 0 or d.
__attribute__((target("avx512f,avx512dq"))) std::size_t FirstDivisor128Avx512(unsigned __int128 n,
                                                                               const std::uint64_t* divisors,
                                                                               std::size_t count) {
    const double high = static_cast<double>(n);
    const unsigned __int128 back = static_cast<unsigned __int128>(high);
    const double low = static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(n - back)));
    const __m512d nh = _mm512_set1_pd(high), nl = _mm512_set1_pd(low);
    const __m512d zero = _mm512_setzero_pd();
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Divisors below 2^50 convert exactly. (The masked rounding with
        // every lane set is the plain one, which GCC 12 warns about.)
        const __m512d d0 = _mm512_cvtepu64_pd(_mm512_loadu_si512(divisors + i));
        const __m512d d1 = _mm512_cvtepu64_pd(_mm512_loadu_si512(divisors + i + 8));
        const __m512d q0 = _mm512_maskz_roundscale_pd(0xFF, _mm512_div_pd(nh, d0), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m512d q1 = _mm512_maskz_roundscale_pd(0xFF, _mm512_div_pd(nh, d1), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m512d r0 = _mm512_abs_pd(_mm512_add_pd(_mm512_fnmadd_pd(q0, d0, nh), nl));
        const __m512d r1 = _mm512_abs_pd(_mm512_add_pd(_mm512_fnmadd_pd(q1, d1, nh), nl));
        const unsigned hit0 = _mm512_cmp_pd_mask(r0, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(r0, d0, _CMP_EQ_OQ);
        const unsigned hit1 = _mm512_cmp_pd_mask(r1, zero, _CMP_EQ_OQ) | _mm512_cmp_pd_mask(r1, d1, _CMP_EQ_OQ);
        const unsigned mask = hit0 | (hit1 << 8);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return i + FirstDivisor128Scalar(n, divisors + i, count - i);
}
#else
std::size_t FirstDivisor128Avx512(unsigned __int128 n, const std::uint64_t* divisors, std::size_t count) {
    return FirstDivisor128Scalar(n, divisors, count);
}
#endif

const char* TrialPathName(TrialPath path) {
    switch (path) {
        case TrialPath::Hensel: return "Hensel residues";
        case TrialPath::HornerAvx2: return "Horner in doubles (AVX2)";
        case TrialPath::Short128Scalar: return "short quotient in doubles";
        case TrialPath::Short128Avx2: return "short quotient (AVX2)";
        case TrialPath::Short128Avx512: return "short quotient (AVX-512)";
        case TrialPath::HardwareDivide: return "hardware division";
        case TrialPath::Plain128: return "unsigned __int128 % d";
        case TrialPath::Hensel52Ifma: return "Hensel residues, 52-bit (IFMA)";
        case TrialPath::Hensel52Emulated: return "Hensel residues, 52-bit (emulated)";
        case TrialPath::Hensel32Avx2: return "Hensel residues, 32-bit (AVX2)";
        case TrialPath::Hensel32Plain: return "Hensel residues, 32-bit";
    }
    return "?";
}

bool TrialPathUsable(TrialPath path) {
    switch (path) {
        case TrialPath::HornerAvx2:
        case TrialPath::Hensel32Avx2:
        case TrialPath::Short128Avx2: return Avx2InUse();
        case TrialPath::Short128Avx512: return Avx2InUse() && platform::HasAvx512();
        case TrialPath::Hensel52Ifma: return Avx2InUse() && platform::HasAvx512Ifma();
        default: return true;
    }
}

std::vector<TrialPath> TrialPathsFor(TrialCase which) {
    switch (which) {
        case TrialCase::Short128:
            return {TrialPath::Short128Avx512, TrialPath::Short128Avx2, TrialPath::Short128Scalar,
                    TrialPath::HardwareDivide,  TrialPath::Plain128,     TrialPath::Hensel,
                    TrialPath::Hensel52Ifma,    TrialPath::Hensel52Emulated, TrialPath::Hensel32Avx2,
                    TrialPath::Hensel32Plain};
        case TrialCase::TwoLimbs:
            return {TrialPath::HornerAvx2,       TrialPath::HardwareDivide, TrialPath::Plain128,
                    TrialPath::Hensel,           TrialPath::Hensel52Ifma,   TrialPath::Hensel52Emulated,
                    TrialPath::Hensel32Avx2,     TrialPath::Hensel32Plain};
        case TrialCase::Long:
            return {TrialPath::HornerAvx2,       TrialPath::HardwareDivide, TrialPath::Hensel,
                    TrialPath::Hensel52Ifma,     TrialPath::Hensel52Emulated, TrialPath::Hensel32Avx2,
                    TrialPath::Hensel32Plain};
    }
    return {TrialPath::Hensel};
}

namespace {

struct Sample {
    std::vector<std::uint64_t> limbs;
    std::vector<Digit> digits;
    std::vector<std::uint64_t> divisors;
};

// The base-10^7 digits of the limbs, least significant first.
std::vector<Digit> DigitsOf(std::vector<std::uint64_t> limbs) {
    std::vector<Digit> digits;
    while (!limbs.empty()) {
        unsigned __int128 rem = 0;
        for (std::size_t i = limbs.size(); i-- > 0;) {
            const unsigned __int128 cur = (rem << 64) | limbs[i];
            limbs[i] = static_cast<std::uint64_t>(cur / kBase);
            rem = cur % kBase;
        }
        digits.push_back(static_cast<Digit>(rem));
        while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
    }
    return digits;
}

Sample SampleFor(TrialCase which) {
    Sample s;
    const std::uint64_t mersenne127[2] = {~std::uint64_t{0}, ~std::uint64_t{0} >> 1};
    std::uint64_t first = 10000001, count = 512;
    switch (which) {
        case TrialCase::Short128:
            s.limbs = {~std::uint64_t{0}, 7};   // 2^67 - 1
            first = (std::uint64_t{1} << 21) + 1;
            count = 1024;
            break;
        case TrialCase::TwoLimbs: s.limbs.assign(mersenne127, mersenne127 + 2); break;
        case TrialCase::Long: {
            // (2^127 - 1)^4, by schoolbook squaring twice.
            std::vector<std::uint64_t> x(mersenne127, mersenne127 + 2);
            for (int round = 0; round < 2; ++round) {
                std::vector<std::uint64_t> sq(2 * x.size(), 0);
                for (std::size_t i = 0; i < x.size(); ++i) {
                    unsigned __int128 carry = 0;
                    for (std::size_t j = 0; j < x.size(); ++j) {
                        const unsigned __int128 t = static_cast<unsigned __int128>(x[i]) * x[j] + sq[i + j] + carry;
                        sq[i + j] = static_cast<std::uint64_t>(t);
                        carry = t >> 64;
                    }
                    sq[i + x.size()] = static_cast<std::uint64_t>(carry);
                }
                x = sq;
            }
            s.limbs = x;
            break;
        }
    }
    for (std::uint64_t k = 0; k < count; ++k) s.divisors.push_back(first + 2 * k);
    s.digits = DigitsOf(s.limbs);
    return s;
}

double TimeOnce(TrialPath path, const Sample& s) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t hit = FirstDivisorByPath(path, s.digits.data(), static_cast<int>(s.digits.size()),
                                               s.limbs.data(), static_cast<int>(s.limbs.size()), s.divisors.data(),
                                               s.divisors.size());
    const auto stop = std::chrono::steady_clock::now();
    // A path that found a divisor where there is none would be wrong: never chosen.
    if (hit != s.divisors.size()) return 1e30;
    return std::chrono::duration<double, std::nano>(stop - start).count();
}

std::vector<std::pair<TrialPath, double>> Measure(TrialCase which) {
    const Sample s = SampleFor(which);
    std::vector<std::pair<TrialPath, double>> timings;
    for (TrialPath path : TrialPathsFor(which)) {
        if (!TrialPathUsable(path)) {
            timings.emplace_back(path, 0.0);
            continue;
        }
        TimeOnce(path, s);
        double best = 1e30;
        for (int round = 0; round < 5; ++round) best = std::min(best, TimeOnce(path, s));
        timings.emplace_back(path, best);
    }
    return timings;
}

struct Choice {
    TrialPath fastest = TrialPath::Hensel;         // of the paths usable when measured
    TrialPath fastestScalar = TrialPath::Hensel;   // of the scalar ones
};

bool IsVector(TrialPath path) {
    return path == TrialPath::HornerAvx2 || path == TrialPath::Short128Avx2 || path == TrialPath::Short128Avx512 ||
           path == TrialPath::Hensel52Ifma || path == TrialPath::Hensel32Avx2;
}

Choice Choose(TrialCase which) {
    Choice choice;
    double best = 1e30, bestScalar = 1e30;
    choice.fastestScalar = which == TrialCase::Short128 ? TrialPath::Short128Scalar : TrialPath::Hensel;
    for (const auto& [path, time] : Measure(which)) {
        if (time <= 0) continue;
        if (time < best) {
            best = time;
            choice.fastest = path;
        }
        if (!IsVector(path) && time < bestScalar) {
            bestScalar = time;
            choice.fastestScalar = path;
        }
    }
    if (best >= 1e30) choice.fastest = choice.fastestScalar;
    return choice;
}

const Choice& ChoiceFor(TrialCase which) {
    static std::once_flag once[3];
    static Choice choices[3];
    const int index = static_cast<int>(which);
    std::call_once(once[index], [which, index] { choices[index] = Choose(which); });
    return choices[index];
}

}  // namespace

TrialPath ChosenTrialPath(TrialCase which) {
    const Choice& choice = ChoiceFor(which);
    return TrialPathUsable(choice.fastest) ? choice.fastest : choice.fastestScalar;
}

std::vector<std::pair<TrialPath, double>> TrialPathTimings(TrialCase which) { return Measure(which); }

}  // namespace factor_kernels
