// The self-initialising quadratic sieve; the account of the method is in
// siqs.h. This file holds, in order: the small-number helpers, the parameter
// table, the choice of multiplier and the factor base, the polynomials of one
// A with their sieve (medium primes block by block, large primes through
// buckets) and the factoring of its candidates (resieving, bucket records,
// the cofactor split), the gathering of the relations (fulls, and partials
// joined by cycles), the text form for long runs, and the square roots.
#include "factor/modern/siqs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <numeric>
#include <mutex>
#include <random>
#include <set>

#include "factor/modern/bpsw.h"
#include "factor/modern/distribute.h"
#include "factor/modern/gf2.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/primesieve.h"
#include "factor/modern/siqs_kernels.h"
#include "factor/modern/siqs_relations.h"
#include "factor/modern/threadpool.h"

namespace modern {
namespace {

using Clock = std::chrono::steady_clock;
using siqs::Relation;

// ---------------------------------------------------------------------------
// Small numbers.
// ---------------------------------------------------------------------------

// 1/a mod p for a prime p not dividing a.
std::uint32_t InverseMod(std::uint32_t a, std::uint32_t p) {
    std::int64_t r0 = p, r1 = a % p, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const std::int64_t q = r0 / r1;
        std::tie(r0, r1) = std::make_pair(r1, r0 - q * r1);
        std::tie(t0, t1) = std::make_pair(t1, t0 - q * t1);
    }
    if (t0 < 0) t0 += p;
    return static_cast<std::uint32_t>(t0);
}

// A square root of the quadratic residue a mod the odd prime p (Tonelli-Shanks).
std::uint32_t SqrtMod(std::uint32_t a, std::uint32_t p) {
    a %= p;
    if (a == 0) return 0;
    if (p % 4 == 3) return static_cast<std::uint32_t>(PowMod64(a, (p + 1) / 4, p));
    std::uint64_t q = p - 1;
    int s = 0;
    while (q % 2 == 0) q /= 2, ++s;
    std::uint64_t z = 2;
    while (PowMod64(z, (p - 1) / 2, p) != p - 1) ++z;
    std::uint64_t c = PowMod64(z, q, p), r = PowMod64(a, (q + 1) / 2, p), t = PowMod64(a, q, p);
    int m = s;
    while (t != 1) {
        int i = 0;
        for (std::uint64_t tt = t; tt != 1; tt = MulMod64(tt, tt, p)) ++i;
        std::uint64_t b = c;
        for (int j = 0; j < m - i - 1; ++j) b = MulMod64(b, b, p);
        r = MulMod64(r, b, p);
        c = MulMod64(b, b, p);
        t = MulMod64(t, c, p);
        m = i;
    }
    return static_cast<std::uint32_t>(r);
}

// a mod p for 32-bit a and p from magic = floor((2^64 - 1) / p) + 1: the
// fraction a/p sits in the low 64 bits of magic * a, and multiplying that
// fraction by p brings out the remainder (exact for 32-bit operands).
inline std::uint32_t FastMod(std::uint32_t a, std::uint64_t magic, std::uint32_t p) {
    const std::uint64_t fraction = magic * a;
    return static_cast<std::uint32_t>((static_cast<unsigned __int128>(fraction) * p) >> 64);
}

// x mod p for any 64-bit x and p < 2^32 from the same magic = ceil(2^64 / p):
// q = floor(x magic / 2^64) is floor(x / p) or one more (x magic / 2^64 lies
// below x / p + 1), so x - q p lies in [-p, p) and one addition of p mends
// it. Two multiplications instead of a 64-bit division.
inline std::uint32_t BarrettMod(std::uint64_t x, std::uint64_t magic, std::uint32_t p) {
    const auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * magic) >> 64);
    const auto r = static_cast<std::int64_t>(x - q * p);
    return static_cast<std::uint32_t>(r < 0 ? r + p : r);
}

// a b mod p for residues a, b < p < 2^32 (their product fits a word).
inline std::uint32_t MulModSmall(std::uint32_t a, std::uint32_t b, std::uint64_t magic, std::uint32_t p) {
    return BarrettMod(std::uint64_t{a} * b, magic, p);
}

// v mod p for p < 2^32, 32 bits at a time: each step reduces a word below
// p 2^32, by BarrettMod.
inline std::uint32_t ModSmall(const Nat& v, std::uint32_t p, std::uint64_t magic) {
    std::uint64_t r = 0;
    for (std::size_t i = v.Size(); i-- > 0;) {
        const std::uint64_t limb = v.LimbAt(i);
        r = BarrettMod((r << 32) | (limb >> 32), magic, p);
        r = BarrettMod((r << 32) | (limb & 0xFFFFFFFFu), magic, p);
    }
    return static_cast<std::uint32_t>(r);
}

// A signed multi-limb number, for B and Ax + B, which may be negative.
struct Signed {
    Nat mag;
    bool negative = false;
};

Signed Plus(const Signed& a, const Signed& b) {
    if (a.negative == b.negative) return {a.mag + b.mag, a.negative};
    if (a.mag >= b.mag) return {a.mag - b.mag, a.negative && a.mag != b.mag};
    return {b.mag - a.mag, b.negative};
}


// n = 2^s d + 1; a strong probable prime to base 2 on Mont64. A composite that
// passes only costs a failed split.
bool LikelyPrime64(std::uint64_t n) {
    if (n < 4) return n >= 2;
    if (n % 2 == 0) return false;
    const Mont64 ctx(n);
    std::uint64_t d = n - 1;
    int s = 0;
    while (d % 2 == 0) d /= 2, ++s;
    const std::uint64_t minus_one = ctx.Neg(ctx.One());
    std::uint64_t x = ctx.Pow(ctx.To(2), d);
    if (x == ctx.One() || x == minus_one) return true;
    for (int i = 1; i < s; ++i) {
        x = ctx.Sqr(x);
        if (x == minus_one) return true;
    }
    return false;
}

// A factor of the odd composite n < 2^62 by Brent's rho on Mont64 (the
// product of 64 differences per gcd), or 0 within `steps`.
std::uint64_t SplitCofactor(std::uint64_t n, std::uint64_t steps) {
    const Mont64 ctx(n);
    for (std::uint64_t c = 1; c < 4; ++c) {
        const std::uint64_t inc = ctx.To(c);
        auto f = [&](std::uint64_t v) { return ctx.Add(ctx.Sqr(v), inc); };
        std::uint64_t y = ctx.To(2), x = y, saved = y, q = ctx.One(), g = 1;
        std::uint64_t taken = 0;
        for (std::uint64_t r = 1; g == 1 && taken < steps; r *= 2) {
            x = y;
            for (std::uint64_t i = 0; i < r; ++i) y = f(y);
            for (std::uint64_t k = 0; k < r && g == 1; k += 64) {
                saved = y;
                const std::uint64_t batch = std::min<std::uint64_t>(64, r - k);
                for (std::uint64_t i = 0; i < batch; ++i) {
                    y = f(y);
                    q = ctx.Mul(q, x > y ? x - y : y - x);
                }
                taken += batch;
                g = std::gcd(q, n);
            }
        }
        if (g == n) {  // caught in one batch: step through it one difference at a time
            y = saved;
            do {
                y = f(y);
                g = std::gcd(x > y ? x - y : y - x, n);
            } while (g == 1);
        }
        if (g != 1 && g != n) return g;
        if (g == 1) return 0;  // out of steps
    }
    return 0;
}

// g(x) for one candidate: a few limbs, divided in place by small primes.
struct Cofactor {
    static constexpr int kMaxLimbs = 8;
    std::uint64_t limb[kMaxLimbs] = {};
    int size = 0;

    bool Load(const Nat& v) {
        if (v.Size() > kMaxLimbs) return false;
        size = static_cast<int>(v.Size());
        for (int i = 0; i < size; ++i) limb[i] = v.LimbAt(static_cast<std::size_t>(i));
        return true;
    }
    bool IsOne() const { return size == 1 && limb[0] == 1; }
    // Divides by p when p divides; true then.
    bool DivideIfDivisible(std::uint32_t p) {
        std::uint64_t rem = 0;
        for (int i = size - 1; i >= 0; --i) {
            rem = ((rem << 32) | (limb[i] >> 32)) % p;
            rem = ((rem << 32) | (limb[i] & 0xFFFFFFFFu)) % p;
        }
        if (rem != 0) return false;
        rem = 0;
        for (int i = size - 1; i >= 0; --i) {
            const std::uint64_t hi = (rem << 32) | (limb[i] >> 32);
            const std::uint64_t qh = hi / p;
            rem = hi % p;
            const std::uint64_t lo = (rem << 32) | (limb[i] & 0xFFFFFFFFu);
            const std::uint64_t ql = lo / p;
            rem = lo % p;
            limb[i] = (qh << 32) | ql;
        }
        while (size > 0 && limb[size - 1] == 0) --size;
        return true;
    }
};

// ---------------------------------------------------------------------------
// Parameters by the size of kN.
// ---------------------------------------------------------------------------

struct Params {
    int digits;              // up to this many decimal digits of kN
    std::uint32_t fb_size;   // primes in the factor base
    std::uint32_t blocks;    // the interval [-M, M) is this many 32 KiB blocks
    std::uint32_t lp_mult;   // large-prime bound as a multiple of the largest base prime
    double dlp_exponent;     // cofactors below (large bound)^this are split in two (0: never)
    double cut;              // bits below log2 |g| that a candidate's sieved logs may fall short
};

// Measured on balanced semiprimes, one thread, Zen 5 (bench/bench_siqs.cpp
// with VEXOLAN_SIQS_PARAMS, variants interleaved and repeated to share the
// machine's load): the rows of 50, 60 and 75 (a 70-digit N with k = 59)
// directly, 85 (an 80-digit N with k = 23) on 15 threads, the others between
// them and, above 85, by the same growth of the base. Since the buckets are
// filled block by block, a larger base on a shorter interval pays: at 60
// digits 4,000 primes on 2 blocks took 0.8 of the time of 2,800 on 4, at 70
// digits 13,000 on 2 blocks 0.7 of 6,500 on 4, at 80 digits (15 threads)
// 30,000 on 3 blocks 0.65 of 18,000 on 8. At 50 digits the variants
// were within the noise. The double large primes pay from about 60 digits.
constexpr Params kParams[] = {
    {30, 150, 1, 30, 0, 18},       {35, 250, 1, 40, 0, 20},       {40, 400, 1, 50, 0, 22},
    {45, 800, 1, 60, 0, 24},       {50, 1500, 1, 80, 0, 26},      {55, 2400, 2, 100, 0, 28},
    {60, 4000, 2, 100, 1.75, 38},  {65, 7000, 2, 100, 1.75, 40},  {70, 10000, 2, 100, 1.8, 42},
    {75, 13000, 2, 100, 1.8, 44},  {80, 22000, 3, 120, 1.8, 46},  {85, 30000, 3, 120, 1.8, 48},
    {90, 40000, 4, 120, 1.85, 50}, {95, 52000, 4, 120, 1.85, 52}, {100, 66000, 5, 150, 1.85, 54},
    {110, 85000, 6, 150, 1.85, 56},
};

Params ParamsFor(int digits) {
    for (const Params& p : kParams)
        if (digits <= p.digits) return p;
    return kParams[std::size(kParams) - 1];
}

int DecimalDigits(const Nat& n) { return static_cast<int>(n.ToDecimal().size()); }

// ---------------------------------------------------------------------------
// Multiplier and factor base.
// ---------------------------------------------------------------------------

// The Knuth-Schroeppel choice among small odd square-free k: the k that
// maximises the expected contribution of the small primes to log |g(x)|,
// less half of log k for the larger values.
std::uint32_t ChooseMultiplier(const Nat& n, const std::vector<std::uint32_t>& primes) {
    static constexpr std::uint32_t kCandidates[] = {1,  3,  5,  7,  11, 13, 15, 17, 19, 21, 23,
                                                    29, 31, 33, 35, 37, 39, 41, 43, 47, 51, 53,
                                                    55, 57, 59, 61, 65, 67, 69, 71, 73};
    std::uint32_t best = 1;
    double best_score = -1e300;
    for (std::uint32_t k : kCandidates) {
        const Nat kn = n * Nat(k);
        double score = -0.5 * std::log(static_cast<double>(k));
        switch (kn.Low64() % 8) {
            case 1: score += 2 * std::log(2.0); break;
            case 5: score += std::log(2.0); break;
            default: score += 0.5 * std::log(2.0); break;
        }
        for (std::size_t i = 1; i < primes.size() && primes[i] < 2000; ++i) {
            const std::uint32_t p = primes[i];
            const double lp = std::log(static_cast<double>(p));
            if (k % p == 0) {
                score += lp / p;
            } else {
                const auto r = static_cast<std::int64_t>(kn.ModLimb(p));
                if (Jacobi64(r, p) == 1) score += 2 * lp / (p - 1);
            }
        }
        if (score > best_score) best_score = score, best = k;
    }
    return best;
}


// Index 0 of the factor base stands for -1; index 1 is 2; the primes that
// divide k follow, then the odd primes p with kN a nonzero square mod p, which
// alone are sieved (from `first_sieved` on, skipping the smallest).
struct FactorBase {
    std::vector<std::uint32_t> prime;   // prime[0] = 1 for the sign
    std::vector<std::uint32_t> root;    // a square root of kN mod p
    std::vector<std::uint8_t> log;      // scaled log2 p
    std::vector<std::uint64_t> magic;   // 2^64 / p rounded up, for FastMod
    std::uint32_t first_odd = 0;        // the first odd prime not dividing k
    std::uint32_t first_sieved = 0;     // below it primes are only divided out
    std::uint32_t first_resieved = 0;   // from here to first_large: resieved or checked by root
    std::uint32_t first_large = 0;      // from here on: primes from a quarter block up, through buckets
    std::uint32_t first_huge = 0;       // from here on: primes above the block (a root hits a block once at most)
    std::optional<std::uint32_t> divides_n;  // a base prime that divides N itself
};

// Primes below this are divided out of the candidates but not sieved: they
// cost the most sieve work and bring the fewest bits.
constexpr std::uint32_t kSmallestSieved = 40;
// The sieve block: the bytes being added to stay in the first-level cache.
constexpr std::uint32_t kBlockBits = 15;
constexpr std::uint32_t kBlock = 1u << kBlockBits;
// A bucket's hit keeps its prime's base index above the offset in the block,
// so the base has at most this many primes.
constexpr std::uint32_t kHitIndexShift = kBlockBits;
static_assert(kBlockBits == siqs::kBucketOffsetBits, "the kernel's bucket words hold a block's offsets");
constexpr std::uint32_t kLargestBucketIndex = (1u << (32 - kHitIndexShift)) - 1;
// The most blocks an interval has (VEXOLAN_SIQS_PARAMS is held to it).
constexpr std::uint32_t kMostBlocks = 64;
// Medium primes from here up are found in a candidate by resieving.
constexpr std::uint32_t kResieveFrom = 1024;
// Primes from here up go through the buckets. A prime of a quarter block hits
// a block at most four times per root, so its own loop per block is mostly
// overhead; bucketing it once per polynomial made the sieve a fifth faster
// at 60 digits (Zen 5) than bucketing only the primes above the block.
constexpr std::uint32_t kBucketFrom = kBlock / 4;

FactorBase BuildFactorBase(const Nat& n, std::uint32_t k, const Nat& kn, std::uint32_t size,
                           const std::vector<std::uint32_t>& primes) {
    FactorBase fb;
    fb.prime = {1, 2};
    fb.root = {0, 1};
    for (std::uint32_t p : primes)
        if (p > 2 && k % p == 0) fb.prime.push_back(p), fb.root.push_back(0);
    fb.first_odd = static_cast<std::uint32_t>(fb.prime.size());
    for (std::size_t i = 1; i < primes.size() && fb.prime.size() < size; ++i) {
        const std::uint32_t p = primes[i];
        if (k % p == 0) continue;
        if (n.ModLimb(p) == 0) {
            fb.divides_n = p;
            return fb;
        }
        const auto r = static_cast<std::uint32_t>(kn.ModLimb(p));
        if (Jacobi64(r, p) != 1) continue;
        fb.prime.push_back(p);
        fb.root.push_back(SqrtMod(r, p));
    }
    const auto count = static_cast<std::uint32_t>(fb.prime.size());
    auto first_from = [&](std::uint32_t start, std::uint32_t bound) {
        while (start < count && fb.prime[start] < bound) ++start;
        return start;
    };
    fb.first_sieved = first_from(fb.first_odd, kSmallestSieved);
    fb.first_resieved = first_from(fb.first_sieved, kResieveFrom);
    fb.first_large = first_from(fb.first_resieved, kBucketFrom);
    fb.first_huge = first_from(fb.first_large, kBlock);
    return fb;
}

// ---------------------------------------------------------------------------
// Set-up for one N.
// ---------------------------------------------------------------------------

struct Setup {
    Nat n, kn;
    std::uint32_t k = 1;
    Params params{};
    FactorBase fb;
    std::uint32_t m = 0;             // the interval is [-m, m)
    std::uint32_t blocks = 0;
    std::uint32_t large_bound = 0;   // single large primes below this
    std::uint64_t dlp_bound = 0;     // cofactors below this are split (0: none)
    std::uint8_t init = 0;           // starting byte: a byte reaching 128 is a candidate
    double log_scale = 1;
    double resieve_walk = 0;         // steps of one resieving pass over a block
    std::size_t bucket_capacity = 1; // bound on the hits of one block's bucket
    // The bucketed primes below the block in runs of the same ceil(block / p):
    // (the end of the run's base indices, that count), in increasing index.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bucket_groups;
    Nat a_target;
    std::uint32_t s = 0;             // primes in A
    std::uint32_t a_low = 0, a_high = 0;  // the window of base indices A's primes come from
    std::uint64_t seed = 1;
    int resieve_mode = 0;            // 0 by cost, 1 always walk, 2 always check by root (tests)
    siqs::KernelPath path = siqs::KernelPath::kPlain;
};

Setup MakeSetup(const Nat& n, std::uint64_t seed) {
    Setup st;
    st.n = n;
    st.seed = seed;
    st.path = siqs::BestKernelPath();
    std::vector<std::uint32_t> primes = PrimesBelow(4000);
    st.k = ChooseMultiplier(n, primes);
    st.kn = n * Nat(st.k);
    st.params = ParamsFor(DecimalDigits(st.kn));
    // The table's row may be replaced for measurements (bench/bench_siqs.cpp):
    // "base,blocks,lp_mult,dlp_exponent,cut".
    if (const char* tune = std::getenv("VEXOLAN_SIQS_PARAMS")) {
        Params p = st.params;
        if (std::sscanf(tune, "%u,%u,%u,%lf,%lf", &p.fb_size, &p.blocks, &p.lp_mult, &p.dlp_exponent, &p.cut) == 5 &&
            p.fb_size >= 50 && p.fb_size <= kLargestBucketIndex && p.blocks >= 1 && p.blocks <= kMostBlocks &&
            p.lp_mult >= 1)
            st.params = p;
    }
    // About half the primes qualify, so x / (2 ln x) of them lie below x.
    for (std::uint32_t limit = st.params.fb_size * 30 + 1000;; limit *= 2) {
        primes = PrimesBelow(limit);
        st.fb = BuildFactorBase(n, st.k, st.kn, st.params.fb_size, primes);
        if (st.fb.divides_n || st.fb.prime.size() >= st.params.fb_size) break;
    }
    if (st.fb.divides_n) return st;
    st.blocks = st.params.blocks;
    st.m = st.blocks * kBlock / 2;
    const std::uint32_t pmax = st.fb.prime.back();
    const std::uint64_t bound = std::min<std::uint64_t>(std::uint64_t{pmax} * st.params.lp_mult,
                                                        std::uint64_t{pmax} * pmax - 1);
    st.large_bound = static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 0xFFFFFFFFu));
    if (st.params.dlp_exponent > 0) {
        const double dlp = std::pow(static_cast<double>(st.large_bound), st.params.dlp_exponent);
        st.dlp_bound = static_cast<std::uint64_t>(std::min(dlp, std::ldexp(1.0, 62)));
    }

    // |g(x)| is at most about m sqrt(kN/2). The primes below kSmallestSieved
    // are not sieved; what they bring on average (2 log p / (p - 1) for the
    // two roots, about a bit and a half for 2, log p / p for those in k) is
    // taken off the threshold instead.
    const double kn_bits = static_cast<double>(st.kn.BitLength());
    const double target_bits = std::log2(static_cast<double>(st.m)) + kn_bits / 2 - 0.5;
    double unsieved = 1.5;
    for (std::uint32_t i = 2; i < st.fb.first_sieved; ++i) {
        const double p = st.fb.prime[i];
        unsieved += i < st.fb.first_odd ? std::log2(p) / p : 2 * std::log2(p) / (p - 1);
    }
    st.log_scale = std::min(1.0, 100.0 / target_bits);
    const double threshold = (target_bits - st.params.cut - unsieved) * st.log_scale;
    st.init = static_cast<std::uint8_t>(std::clamp(128.0 - threshold, 0.0, 127.0));
    const std::size_t size = st.fb.prime.size();
    st.fb.log.resize(size);
    st.fb.magic.resize(size);
    for (std::size_t i = 0; i < size; ++i) st.fb.magic[i] = ~std::uint64_t{0} / st.fb.prime[i] + 1;
    for (std::size_t i = 0; i < size; ++i)
        st.fb.log[i] = static_cast<std::uint8_t>(
            std::lround(std::log2(std::max<double>(st.fb.prime[i], 1)) * st.log_scale));
    for (std::uint32_t i = st.fb.first_resieved; i < st.fb.first_large; ++i)
        st.resieve_walk += 2.0 * kBlock / st.fb.prime[i] + 2;
    // Room for the vector kernel's last store past the hits, too.
    st.bucket_capacity += 16;
    for (std::size_t i = st.fb.first_large; i < size; ++i)
        st.bucket_capacity += 2 * ((kBlock + st.fb.prime[i] - 1) / st.fb.prime[i]);
    for (auto i = static_cast<std::uint32_t>(st.fb.first_large); i < st.fb.first_huge; ++i) {
        const std::uint32_t steps = (kBlock + st.fb.prime[i] - 1) / st.fb.prime[i];
        if (st.bucket_groups.empty() || st.bucket_groups.back().second != steps)
            st.bucket_groups.emplace_back(i, steps);
        st.bucket_groups.back().first = i + 1;
    }

    // A near sqrt(2kN)/m from s primes of a window of the base.
    st.a_target = Nat::Isqrt(st.kn + st.kn) / Nat(st.m);
    const double a_bits = static_cast<double>(st.a_target.BitLength());
    const auto count = static_cast<std::uint32_t>(size);
    // A's primes of about 11.5 bits (below the top tenth of the base where
    // that is smaller): more of them make more polynomials per A, and the
    // set-up of each A (an inverse and s residues per base prime) then
    // costs less per polynomial; measured 5-8 % faster at 70 digits than
    // primes from the top of the base (Zen 5). VEXOLAN_SIQS_QBITS replaces
    // the 11.5 for measurements.
    double top = std::log2(static_cast<double>(st.fb.prime[count * 9 / 10]));
    const char* q_bits_wanted = std::getenv("VEXOLAN_SIQS_QBITS");
    top = std::min(top, q_bits_wanted ? std::atof(q_bits_wanted) : 11.5);
    st.s = 2;
    while (st.s < 20 && a_bits / st.s > top) ++st.s;
    const double q_bits = a_bits / st.s;
    std::uint32_t centre = st.fb.first_sieved;
    while (centre + 1 < count && std::log2(static_cast<double>(st.fb.prime[centre])) < q_bits) ++centre;
    const std::uint32_t half = std::max<std::uint32_t>(st.s * 3, 20);
    st.a_low = std::max(st.fb.first_sieved, centre > half ? centre - half : 0);
    st.a_high = std::min(count - 2, centre + half);
    if (st.a_high < st.a_low + st.s) st.a_low = st.fb.first_sieved;
    return st;
}

// ---------------------------------------------------------------------------
// One A and its polynomials.
// ---------------------------------------------------------------------------

struct ItemResult {
    Nat a;
    std::vector<Relation> full, partial;
    std::uint64_t polynomials = 0;
    std::uint64_t candidates = 0;
};

// One hit of a large prime in a block's bucket, in one word: the prime's
// base index above the offset in the block, so that the candidates find
// their large factors here. The log comes from the base's table by the
// index (a bucket's hits come in increasing index, so those reads run
// forward through the table). One store per hit, half the bytes of a record
// with the log in it.
using BucketHit = std::uint32_t;
inline std::uint32_t HitOffset(BucketHit h) { return h & (kBlock - 1); }
inline std::uint32_t HitIndex(BucketHit h) { return h >> kHitIndexShift; }

// The roots of A's own primes (which divide no g(x) by sieving): so far
// beyond the interval that no loop over positions ever reaches them, and no
// position's residue equals them.
constexpr std::uint32_t kParked = 0xF0000000u;

class PolynomialFamily {
public:
    PolynomialFamily(const Setup& setup, std::uint64_t index) : st_(setup) { ChooseA(index); }

    bool Valid() const { return valid_; }
    const Nat& A() const { return a_; }
    const Signed& B() const { return b_; }

    // Sieves every B of this A and factors the candidates.
    void SieveAll(ItemResult& out, const std::atomic<bool>& stop) {
        if (!valid_) return;
        InitFirstB();
        block_.resize(kBlock);
        offsets_.resize(kBlock);
        mark_.assign(kBlock, 0);
        const std::uint32_t count = 1u << (st_.s - 1);
        for (std::uint32_t j = 0; j < count; ++j) {
            if (j > 0) NextB(j);
            if (!b_valid_) continue;
            SievePolynomial(out);
            ++out.polynomials;
            if (stop.load(std::memory_order_relaxed)) return;
        }
    }

    // For tests: the distinct base indices that the sieve's own means (bucket
    // records, resieving or the check by root, trial division below the
    // sieved primes) find in g(x) at each position of the first polynomial.
    std::vector<std::vector<std::uint32_t>> Probe(const std::vector<std::uint32_t>& positions) {
        std::vector<std::vector<std::uint32_t>> found(positions.size());
        if (!valid_) return found;
        InitFirstB();
        mark_.assign(kBlock, 0);
        FillBuckets();
        for (std::uint32_t b = 0; b < st_.blocks; ++b) {
            std::vector<std::uint16_t> offs;
            std::vector<std::size_t> which;
            for (std::size_t k = 0; k < positions.size(); ++k)
                if (positions[k] >> kBlockBits == b) {
                    offs.push_back(static_cast<std::uint16_t>(positions[k] & (kBlock - 1)));
                    which.push_back(k);
                }
            std::vector<std::vector<std::uint32_t>> lists;
            for (std::size_t at = 0; at < offs.size(); at += 255) {
                auto some = DivisorsInBlock(b, offs.data() + at, std::min<std::size_t>(255, offs.size() - at));
                for (auto& l : some) lists.push_back(std::move(l));
            }
            for (std::size_t c = 0; c < offs.size(); ++c) {
                const Nat g = ValueAt(positions[which[c]]).g;
                std::vector<std::uint32_t>& l = lists[c];
                for (std::uint32_t i = 1; i < st_.fb.first_sieved; ++i)
                    if (g.ModLimb(st_.fb.prime[i]) == 0) l.push_back(i);
                for (std::uint32_t i : q_idx_)
                    if (g.ModLimb(st_.fb.prime[i]) == 0) l.push_back(i);
                std::sort(l.begin(), l.end());
                l.erase(std::unique(l.begin(), l.end()), l.end());
                found[which[c]] = l;
            }
        }
        return found;
    }

private:
    void ChooseA(std::uint64_t index) {
        const FactorBase& fb = st_.fb;
        std::mt19937_64 rng(st_.seed * 0x9E3779B97F4A7C15ull + index);
        std::set<std::uint32_t> chosen;
        Nat a(1);
        const std::uint32_t width = st_.a_high - st_.a_low + 1;
        for (std::uint32_t l = 0; l + 1 < st_.s; ++l) {
            std::uint32_t idx;
            int tries = 0;
            do idx = st_.a_low + static_cast<std::uint32_t>(rng() % width);
            while (chosen.count(idx) && ++tries < 100);
            if (chosen.count(idx)) return;
            chosen.insert(idx);
            a *= Nat(fb.prime[idx]);
        }
        // The last prime brings A nearest the target.
        const Nat want = st_.a_target / a;
        const double w = want.IsZero() ? 0 : std::stod(want.ToDecimal());
        std::uint32_t best = 0;
        double best_gap = 1e300;
        for (std::uint32_t i = fb.first_sieved; i < fb.prime.size(); ++i) {
            if (chosen.count(i)) continue;
            const double gap = std::fabs(std::log(fb.prime[i] / std::max(w, 1.0)));
            if (gap < best_gap) best_gap = gap, best = i;
        }
        if (best == 0) return;
        chosen.insert(best);
        a *= Nat(fb.prime[best]);
        a_ = a;
        q_idx_.assign(chosen.begin(), chosen.end());
        valid_ = true;
    }

    void InitFirstB() {
        const FactorBase& fb = st_.fb;
        const std::uint32_t s = st_.s;
        bl_.assign(s, Nat());
        for (std::uint32_t l = 0; l < s; ++l) {
            const std::uint32_t q = fb.prime[q_idx_[l]];
            const Nat al = a_ / Nat(q);
            const std::uint64_t inv = InverseMod(static_cast<std::uint32_t>(al.ModLimb(q)), q);
            std::uint64_t gamma = MulMod64(fb.root[q_idx_[l]], inv, q);
            if (gamma > q / 2) gamma = q - gamma;
            bl_[l] = al * Nat(gamma);
        }
        b_ = Signed{};
        for (const Nat& x : bl_) b_ = Plus(b_, Signed{x, false});
        signs_.assign(s, 1);

        const std::size_t size = fb.prime.size();
        in_a_.assign(size, false);
        for (std::uint32_t i : q_idx_) in_a_[i] = true;
        ainv_.assign(size, 0);
        r1_.assign(size, 0);
        r2_.assign(size, 0);
        delta_.assign(static_cast<std::size_t>(s) * size, 0);
        for (std::size_t i = fb.first_sieved; i < size; ++i) {
            if (in_a_[i]) continue;
            const std::uint32_t p = fb.prime[i];
            const std::uint64_t magic = fb.magic[i];
            ainv_[i] = InverseMod(ModSmall(a_, p, magic), p);
            for (std::uint32_t l = 0; l < s; ++l) {
                std::uint32_t twice = 2 * ModSmall(bl_[l], p, magic);
                if (twice >= p) twice -= p;
                delta_[l * size + i] = MulModSmall(twice, ainv_[i], magic, p);
            }
        }
        SetRootsFromB();
    }

    // Roots of g mod p from the current B: x = (+-t - B)/A, moved by m so that
    // sieve position i stands for x = i - m.
    void SetRootsFromB() {
        const FactorBase& fb = st_.fb;
        b_valid_ = CheckB();
        for (std::size_t i = fb.first_sieved; i < fb.prime.size(); ++i) {
            if (in_a_[i]) {
                r1_[i] = r2_[i] = kParked;
                continue;
            }
            const std::uint32_t p = fb.prime[i];
            std::uint64_t bmod = ModSmall(b_.mag, p, fb.magic[i]);
            if (b_.negative) bmod = (p - bmod) % p;
            const std::uint64_t t = fb.root[i], mm = st_.m % p;
            // Products of two residues below 2^32 fit one word.
            const std::uint64_t x1 = (t + p - bmod) % p * ainv_[i] % p;
            const std::uint64_t x2 = (2 * p - t - bmod) % p * ainv_[i] % p;
            r1_[i] = static_cast<std::uint32_t>((x1 + mm) % p);
            r2_[i] = static_cast<std::uint32_t>((x2 + mm) % p);
        }
    }

    // B^2 = kN (mod A), the condition for g to have integer coefficients.
    bool CheckB() const {
        return (b_.mag * b_.mag) % a_ == st_.kn % a_;
    }


    // The j-th Gray-code step flips the sign of the term of its lowest set
    // bit; every root moves by that term's precomputed shift.
    void NextB(std::uint32_t j) {
        const FactorBase& fb = st_.fb;
        const std::uint32_t l = static_cast<std::uint32_t>(__builtin_ctz(j));
        const std::size_t size = fb.prime.size();
        const Signed twice{bl_[l] + bl_[l], signs_[l] > 0};
        b_ = Plus(b_, twice);   // +1 -> -1 subtracts 2 B_l; -1 -> +1 adds it
        // Subtracting 2 B_l from B raises the roots (+-t - B)/A by 2 B_l / A.
        const bool up = signs_[l] > 0;
        signs_[l] = -signs_[l];
        b_valid_ = true;
        const std::size_t from = fb.first_sieved;
        siqs::MoveRoots(st_.path, r1_.data() + from, r2_.data() + from, fb.prime.data() + from,
                        delta_.data() + l * size + from, size - from, up);
        for (std::uint32_t i : q_idx_)
            if (i >= from) r1_[i] = r2_[i] = kParked;
    }

    // The hits of every large prime over the whole interval, sorted into one
    // bucket per block. A root of p hits a block at most ceil(block / p)
    // times, which bounds every bucket (st_.bucket_capacity).
    //
    // The buckets are filled one block at a time, each with its end in a
    // register, every root carried from block to block (run1_, run2_). A
    // loop per root that runs until the root leaves the block would end at a
    // different count from prime to prime, and the processor would guess
    // that end wrong about once per root; so every root of a prime below the
    // block takes exactly ceil(block / p) steps (the primes go in groups of
    // the same count, st_.bucket_groups), each step storing its word and
    // moving the end and the root on only when the root was in the block.
    // The primes above the block (one step each) go through the vector
    // kernel (siqs_kernels.h). Filling block by block costs a look at every
    // root in every block, but keeps the ends out of memory, where each
    // store of an end held up the next hit of the same bucket.
    void FillBuckets() {
        const FactorBase& fb = st_.fb;
        const std::uint32_t blocks = st_.blocks;
        const std::size_t capacity = st_.bucket_capacity;
        if (bucket_store_.size() != capacity * blocks) {
            bucket_store_.resize(capacity * blocks);
            bucket_end_.resize(blocks);
        }
        const std::uint32_t first = fb.first_large, huge = fb.first_huge;
        const auto size = static_cast<std::uint32_t>(fb.prime.size());
        // Indexed by base index; only the bucketed primes' entries are used.
        run1_.resize(size);
        run2_.resize(size);
        std::copy(r1_.begin() + first, r1_.end(), run1_.begin() + first);
        std::copy(r2_.begin() + first, r2_.end(), run2_.begin() + first);
        const std::uint32_t* __restrict prime = fb.prime.data();
        std::uint32_t* __restrict run1 = run1_.data();
        std::uint32_t* __restrict run2 = run2_.data();
        for (std::uint32_t block = 0; block < blocks; ++block) {
            BucketHit* __restrict out = bucket_store_.data() + block * capacity;
            const std::uint32_t hi = (block + 1) * kBlock;
            std::uint32_t i = first;
            for (const auto& [group_end, steps] : st_.bucket_groups) {
                for (; i < group_end; ++i) {
                    const std::uint32_t p = prime[i];
                    const std::uint32_t tag = i << kHitIndexShift;
                    std::uint32_t a = run1[i], b = run2[i];
                    for (std::uint32_t k = 0; k < steps; ++k) {
                        // A parked root (kParked) never hits.
                        const std::uint32_t hit_a = a < hi;
                        *out = tag | (a & (kBlock - 1));
                        out += hit_a;
                        a += p & (0u - hit_a);
                        const std::uint32_t hit_b = b < hi;
                        *out = tag | (b & (kBlock - 1));
                        out += hit_b;
                        b += p & (0u - hit_b);
                    }
                    run1[i] = a;
                    run2[i] = b;
                }
            }
            out = siqs::BucketBlock(st_.path, run1 + huge, run2 + huge, prime + huge, size - huge, huge, hi, out);
            bucket_end_[block] = out;
        }
        bucket_capacity_ = capacity;
    }
    const BucketHit* BucketBegin(std::uint32_t b) const { return bucket_store_.data() + b * bucket_capacity_; }
    const BucketHit* BucketEnd(std::uint32_t b) const { return bucket_end_[b]; }

    // Adds the logs of block b's bucket to its bytes (the bounds held in
    // locals: the byte stores could otherwise alias them).
    void AddBucket(std::uint8_t* __restrict s, std::uint32_t b) const {
        const std::uint8_t* __restrict log = st_.fb.log.data();
        const BucketHit* __restrict h = BucketBegin(b);
        const BucketHit* const stop = BucketEnd(b);
        for (; h != stop; ++h) s[HitOffset(*h)] += log[HitIndex(*h)];
    }

    // Adds the logs of the medium primes to the block at lo. next1_/next2_
    // carry each prime's next positions from block to block. The arrays are
    // held in locals: the byte stores could otherwise alias them and force
    // reloads in the inner loop.
    void SieveMedium(std::uint8_t* __restrict s, std::uint32_t lo) {
        const FactorBase& fb = st_.fb;
        const std::uint32_t* __restrict prime = fb.prime.data();
        const std::uint8_t* __restrict log = fb.log.data();
        std::uint32_t* __restrict next1 = next1_.data();
        std::uint32_t* __restrict next2 = next2_.data();
        const std::uint32_t end = fb.first_large;
        for (std::uint32_t i = fb.first_sieved; i < end; ++i) {
            const std::uint32_t p = prime[i];
            const std::uint8_t lg = log[i];
            std::uint32_t x = next1[i] - lo, y = next2[i] - lo;
            if (x > y) std::swap(x, y);
            // Both roots together while the larger one is inside the block.
            while (y < kBlock) {
                s[x] += lg;
                s[y] += lg;
                x += p;
                y += p;
            }
            if (x < kBlock) s[x] += lg, x += p;
            next1[i] = x + lo;
            next2[i] = y + lo;
        }
    }

    void SievePolynomial(ItemResult& out) {
        const FactorBase& fb = st_.fb;
        FillBuckets();
        next1_.assign(r1_.begin(), r1_.begin() + fb.first_large);
        next2_.assign(r2_.begin(), r2_.begin() + fb.first_large);
        std::uint8_t* s = block_.data();
        for (std::uint32_t b = 0; b < st_.blocks; ++b) {
            const std::uint32_t lo = b * kBlock;
            std::memset(s, st_.init, kBlock);
            SieveMedium(s, lo);
            AddBucket(s, b);
            const std::size_t found = siqs::ScanBytes(st_.path, s, kBlock, offsets_.data());
            out.candidates += found;
            for (std::size_t at = 0; at < found; at += 255) {
                const std::size_t chunk = std::min<std::size_t>(255, found - at);
                auto lists = DivisorsInBlock(b, offsets_.data() + at, chunk);
                for (std::size_t c = 0; c < chunk; ++c) Finish(lo + offsets_[at + c], lists[c], out);
            }
        }
    }

    // The sieved base primes dividing g at the given offsets of block b (at
    // most 255), from the bucket records, resieving (or the check by root,
    // when there are so few candidates that it is cheaper) and the check by
    // root below kResieveFrom.
    std::vector<std::vector<std::uint32_t>> DivisorsInBlock(std::uint32_t b, const std::uint16_t* offs,
                                                           std::size_t count) {
        const FactorBase& fb = st_.fb;
        const std::uint32_t lo = b * kBlock;
        std::vector<std::vector<std::uint32_t>> lists(count);
        for (std::size_t c = 0; c < count; ++c) mark_[offs[c]] = static_cast<std::uint8_t>(c + 1);
        const BucketHit* const first_hit = BucketBegin(b);
        const auto hits = static_cast<std::size_t>(BucketEnd(b) - first_hit);
        if (count <= siqs::kMostMatched) {
            matched_hit_.resize(std::max(matched_hit_.size(), hits));
            matched_candidate_.resize(matched_hit_.size());
            const std::size_t matched = siqs::BucketMatches(st_.path, first_hit, hits, offs, count,
                                                            matched_hit_.data(), matched_candidate_.data());
            for (std::size_t k = 0; k < matched; ++k) lists[matched_candidate_[k]].push_back(HitIndex(matched_hit_[k]));
        } else {
            for (const BucketHit *h = first_hit, *stop = first_hit + hits; h != stop; ++h)
                if (const std::uint8_t m = mark_[HitOffset(*h)]) lists[m - 1].push_back(HitIndex(*h));
        }
        const double check_cost = static_cast<double>(count) * (fb.first_large - fb.first_resieved);
        const bool walk = st_.resieve_mode == 1 || (st_.resieve_mode == 0 && check_cost > st_.resieve_walk);
        const std::uint32_t checked_end = walk ? fb.first_resieved : fb.first_large;
        if (walk) {
            for (std::uint32_t i = fb.first_resieved; i < fb.first_large; ++i) {
                const std::uint32_t p = fb.prime[i];
                // The first position at or after lo of each root.
                const std::uint32_t shift = p - FastMod(lo, fb.magic[i], p);
                for (std::uint32_t r : {r1_[i], r2_[i]}) {
                    std::uint32_t x = r + shift;
                    if (x >= p) x -= p;
                    for (; x < kBlock; x += p)
                        if (mark_[x]) lists[mark_[x] - 1].push_back(i);
                }
            }
        }
        for (std::size_t c = 0; c < count; ++c) {
            const std::uint32_t pos = lo + offs[c];
            for (std::uint32_t i = fb.first_sieved; i < checked_end; ++i) {
                const std::uint32_t r = FastMod(pos, fb.magic[i], fb.prime[i]);
                if (r == r1_[i] || r == r2_[i]) lists[c].push_back(i);
            }
        }
        for (std::size_t c = 0; c < count; ++c) mark_[offs[c]] = 0;
        return lists;
    }

    struct Value {
        Signed y;        // Ax + B
        Nat g;           // |g(x)| = |(Ax + B)^2 - kN| / A
        bool negative;   // g(x) < 0
    };
    Value ValueAt(std::uint32_t pos) const {
        const std::int64_t x = static_cast<std::int64_t>(pos) - st_.m;
        const Signed ax{a_ * Nat(static_cast<std::uint64_t>(x < 0 ? -x : x)), x < 0};
        Value v;
        v.y = Plus(ax, b_);
        const Nat y2 = v.y.mag * v.y.mag;
        v.negative = y2 < st_.kn;
        v.g = (v.negative ? st_.kn - y2 : y2 - st_.kn) / a_;
        return v;
    }

    // Divides g(x) at `pos` by the primes found for it and keeps a full or
    // partial relation.
    void Finish(std::uint32_t pos, const std::vector<std::uint32_t>& divisors, ItemResult& out) const {
        const FactorBase& fb = st_.fb;
        const Value v = ValueAt(pos);
        Cofactor c;
        if (v.g.IsZero() || !c.Load(v.g)) return;
        Relation rel;
        if (v.negative) rel.factors.push_back(0);
        for (std::uint32_t i : q_idx_) rel.factors.push_back(i);
        auto divide_out = [&](std::uint32_t i) {
            while (c.DivideIfDivisible(fb.prime[i])) rel.factors.push_back(i);
        };
        for (std::uint32_t i = 1; i < fb.first_sieved; ++i) divide_out(i);
        for (std::uint32_t i : q_idx_) divide_out(i);
        for (std::uint32_t i : divisors) divide_out(i);
        if (c.size > 1) return;
        const std::uint64_t rest = c.limb[0];
        if (rest == 1) {
            // whole
        } else if (rest < st_.large_bound) {
            rel.large = {static_cast<std::uint32_t>(rest)};
            rel.partial = true;
        } else if (rest < st_.dlp_bound && rest > std::uint64_t{fb.prime.back()} * fb.prime.back() &&
                   !LikelyPrime64(rest)) {
            const std::uint64_t f = SplitCofactor(rest, 1u << 15);
            if (f == 0) return;
            const std::uint64_t lo = std::min(f, rest / f), hi = std::max(f, rest / f);
            if (hi >= st_.large_bound) return;
            rel.large = {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi)};
            rel.partial = true;
        } else {
            return;
        }
        rel.y = v.y.mag % st_.n;
        (rel.partial ? out.partial : out.full).push_back(std::move(rel));
    }

    const Setup& st_;
    bool valid_ = false, b_valid_ = false;
    Nat a_;
    std::vector<std::uint32_t> q_idx_;
    std::vector<Nat> bl_;
    std::vector<int> signs_;
    Signed b_;
    std::vector<bool> in_a_;
    std::vector<std::uint32_t> ainv_, r1_, r2_, delta_, next1_, next2_, run1_, run2_;
    std::vector<std::uint8_t> block_, mark_, matched_candidate_;
    std::vector<std::uint32_t> matched_hit_;
    std::vector<std::uint16_t> offsets_;
    std::vector<BucketHit> bucket_store_;   // blocks x bucket_capacity_
    std::vector<BucketHit*> bucket_end_;
    std::size_t bucket_capacity_ = 0;
};

// ---------------------------------------------------------------------------
// Gathering.
// ---------------------------------------------------------------------------

class Gatherer {
public:
    Gatherer(const Setup& st, std::ostream* save) : st_(st), save_(save) {}

    // Takes one item's relations; an A met before adds nothing. The item is
    // written to the save stream unless it came from there.
    void Absorb(std::uint64_t index, ItemResult& item, SiqsStats& stats, bool resumed) {
        stats.polynomials += item.polynomials;
        stats.candidates += item.candidates;
        const bool new_a = seen_a_.insert(item.a.Limbs()).second;
        if (save_ && !resumed) siqs::WriteItemStart(*save_, index, item.a);
        if (!new_a) {
            // Written all the same, empty: a reader takes the items in
            // order up to the first one missing.
            if (save_ && !resumed) {
                siqs::WriteItemEnd(*save_, index);
                save_->flush();
            }
            return;
        }
        for (Relation& r : item.full) {
            if (!siqs::Holds(r, st_.n, st_.fb.prime)) continue;
            if (save_ && !resumed) siqs::WriteRelation(*save_, r, st_.fb.prime);
            ++stats.full;
            fulls_.push_back(std::move(r));
        }
        for (Relation& r : item.partial) {
            if (!siqs::Holds(r, st_.n, st_.fb.prime)) continue;
            if (save_ && !resumed) siqs::WriteRelation(*save_, r, st_.fb.prime);
            ++stats.partial;
            const auto id = static_cast<std::uint32_t>(partials_.size());
            cycles_.Add(r.large[0], r.large.size() > 1 ? r.large[1] : 1, id);
            partials_.push_back(std::move(r));
        }
        if (save_ && !resumed) {
            siqs::WriteItemEnd(*save_, index);
            save_->flush();
        }
        stats.combined = cycles_.Cycles();
    }

    std::size_t Count() const { return fulls_.size() + cycles_.Cycles(); }
    std::size_t Fulls() const { return fulls_.size(); }
    std::uint64_t FromCycles() const { return cycles_.Cycles(); }

    // The full relations and those the cycles make, each checked, with
    // repeats (the same y) left out.
    std::vector<Relation> Relations() const {
        std::vector<Relation> all = fulls_;
        for (const auto& cycle : cycles_.Build()) {
            std::vector<const Relation*> members;
            for (std::uint32_t id : cycle) members.push_back(&partials_[id]);
            auto r = siqs::Combine(members, st_.n);
            if (r && siqs::Holds(*r, st_.n, st_.fb.prime)) all.push_back(std::move(*r));
        }
        std::set<std::vector<Limb>> seen;
        std::vector<Relation> distinct;
        for (Relation& r : all)
            if (seen.insert(r.y.Limbs()).second) distinct.push_back(std::move(r));
        return distinct;
    }

private:
    const Setup& st_;
    std::ostream* save_;
    std::set<std::vector<Limb>> seen_a_;
    std::vector<Relation> fulls_, partials_;
    siqs::CycleFinder cycles_;
};

// ---------------------------------------------------------------------------
// Square roots.
// ---------------------------------------------------------------------------

std::optional<Nat> TryDependencies(const Setup& st, const std::vector<Relation>& rels, SiqsStats& stats,
                                   int threads) {
    const std::size_t rows = st.fb.prime.size();
    std::vector<std::vector<std::uint32_t>> cols;
    cols.reserve(rels.size());
    for (const Relation& r : rels) cols.push_back(r.factors);
    GF2Stats matrix;
    const auto deps = NullSpaceGF2(cols, static_cast<std::uint32_t>(rows), 64, &matrix, threads);
    stats.matrix_rows = matrix.reduced_rows;
    stats.matrix_columns = matrix.reduced_columns;
    stats.lanczos = matrix.lanczos;
    for (const auto& dep : deps) {
        std::vector<std::uint32_t> exponent(rows, 0);
        Nat x(1), y(1);
        for (std::uint32_t j : dep) {
            const Relation& r = rels[j];
            x = (x * r.y) % st.n;
            for (std::uint32_t i : r.factors) ++exponent[i];
            for (std::uint32_t l : r.large) y = (y * Nat(l)) % st.n;
        }
        bool even = true;
        for (std::size_t i = 0; i < rows; ++i) even = even && exponent[i] % 2 == 0;
        if (!even) continue;  // cannot happen for a true dependency
        for (std::size_t i = 1; i < rows; ++i)
            if (exponent[i] != 0)
                y = (y * PowMod(Nat(st.fb.prime[i]), Nat(exponent[i] / 2), st.n)) % st.n;
        const Nat diff = x >= y ? x - y : y - x;
        const Nat g = Nat::Gcd(diff, st.n);
        if (!g.IsOne() && g != st.n && !g.IsZero()) return g;
    }
    return std::nullopt;
}

std::string WithCommas(std::uint64_t v) {
    const std::string figures = std::to_string(v);
    std::string grouped;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        if (i > 0 && (figures.size() - i) % 3 == 0) grouped += ',';
        grouped += figures[i];
    }
    return grouped;
}

std::string Eta(double seconds) {
    if (seconds < 60) return std::to_string(static_cast<long>(seconds + 0.5)) + " s";
    if (seconds < 5400) return std::to_string(static_cast<long>(seconds / 60 + 0.5)) + " min";
    return std::to_string(static_cast<long>(seconds / 3600 + 0.5)) + " h";
}

// Even numbers, squares and numbers of at most 40 bits, which the sieve
// does not take: a factor, or nothing when there is none to find here.
std::optional<Nat> SmallCases(const Nat& n) {
    if (n.IsEven()) return n == Nat(2) ? std::nullopt : std::optional<Nat>(Nat(2));
    Nat root;
    if (Nat::IsSquare(n, &root)) return root;
    if (n.BitLength() > 40) return std::nullopt;
    const std::uint64_t v = n.Low64();
    for (std::uint64_t d = 3; d * d <= v; d += 2)
        if (v % d == 0) return Nat(d);
    return std::nullopt;
}

// The sieve takes numbers up to this many bits (g(x) must fit a Cofactor).
constexpr std::size_t kLargestBits = 400;

// The pool's threads numbered 0, 1, ... in the order of their first item
// of a run (the pool is the run's own, so each thread's number holds for it).
int WorkerSlot(std::atomic<int>& seen) {
    thread_local const std::atomic<int>* counter = nullptr;
    thread_local int slot = 0;
    if (counter != &seen) {
        counter = &seen;
        slot = seen++;
    }
    return slot;
}

// The item's relations from a runner's slot (a negative slot is one of the
// threads here); false when it must be sieved here.
bool SievedElsewhere(SieveItemRunner& runner, int slot, const Nat& n, const SiqsRun& run, std::uint64_t index,
                     const siqs::RelationParser& parser, const std::atomic<bool>& stop, ItemResult& result) {
    if (slot < 0) return false;
    std::string text;
    if (!runner.Run(slot, SieveItem{n, run.seed, index, run.resieve_mode}, text, stop)) return false;
    std::istringstream lines(text);
    std::string line;
    ItemResult item;
    if (!(lines >> item.polynomials >> item.candidates) || !std::getline(lines, line)) return false;
    bool ended = false;
    while (std::getline(lines, line)) {
        if (line.rfind("A ", 0) == 0) {
            const std::size_t space = line.find(' ', 2);
            if (space == std::string::npos || std::stoull(line.substr(2, space - 2)) != index) return false;
            std::optional<Nat> a = Nat::FromDecimal(line.substr(space + 1));
            if (!a) return false;
            item.a = std::move(*a);
        } else if (line == "E " + std::to_string(index)) {
            ended = true;
        } else {
            std::optional<siqs::Relation> r = parser.Parse(line);
            if (!r) return false;
            (r->partial ? item.partial : item.full).push_back(std::move(*r));
        }
    }
    if (!ended || item.a.IsZero()) return false;
    result = std::move(item);
    return true;
}

}  // namespace

std::string SiqsItemText(const SieveItem& item, const std::atomic<bool>& stop) {
    // The last number's setup is kept: a serving process sieves many items
    // of one number in a row.
    static std::mutex mutex;
    static std::shared_ptr<const Setup> last;
    static std::uint64_t last_seed_for_items = 0;
    std::shared_ptr<const Setup> st;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!last || last->n != item.n || last_seed_for_items != item.seed || last->resieve_mode != item.resieve_mode) {
            if (item.n.BitLength() <= 40 || item.n.IsEven() || item.n.BitLength() > kLargestBits) return {};
            auto made = std::make_shared<Setup>(MakeSetup(item.n, item.seed));
            made->resieve_mode = item.resieve_mode;
            last = std::move(made);
            last_seed_for_items = item.seed;
        }
        st = last;
    }
    if (st->fb.divides_n) return {};
    PolynomialFamily family(*st, item.index);
    ItemResult result;
    result.a = family.A();
    family.SieveAll(result, stop);
    std::ostringstream text;
    text << result.polynomials << ' ' << result.candidates << '\n';
    siqs::WriteItemStart(text, item.index, result.a);
    for (const Relation& r : result.full) siqs::WriteRelation(text, r, st->fb.prime);
    for (const Relation& r : result.partial) siqs::WriteRelation(text, r, st->fb.prime);
    siqs::WriteItemEnd(text, item.index);
    return text.str();
}

std::string SiqsProgressLine(std::uint64_t have, std::uint64_t wanted, std::uint64_t fulls,
                             std::uint64_t from_cycles, double eta_seconds) {
    std::string line = "SIQS: " + WithCommas(have) + " of " + WithCommas(wanted) + " relations (fulls " +
                       WithCommas(fulls) + ", from cycles " + WithCommas(from_cycles) + "), " +
                       std::to_string(wanted ? std::min<std::uint64_t>(100, 100 * have / wanted) : 0) + " %";
    if (eta_seconds >= 0) line += ", ETA " + Eta(eta_seconds);
    return line;
}

std::optional<Nat> SiqsFactor(const Nat& n, int threads, Poll& poll, std::uint64_t seed,
                              SiqsStats* stats_out) {
    SiqsRun run;
    run.seed = seed;
    run.stats = stats_out;
    return SiqsFactor(n, threads, poll, run);
}

std::optional<Nat> SiqsFactor(const Nat& n, int threads, Poll& poll, const SiqsRun& run) {
    SiqsStats stats;
    if (auto small = SmallCases(n)) return small;
    if (n.BitLength() <= 40 || n.IsEven() || n.BitLength() > kLargestBits) return std::nullopt;
    const auto started = Clock::now();
    Setup st = MakeSetup(n, run.seed);
    if (st.fb.divides_n) return Nat(*st.fb.divides_n);
    st.resieve_mode = run.resieve_mode;
    stats.factor_base = static_cast<std::uint32_t>(st.fb.prime.size());
    stats.multiplier = st.k;
    stats.large_bound = st.large_bound;
    stats.dlp_bound = st.dlp_bound;
    stats.blocks = st.blocks;

    const siqs::FileHeader header{n, st.k, run.seed, stats.factor_base};
    Gatherer gatherer(st, run.save);
    std::uint64_t next_item = 0;   // the first item not yet absorbed
    if (run.resume) {
        siqs::ReadResult saved = siqs::ReadRelations(*run.resume, header, st.fb.prime);
        stats.resume_rejected = saved.rejected;
        for (siqs::SavedItem& s : saved.items) {
            ItemResult item;
            item.a = std::move(s.a);
            item.full = std::move(s.full);
            item.partial = std::move(s.partial);
            gatherer.Absorb(next_item++, item, stats, true);
        }
        stats.resumed_items = next_item;
        if (!saved.header_matches && run.save) siqs::WriteHeader(*run.save, header);
    } else if (run.save) {
        siqs::WriteHeader(*run.save, header);
    }

    // Items sieved elsewhere (distribute.h): one more thread per slot, which
    // hands its items out; what comes back joins the others in order.
    const int local_threads = ThreadPool::ThreadsFor(threads);
    const int slots = run.items != nullptr ? std::max(run.items->Slots(), 0) : 0;
    ThreadPool pool(local_threads + slots);
    std::atomic<int> threads_seen{0};
    const siqs::RelationParser parser(st.fb.prime);
    std::mutex mutex;
    std::map<std::uint64_t, ItemResult> done;
    std::size_t wanted = st.fb.prime.size() + 64;
    const std::uint64_t kMaxItems = std::uint64_t{1} << 40;
    const double resumed_count = static_cast<double>(gatherer.Count());

    auto finish = [&](std::optional<Nat> result) {
        if (run.stats) *run.stats = stats;
        return result;
    };
    for (int round = 0; round < 6; ++round) {
        const std::uint64_t base = next_item;
        std::uint64_t cutoff = kMaxItems;
        // Takes finished items in order; returns true once enough are in.
        auto absorb_ready = [&]() {
            std::lock_guard<std::mutex> lock(mutex);
            if (gatherer.Count() >= wanted) {
                cutoff = next_item;
                return true;
            }
            while (next_item < cutoff) {
                auto it = done.find(next_item);
                if (it == done.end()) break;
                gatherer.Absorb(next_item, it->second, stats, false);
                done.erase(it);
                ++next_item;
                if (gatherer.Count() >= wanted) {
                    cutoff = next_item;
                    return true;
                }
            }
            return false;
        };
        auto work = [&](std::uint64_t i) {
            const std::uint64_t index = base + i;
            ItemResult result;
            if (!(slots > 0 && SievedElsewhere(*run.items, WorkerSlot(threads_seen) - local_threads, n, run, index,
                                               parser, pool.StopFlag(), result))) {
                PolynomialFamily family(st, index);
                result.a = family.A();
                family.SieveAll(result, pool.StopFlag());
            }
            std::lock_guard<std::mutex> lock(mutex);
            done.emplace(index, std::move(result));
        };
        auto tick = [&]() {
            if (poll.Check()) return true;
            if (absorb_ready()) pool.Cutoff(cutoff - base);
            if (poll.ProgressWanted()) {
                const double have = static_cast<double>(gatherer.Count());
                const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
                const double gained = have - resumed_count;
                const double eta = gained > 0 ? elapsed * (static_cast<double>(wanted) - have) / gained : -1;
                poll.Progress(SiqsProgressLine(gatherer.Count(), wanted, gatherer.Fulls(),
                                               gatherer.FromCycles(), eta));
            }
            return false;
        };
        const bool enough_before = absorb_ready();
        if (!enough_before) {
            if (!pool.Run(kMaxItems - base, work, tick)) return finish(std::nullopt);
            absorb_ready();
        }
        done.clear();
        stats.sieve_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (gatherer.Count() < wanted) return finish(std::nullopt);

        const auto algebra_start = Clock::now();
        const std::vector<Relation> relations = gatherer.Relations();
        std::optional<Nat> factor = TryDependencies(st, relations, stats, pool.Threads());
        stats.algebra_seconds += std::chrono::duration<double>(Clock::now() - algebra_start).count();
        if (factor) return finish(factor);
        wanted += 64;
    }
    return finish(std::nullopt);
}

SiqsProbeResult SiqsProbe(const Nat& n, std::uint64_t seed, std::uint64_t item,
                          const std::vector<std::uint32_t>& positions, int resieve_mode) {
    SiqsProbeResult out;
    Setup st = MakeSetup(n, seed);
    if (st.fb.divides_n) return out;
    st.resieve_mode = resieve_mode;
    PolynomialFamily family(st, item);
    if (!family.Valid()) return out;
    out.divisors = family.Probe(positions);
    out.a = family.A();
    out.b = family.B().mag;
    out.b_negative = family.B().negative;
    out.k = st.k;
    out.m = st.m;
    out.interval = 2 * st.m;
    out.primes = st.fb.prime;
    return out;
}

}  // namespace modern
