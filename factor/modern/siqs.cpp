// The self-initialising quadratic sieve; the account of the method is in
// siqs.h. This file holds, in order: the small-number helpers, the parameter
// table, the choice of multiplier and the factor base, the polynomials of one
// A, the sieve and the division of its candidates, the gathering of the
// relations (partials paired by their large prime), and the square roots.
#include "factor/modern/siqs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "factor/modern/bpsw.h"
#include "factor/modern/gf2.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/threadpool.h"

namespace modern {
namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Small numbers.
// ---------------------------------------------------------------------------

std::vector<std::uint32_t> PrimesBelow(std::uint32_t limit) {
    std::vector<bool> composite(limit, false);
    std::vector<std::uint32_t> primes;
    for (std::uint32_t i = 2; i < limit; ++i) {
        if (composite[i]) continue;
        primes.push_back(i);
        for (std::uint64_t j = std::uint64_t{i} * i; j < limit; j += i) composite[j] = true;
    }
    return primes;
}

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

// ---------------------------------------------------------------------------
// Parameters by the size of kN.
// ---------------------------------------------------------------------------

struct Params {
    int digits;              // up to this many decimal digits of kN
    std::uint32_t fb_size;   // primes in the factor base
    std::uint32_t half;      // half the sieve interval, in 16 KiB units
    std::uint32_t lp_mult;   // large-prime bound as a multiple of the largest base prime
    double slack;            // bits below log |g| - log(large bound) that still count
};

// Measured on balanced semiprimes, one thread: at the smallest sizes partial
// relations cost more to divide than they bring; from 50 digits on, a
// generous large prime and a low threshold pay.
constexpr Params kParams[] = {
    {30, 200, 1, 40, 2},      {35, 300, 1, 40, 2},      {40, 500, 1, 100, 6},
    {45, 700, 1, 100, 6},     {50, 1600, 1, 300, 9},    {55, 2600, 4, 300, 9},
    {60, 4200, 6, 300, 9},    {65, 5000, 6, 300, 9},    {70, 7000, 6, 300, 9},
    {75, 10000, 6, 300, 9},   {80, 14000, 6, 300, 9},   {85, 18000, 6, 300, 9},
    {90, 22000, 6, 300, 9},   {95, 26000, 6, 300, 9},   {105, 30000, 6, 300, 9},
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
    std::optional<std::uint32_t> divides_n;  // a base prime that divides N itself
};

// Primes below this are divided out of the candidates but not sieved: they
// cost the most sieve work and bring the fewest bits.
constexpr std::uint32_t kSmallestSieved = 40;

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
    fb.first_sieved = fb.first_odd;
    while (fb.first_sieved < fb.prime.size() && fb.prime[fb.first_sieved] < kSmallestSieved) ++fb.first_sieved;
    return fb;
}

// ---------------------------------------------------------------------------
// Relations.
// ---------------------------------------------------------------------------

// y^2 = (-1)^... * product of prime[factors] * large^2 (mod N): factors lists
// base indices with multiplicity (0 for the sign), large is 1 or the prime
// that occurs squared (a pair of partials), or for a partial the prime that
// occurs once.
struct Relation {
    Nat y;
    std::vector<std::uint32_t> factors;
    std::uint32_t large = 1;
};

struct ItemResult {
    Nat a;
    std::vector<Relation> full, partial;
    std::uint64_t polynomials = 0;
};

struct Setup {
    Nat n, kn;
    std::uint32_t k = 1;
    Params params{};
    FactorBase fb;
    std::uint32_t m = 0;           // the interval is [-m, m)
    std::uint32_t large_bound = 0;
    std::uint8_t init = 0;         // starting byte: a byte reaching 128 is a candidate
    double log_scale = 1;
    Nat a_target;
    std::uint32_t s = 0;           // primes in A
    std::uint32_t a_low = 0, a_high = 0;  // the window of base indices A's primes come from
    std::uint64_t seed = 1;
};

// ---------------------------------------------------------------------------
// One A and its polynomials.
// ---------------------------------------------------------------------------

class PolynomialFamily {
public:
    PolynomialFamily(const Setup& setup, std::uint64_t index) : st_(setup) { ChooseA(index); }

    bool Valid() const { return valid_; }
    const Nat& A() const { return a_; }

    // Sieves every B of this A and divides out the candidates.
    void SieveAll(ItemResult& out, const std::atomic<bool>& stop) {
        if (!valid_) return;
        InitFirstB();
        std::vector<std::uint8_t> sieve(2 * st_.m);
        const std::uint32_t count = 1u << (st_.s - 1);
        for (std::uint32_t j = 0; j < count; ++j) {
            if (j > 0) NextB(j);
            if (!b_valid_) continue;
            SieveOne(sieve);
            ScanCandidates(sieve, out);
            ++out.polynomials;
            if (stop.load(std::memory_order_relaxed)) return;
        }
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
            ainv_[i] = InverseMod(static_cast<std::uint32_t>(a_.ModLimb(p)), p);
            for (std::uint32_t l = 0; l < s; ++l)
                delta_[l * size + i] = static_cast<std::uint32_t>(
                    MulMod64(2 * bl_[l].ModLimb(p) % p, ainv_[i], p));
        }
        SetRootsFromB();
    }

    // Roots of g mod p from the current B: x = (+-t - B)/A, moved by m so that
    // sieve position i stands for x = i - m.
    void SetRootsFromB() {
        const FactorBase& fb = st_.fb;
        b_valid_ = CheckB();
        for (std::size_t i = fb.first_sieved; i < fb.prime.size(); ++i) {
            if (in_a_[i]) continue;
            const std::uint32_t p = fb.prime[i];
            std::uint64_t bmod = b_.mag.ModLimb(p);
            if (b_.negative) bmod = (p - bmod) % p;
            const std::uint64_t t = fb.root[i], mm = st_.m % p;
            const std::uint64_t x1 = MulMod64((t + p - bmod) % p, ainv_[i], p);
            const std::uint64_t x2 = MulMod64((2 * p - t - bmod) % p, ainv_[i], p);
            r1_[i] = static_cast<std::uint32_t>((x1 + mm) % p);
            r2_[i] = static_cast<std::uint32_t>((x2 + mm) % p);
        }
    }

    // B^2 = kN (mod A), the condition for g to have integer coefficients.
    bool CheckB() const {
        return (b_.mag * b_.mag) % a_ == st_.kn % a_;
    }

    // The j-th Gray-code step flips the sign of the term of its lowest set bit.
    void NextB(std::uint32_t j) {
        const FactorBase& fb = st_.fb;
        const std::uint32_t l = static_cast<std::uint32_t>(__builtin_ctz(j));
        const std::size_t size = fb.prime.size();
        const Signed twice{bl_[l] + bl_[l], signs_[l] > 0};
        b_ = Plus(b_, twice);   // +1 -> -1 subtracts 2 B_l; -1 -> +1 adds it
        const bool to_minus = signs_[l] > 0;
        signs_[l] = -signs_[l];
        b_valid_ = true;
        for (std::size_t i = fb.first_sieved; i < size; ++i) {
            if (in_a_[i]) continue;
            const std::uint32_t p = fb.prime[i], d = delta_[l * size + i];
            // Subtracting 2 B_l from B raises the roots (+-t - B)/A by 2 B_l / A.
            if (to_minus) {
                r1_[i] = r1_[i] + d >= p ? r1_[i] + d - p : r1_[i] + d;
                r2_[i] = r2_[i] + d >= p ? r2_[i] + d - p : r2_[i] + d;
            } else {
                r1_[i] = r1_[i] >= d ? r1_[i] - d : r1_[i] + p - d;
                r2_[i] = r2_[i] >= d ? r2_[i] - d : r2_[i] + p - d;
            }
        }
    }

    // Adds the scaled logs at both roots of every sieved prime. The primes
    // below the block size go one 32 KiB block at a time, so that the bytes
    // being added to stay in the first-level cache (next1_/next2_ carry each
    // prime's next positions from block to block); the larger ones hit a block
    // at most once and go over the whole interval in one pass.
    void SieveOne(std::vector<std::uint8_t>& sieve) {
        const FactorBase& fb = st_.fb;
        std::memset(sieve.data(), st_.init, sieve.size());
        const auto len = static_cast<std::uint32_t>(sieve.size());
        const std::size_t size = fb.prime.size();
        std::uint8_t* s = sieve.data();
        constexpr std::uint32_t kBlock = 32768;
        std::size_t medium_end = fb.first_sieved;
        while (medium_end < size && fb.prime[medium_end] < kBlock) ++medium_end;
        next1_.assign(r1_.begin(), r1_.begin() + static_cast<std::ptrdiff_t>(medium_end));
        next2_.assign(r2_.begin(), r2_.begin() + static_cast<std::ptrdiff_t>(medium_end));
        for (std::uint32_t lo = 0; lo < len; lo += kBlock) {
            const std::uint32_t hi = std::min(len, lo + kBlock);
            for (std::size_t i = fb.first_sieved; i < medium_end; ++i) {
                if (in_a_[i]) continue;
                const std::uint32_t p = fb.prime[i];
                const std::uint8_t lg = fb.log[i];
                std::uint32_t a = next1_[i], b = next2_[i];
                while (a < hi) s[a] += lg, a += p;
                while (b < hi) s[b] += lg, b += p;
                next1_[i] = a;
                next2_[i] = b;
            }
        }
        for (std::size_t i = medium_end; i < size; ++i) {
            if (in_a_[i]) continue;
            const std::uint32_t p = fb.prime[i];
            const std::uint8_t lg = fb.log[i];
            for (std::uint32_t a = r1_[i]; a < len; a += p) s[a] += lg;
            for (std::uint32_t b = r2_[i]; b < len; b += p) s[b] += lg;
        }
    }

    void ScanCandidates(const std::vector<std::uint8_t>& sieve, ItemResult& out) const {
        const std::size_t len = sieve.size();
        for (std::size_t w = 0; w < len; w += 8) {
            std::uint64_t word;
            std::memcpy(&word, sieve.data() + w, 8);
            if ((word & 0x8080808080808080ull) == 0) continue;
            for (std::size_t i = w; i < w + 8; ++i)
                if (sieve[i] & 0x80) DivideCandidate(static_cast<std::uint32_t>(i), out);
        }
    }

    // Divides g(x) at position `pos` over the factor base; keeps a full or
    // partial relation.
    void DivideCandidate(std::uint32_t pos, ItemResult& out) const {
        const FactorBase& fb = st_.fb;
        const std::int64_t x = static_cast<std::int64_t>(pos) - st_.m;
        const Signed ax{a_ * Nat(static_cast<std::uint64_t>(x < 0 ? -x : x)), x < 0};
        const Signed y = Plus(ax, b_);
        const Nat y2 = y.mag * y.mag;
        const bool negative = y2 < st_.kn;
        Nat q = negative ? st_.kn - y2 : y2 - st_.kn;
        Nat g, rem;
        Nat::DivMod(q, a_, g, rem);
        if (!rem.IsZero() || g.IsZero()) return;

        Relation rel;
        if (negative) rel.factors.push_back(0);
        for (std::uint32_t i : q_idx_) rel.factors.push_back(i);
        auto divide_out = [&](std::uint32_t i) {
            const std::uint32_t p = fb.prime[i];
            Nat quotient;
            while (Nat::DivModLimb(g, p, quotient) == 0) {
                g = quotient;
                rel.factors.push_back(i);
            }
        };
        for (std::uint32_t i = 1; i < fb.first_sieved; ++i) divide_out(i);
        for (std::uint32_t i : q_idx_) divide_out(i);
        for (std::size_t i = fb.first_sieved; i < fb.prime.size(); ++i) {
            if (in_a_[i]) continue;
            const std::uint32_t p = fb.prime[i], r = FastMod(pos, fb.magic[i], p);
            if (r == r1_[i] || r == r2_[i]) divide_out(static_cast<std::uint32_t>(i));
        }
        rel.y = y.mag % st_.n;
        if (g.IsOne()) {
            out.full.push_back(std::move(rel));
        } else if (g.FitsU64() && g.Low64() < st_.large_bound) {
            rel.large = static_cast<std::uint32_t>(g.Low64());
            out.partial.push_back(std::move(rel));
        }
    }

    const Setup& st_;
    bool valid_ = false, b_valid_ = false;
    Nat a_;
    std::vector<std::uint32_t> q_idx_;
    std::vector<Nat> bl_;
    std::vector<int> signs_;
    Signed b_;
    std::vector<bool> in_a_;
    std::vector<std::uint32_t> ainv_, r1_, r2_, delta_, next1_, next2_;
};

// ---------------------------------------------------------------------------
// Set-up for one N.
// ---------------------------------------------------------------------------

Setup MakeSetup(const Nat& n, std::uint64_t seed) {
    Setup st;
    st.n = n;
    st.seed = seed;
    std::vector<std::uint32_t> primes = PrimesBelow(4000);
    st.k = ChooseMultiplier(n, primes);
    st.kn = n * Nat(st.k);
    st.params = ParamsFor(DecimalDigits(st.kn));
    // About half the primes qualify, so x / (2 ln x) of them lie below x.
    for (std::uint32_t limit = st.params.fb_size * 30 + 1000;; limit *= 2) {
        primes = PrimesBelow(limit);
        st.fb = BuildFactorBase(n, st.k, st.kn, st.params.fb_size, primes);
        if (st.fb.divides_n || st.fb.prime.size() >= st.params.fb_size) break;
    }
    if (st.fb.divides_n) return st;
    st.m = st.params.half * 16384;
    const std::uint32_t pmax = st.fb.prime.back();
    const std::uint64_t bound = std::min<std::uint64_t>(std::uint64_t{pmax} * st.params.lp_mult,
                                                        std::uint64_t{pmax} * pmax - 1);
    st.large_bound = static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 0xFFFFFFFFu));

    // |g(x)| is at most about m sqrt(kN/2); a candidate may keep a large prime
    // and the unsieved small primes' share.
    const double kn_bits = static_cast<double>(st.kn.BitLength());
    const double target_bits = std::log2(static_cast<double>(st.m)) + kn_bits / 2 - 0.5;
    const double slack = std::log2(static_cast<double>(st.large_bound)) + st.params.slack;
    st.log_scale = std::min(1.0, 100.0 / target_bits);
    const double threshold = (target_bits - slack) * st.log_scale;
    st.init = static_cast<std::uint8_t>(std::clamp(128.0 - threshold, 0.0, 127.0));
    st.fb.log.resize(st.fb.prime.size());
    st.fb.magic.resize(st.fb.prime.size());
    for (std::size_t i = 0; i < st.fb.prime.size(); ++i) st.fb.magic[i] = ~std::uint64_t{0} / st.fb.prime[i] + 1;
    for (std::size_t i = 0; i < st.fb.prime.size(); ++i)
        st.fb.log[i] = static_cast<std::uint8_t>(
            std::lround(std::log2(std::max<double>(st.fb.prime[i], 1)) * st.log_scale));

    // A near sqrt(2kN)/m from s primes of a window of the base.
    st.a_target = Nat::Isqrt(st.kn + st.kn) / Nat(st.m);
    const double a_bits = static_cast<double>(st.a_target.BitLength());
    const std::uint32_t size = static_cast<std::uint32_t>(st.fb.prime.size());
    const double top = std::log2(static_cast<double>(st.fb.prime[size * 9 / 10]));
    st.s = 2;
    while (st.s < 20 && a_bits / st.s > top) ++st.s;
    const double q_bits = a_bits / st.s;
    std::uint32_t centre = st.fb.first_sieved;
    while (centre + 1 < size && std::log2(static_cast<double>(st.fb.prime[centre])) < q_bits) ++centre;
    const std::uint32_t half = std::max<std::uint32_t>(st.s * 3, 20);
    st.a_low = std::max(st.fb.first_sieved, centre > half ? centre - half : 0);
    st.a_high = std::min(size - 2, centre + half);
    if (st.a_high < st.a_low + st.s) st.a_low = st.fb.first_sieved;
    return st;
}

// ---------------------------------------------------------------------------
// Gathering.
// ---------------------------------------------------------------------------

class Gatherer {
public:
    explicit Gatherer(const Setup& st) : st_(st) {}

    // Takes one item's relations; an A met before adds nothing.
    void Absorb(ItemResult& item, SiqsStats& stats) {
        stats.polynomials += item.polynomials;
        if (!seen_a_.insert(item.a.Limbs()).second) return;
        for (Relation& r : item.full) {
            if (!Verify(r)) continue;
            ++stats.full;
            relations_.push_back(std::move(r));
        }
        for (Relation& r : item.partial) {
            if (!Verify(r)) continue;
            ++stats.partial;
            auto it = partials_.find(r.large);
            if (it == partials_.end()) {
                partials_.emplace(r.large, std::move(r));
                continue;
            }
            Relation both;
            both.y = (it->second.y * r.y) % st_.n;
            both.factors = it->second.factors;
            both.factors.insert(both.factors.end(), r.factors.begin(), r.factors.end());
            both.large = r.large;
            ++stats.combined;
            relations_.push_back(std::move(both));
        }
    }

    std::size_t Count() const { return relations_.size(); }
    const std::vector<Relation>& Relations() const { return relations_; }

private:
    // y^2 = (-1)^e * product (mod N), the large prime once for a partial.
    bool Verify(const Relation& r) const {
        Nat product(1);
        bool negative = false;
        for (std::uint32_t i : r.factors) {
            if (i == 0) negative = !negative;
            else product = (product * Nat(st_.fb.prime[i])) % st_.n;
        }
        product = (product * Nat(r.large)) % st_.n;
        if (negative && !product.IsZero()) product = st_.n - product;
        return (r.y * r.y) % st_.n == product;
    }

    const Setup& st_;
    std::set<std::vector<Limb>> seen_a_;
    std::map<std::uint32_t, Relation> partials_;
    std::vector<Relation> relations_;
};

// ---------------------------------------------------------------------------
// Square roots.
// ---------------------------------------------------------------------------

std::optional<Nat> TryDependencies(const Setup& st, const std::vector<Relation>& rels) {
    const std::size_t rows = st.fb.prime.size();
    std::vector<std::vector<std::uint32_t>> cols;
    cols.reserve(rels.size());
    for (const Relation& r : rels) cols.push_back(r.factors);
    const auto deps = NullSpaceGF2(cols, static_cast<std::uint32_t>(rows), 64);
    for (const auto& dep : deps) {
        std::vector<std::uint32_t> exponent(rows, 0);
        Nat x(1), y(1);
        for (std::uint32_t j : dep) {
            const Relation& r = rels[j];
            x = (x * r.y) % st.n;
            for (std::uint32_t i : r.factors) ++exponent[i];
            if (r.large != 1) y = (y * Nat(r.large)) % st.n;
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

}  // namespace

std::optional<Nat> SiqsFactor(const Nat& n, int threads, Poll& poll, std::uint64_t seed,
                              SiqsStats* stats_out) {
    SiqsStats stats;
    if (auto small = SmallCases(n)) return small;
    if (n.BitLength() <= 40 || n.IsEven()) return std::nullopt;
    const auto started = Clock::now();
    const Setup st = MakeSetup(n, seed);
    if (st.fb.divides_n) return Nat(*st.fb.divides_n);
    stats.factor_base = static_cast<std::uint32_t>(st.fb.prime.size());
    stats.multiplier = st.k;

    ThreadPool pool(ThreadPool::ThreadsFor(threads));
    Gatherer gatherer(st);
    std::mutex mutex;
    std::map<std::uint64_t, ItemResult> done;
    std::uint64_t next_item = 0;   // the first item not yet absorbed
    std::size_t wanted = st.fb.prime.size() + 64;
    const std::uint64_t kMaxItems = std::uint64_t{1} << 40;

    for (int round = 0; round < 6; ++round) {
        const std::uint64_t base = next_item;
        std::uint64_t cutoff = kMaxItems;
        // Takes finished items in order; returns true once enough are in.
        auto absorb_ready = [&]() {
            std::lock_guard<std::mutex> lock(mutex);
            while (next_item < cutoff) {
                auto it = done.find(next_item);
                if (it == done.end()) break;
                gatherer.Absorb(it->second, stats);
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
            PolynomialFamily family(st, index);
            ItemResult result;
            result.a = family.A();
            family.SieveAll(result, pool.StopFlag());
            std::lock_guard<std::mutex> lock(mutex);
            done.emplace(index, std::move(result));
        };
        auto tick = [&]() {
            if (poll.Check()) return true;
            if (absorb_ready()) pool.Cutoff(cutoff - base);
            if (poll.ProgressWanted()) {
                const std::size_t have = gatherer.Count();
                poll.Progress("SIQS: " + WithCommas(have) + " of " + WithCommas(wanted) +
                              " relations, " + std::to_string(100 * have / wanted) + " %");
            }
            return false;
        };
        if (!pool.Run(kMaxItems - base, work, tick)) return std::nullopt;
        absorb_ready();
        done.clear();
        stats.sieve_seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (gatherer.Count() < wanted) return std::nullopt;

        const auto algebra_start = Clock::now();
        std::optional<Nat> factor = TryDependencies(st, gatherer.Relations());
        stats.algebra_seconds += std::chrono::duration<double>(Clock::now() - algebra_start).count();
        if (factor) {
            if (stats_out) *stats_out = stats;
            return factor;
        }
        wanted += 64;
    }
    if (stats_out) *stats_out = stats;
    return std::nullopt;
}

}  // namespace modern
