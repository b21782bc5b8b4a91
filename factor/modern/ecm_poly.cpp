// Polynomials modulo N by transforms over word-size primes (see ecm_poly.h
// for the scheme).
#include "factor/modern/ecm_poly.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "factor/modern/bpsw.h"

namespace modern {

// ---------------------------------------------------------------------------
// Arithmetic modulo one transform prime
// ---------------------------------------------------------------------------

namespace {

constexpr int kMaxLogLength = 26;   // p = c 2^26 + 1: transforms up to 2^26 points

// a b / 2^64 mod p, for a < 2^64, b < p < 2^62: the Montgomery product.
inline std::uint64_t MontMul(std::uint64_t a, std::uint64_t b, std::uint64_t p, std::uint64_t neg_inverse) {
    const DLimb t = static_cast<DLimb>(a) * b;
    const std::uint64_t m = static_cast<std::uint64_t>(t) * neg_inverse;
    const std::uint64_t r = static_cast<std::uint64_t>((t + static_cast<DLimb>(m) * p) >> 64);
    return r >= p ? r - p : r;
}

std::uint64_t PowModP(std::uint64_t b, std::uint64_t e, std::uint64_t p) {
    std::uint64_t r = 1;
    b %= p;
    for (; e != 0; e >>= 1) {
        if (e & 1) r = static_cast<std::uint64_t>(static_cast<DLimb>(r) * b % p);
        b = static_cast<std::uint64_t>(static_cast<DLimb>(b) * b % p);
    }
    return r;
}

struct TransformPrime {
    std::uint64_t p;
    std::uint64_t neg_inverse;   // -1/p mod 2^64
    std::uint64_t r_mod_p;       // 2^64 mod p
    std::uint64_t generator;     // a quadratic non-residue: g^((p-1)/2^26) has order 2^26
};

// The primes c 2^26 + 1 below 2^62 from the top down, `count` of them
// (made once; later calls extend the list).
std::vector<TransformPrime> TransformPrimes(std::size_t count) {
    static std::mutex mutex;
    static std::vector<TransformPrime> primes;
    std::lock_guard<std::mutex> lock(mutex);
    std::uint64_t c = primes.empty() ? ((std::uint64_t{1} << 62) - 1) >> kMaxLogLength
                                     : (primes.back().p >> kMaxLogLength) - 1;
    while (primes.size() < count) {
        const std::uint64_t p = (c << kMaxLogLength) + 1;
        --c;
        if (!IsPrime64(p)) continue;
        TransformPrime t{};
        t.p = p;
        std::uint64_t x = p;   // correct to 3 bits; each step doubles
        for (int i = 0; i < 6; ++i) x *= 2 - p * x;
        t.neg_inverse = ~x + 1;
        t.r_mod_p = static_cast<std::uint64_t>((DLimb{1} << 64) % p);
        for (std::uint64_t g = 3;; ++g) {
            if (PowModP(g, (p - 1) / 2, p) == p - 1) {
                t.generator = g;
                break;
            }
        }
        primes.push_back(t);
    }
    return {primes.begin(), primes.begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace

// The primes of a ring and their twiddles for transforms of up to `length`
// points, by levels: for each half-length h = 1, 2, 4, .., length/2 the
// entries [h, 2h) hold w_(2h)^j for j < h (w_(2h) of order 2h), each with
// its Shoup quotient floor(w 2^64 / p); the inverse table the same with
// w^(-1).
struct NttTables {
    std::vector<TransformPrime> primes;
    std::size_t length = 0;
    struct Twiddles {
        std::vector<std::uint64_t> w, quotient;
    };
    std::vector<Twiddles> forward, inverse;
};

namespace {

// x w mod p in [0, 2p) for any x < 2^64, w < p, quotient = floor(w 2^64 / p)
// (Shoup's product: the estimate of x w / p is low by at most one).
inline std::uint64_t MulShoup(std::uint64_t x, std::uint64_t w, std::uint64_t quotient, std::uint64_t p) {
    const std::uint64_t q = static_cast<std::uint64_t>((static_cast<DLimb>(x) * quotient) >> 64);
    return x * w - q * p;
}
inline std::uint64_t ShoupQuotient(std::uint64_t w, std::uint64_t p) {
    return static_cast<std::uint64_t>((static_cast<DLimb>(w) << 64) / p);
}

NttTables::Twiddles LevelTwiddles(std::uint64_t root, std::size_t length, std::uint64_t p) {
    // root has order `length`; level h uses root^(length / 2h).
    NttTables::Twiddles t;
    t.w.assign(length, 0);
    t.quotient.assign(length, 0);
    for (std::size_t h = 1; h < length; h *= 2) {
        const std::uint64_t step = PowModP(root, length / (2 * h), p);
        std::uint64_t x = 1;
        for (std::size_t j = 0; j < h; ++j) {
            t.w[h + j] = x;
            t.quotient[h + j] = ShoupQuotient(x, p);
            x = static_cast<std::uint64_t>(static_cast<DLimb>(x) * step % p);
        }
    }
    return t;
}

std::shared_ptr<const NttTables> MakeTables(std::size_t count, std::size_t length) {
    auto tables = std::make_shared<NttTables>();
    tables->primes = TransformPrimes(count);
    tables->length = length;
    for (const TransformPrime& t : tables->primes) {
        const std::uint64_t p = t.p;
        const std::uint64_t w = PowModP(t.generator, (p - 1) / length, p);
        tables->forward.push_back(LevelTwiddles(w, length, p));
        tables->inverse.push_back(LevelTwiddles(PowModP(w, p - 2, p), length, p));
    }
    return tables;
}

// Tables shared by the rings of every thread, by (primes, length).
std::shared_ptr<const NttTables> TablesFor(std::size_t count, std::size_t length) {
    static std::mutex mutex;
    static std::map<std::pair<std::size_t, std::size_t>, std::shared_ptr<const NttTables>> cache;
    const auto key = std::make_pair(count, length);
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    auto tables = MakeTables(count, length);
    std::lock_guard<std::mutex> lock(mutex);
    if (cache.size() >= 16) cache.clear();
    cache.emplace(key, tables);
    return tables;
}

// Decimation in frequency: natural order in, bit-reversed out; values kept
// in [0, 2p) throughout (Harvey's lazy butterflies), in and out. The
// twiddles of half-length h are those of the table's level h, whatever the
// table's length.
void Forward(std::uint64_t* x, std::size_t length, const NttTables::Twiddles& tw, std::uint64_t p) {
    const std::uint64_t two_p = 2 * p;
    for (std::size_t half = length / 2; half >= 1; half /= 2) {
        const std::uint64_t* w = tw.w.data() + half;
        const std::uint64_t* wq = tw.quotient.data() + half;
        for (std::size_t start = 0; start < length; start += 2 * half) {
            std::uint64_t* lo = x + start;
            std::uint64_t* hi = lo + half;
            for (std::size_t j = 0; j < half; ++j) {
                const std::uint64_t u = lo[j], v = hi[j];
                std::uint64_t sum = u + v;
                sum -= sum >= two_p ? two_p : 0;
                lo[j] = sum;
                hi[j] = MulShoup(u - v + two_p, w[j], wq[j], p);
            }
        }
    }
}

// Decimation in time with the inverse twiddles: bit-reversed in, natural
// out (unscaled: length times the inverse transform), [0, 2p) in and out.
void Backward(std::uint64_t* x, std::size_t length, const NttTables::Twiddles& tw, std::uint64_t p) {
    const std::uint64_t two_p = 2 * p;
    for (std::size_t half = 1; half < length; half *= 2) {
        const std::uint64_t* w = tw.w.data() + half;
        const std::uint64_t* wq = tw.quotient.data() + half;
        for (std::size_t start = 0; start < length; start += 2 * half) {
            std::uint64_t* lo = x + start;
            std::uint64_t* hi = lo + half;
            for (std::size_t j = 0; j < half; ++j) {
                const std::uint64_t u = lo[j];
                const std::uint64_t v = MulShoup(hi[j], w[j], wq[j], p);
                std::uint64_t sum = u + v, difference = u - v + two_p;
                sum -= sum >= two_p ? two_p : 0;
                difference -= difference >= two_p ? two_p : 0;
                lo[j] = sum;
                hi[j] = difference;
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The ring
// ---------------------------------------------------------------------------

PolyRing::PolyRing(const Nat& n) : modulus_(n), width_(n.Size()) {
    // M > 4 * 2^26 * N^2, every prime above 2^61.
    const std::size_t bits = 2 * n.BitLength() + kMaxLogLength + 2;
    primes_ = (bits + 60) / 61;
    tables_ = TablesFor(primes_, 2);
    Nat m(1);
    for (const TransformPrime& t : tables_->primes) m = m * Nat(t.p);
    crt_mi_.assign(primes_ * width_, 0);
    crt_minus_m_.assign(width_, 0);
    Set(crt_minus_m_.data(), (n - m % n) % n);
    for (std::size_t i = 0; i < primes_; ++i) {
        const TransformPrime& t = tables_->primes[i];
        const Nat mi = m / Nat(t.p);
        Set(&crt_mi_[i * width_], mi % n);
        // M_i^(-1) mod p, times R.
        Nat q;
        const std::uint64_t mi_mod_p = Nat::DivModLimb(mi, t.p, q);
        const std::uint64_t inverse = PowModP(mi_mod_p, t.p - 2, t.p);
        crt_inverse_.push_back(static_cast<std::uint64_t>(static_cast<DLimb>(inverse) * t.r_mod_p % t.p));
        crt_reciprocal_.push_back(1.0 / static_cast<double>(t.p));
    }
    wide_.assign(2 * width_ + 2, 0);
    // 2^(64 j) mod p for each limb j, with its Shoup quotient.
    for (std::size_t i = 0; i < primes_; ++i) {
        const TransformPrime& t = tables_->primes[i];
        std::uint64_t power = 1;
        for (std::size_t j = 0; j < width_; ++j) {
            limb_powers_.push_back(power);
            limb_quotients_.push_back(ShoupQuotient(power, t.p));
            power = static_cast<std::uint64_t>(static_cast<DLimb>(power) * t.r_mod_p % t.p);
        }
    }
}

std::uint64_t PolyRing::ScaleFor(std::size_t prime, std::size_t length) {
    // R^2 / length mod p, kept per prime and length.
    const std::size_t log = static_cast<std::size_t>(__builtin_ctzll(length));
    if (scales_.size() < (log + 1) * primes_) scales_.resize((log + 1) * primes_, 0);
    std::uint64_t& scale = scales_[log * primes_ + prime];
    if (scale == 0) {
        const TransformPrime& t = tables_->primes[prime];
        const std::uint64_t r2 = static_cast<std::uint64_t>(static_cast<DLimb>(t.r_mod_p) * t.r_mod_p % t.p);
        scale = static_cast<std::uint64_t>(static_cast<DLimb>(r2) * PowModP(length, t.p - 2, t.p) % t.p);
    }
    return scale;
}

PolyRing::~PolyRing() = default;

void PolyRing::Set(Limb* coefficient, const Nat& v) const {
    std::fill(coefficient, coefficient + width_, 0);
    std::copy(v.Data(), v.Data() + std::min(v.Size(), width_), coefficient);
}

Nat PolyRing::Get(const Limb* coefficient) const { return Nat::FromLimbs(coefficient, width_); }

Poly PolyRing::FromNats(const std::vector<Nat>& values) const {
    Poly p(values.size() * width_, 0);
    for (std::size_t i = 0; i < values.size(); ++i) Set(&p[i * width_], values[i] % modulus_);
    return p;
}

void PolyRing::ReduceWide(Limb* r, const Limb* wide, std::size_t n) {
    std::size_t top = Normalized(wide, n);
    if (top < width_) {
        std::copy(wide, wide + top, r);
        std::fill(r + top, r + width_, 0);
        if (CompareN(r, modulus_.Data(), width_) >= 0) SubN(r, r, modulus_.Data(), width_);
        return;
    }
    DivMod(nullptr, r, wide, top, modulus_.Data(), width_);
}

void PolyRing::MulMod(Limb* r, const Limb* a, const Limb* b) {
    modern::Mul(wide_.data(), a, width_, b, width_);
    ReduceWide(r, wide_.data(), 2 * width_);
}

void PolyRing::AddMod(Limb* r, const Limb* a, const Limb* b) const {
    const Limb carry = AddN(r, a, b, width_);
    if (carry != 0 || CompareN(r, modulus_.Data(), width_) >= 0) SubN(r, r, modulus_.Data(), width_);
}

void PolyRing::SubMod(Limb* r, const Limb* a, const Limb* b) const {
    if (SubN(r, a, b, width_) != 0) AddN(r, r, modulus_.Data(), width_);
}

void PolyRing::NegMod(Limb* r, const Limb* a) const {
    if (Normalized(a, width_) == 0) {
        std::fill(r, r + width_, 0);
        return;
    }
    SubN(r, modulus_.Data(), a, width_);
}

void PolyRing::Mul(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb) {
    std::size_t length = 1;
    while (length < la + lb - 1) length *= 2;
    Convolve(r, a, la, b, lb, length, 0, la + lb - 1, Method::BySize);
}

void PolyRing::MulSchoolbook(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb) {
    std::size_t length = 1;
    while (length < la + lb - 1) length *= 2;
    Convolve(r, a, la, b, lb, length, 0, la + lb - 1, Method::Schoolbook);
}

void PolyRing::MulNtt(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb) {
    std::size_t length = 1;
    while (length < la + lb - 1) length *= 2;
    Convolve(r, a, la, b, lb, length, 0, la + lb - 1, Method::Transforms);
}

void PolyRing::MulWindow(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb, std::size_t from,
                         std::size_t count) {
    // The wrapped products land below la + lb - 1 - L: below `from` when L
    // is at least la + lb - 1 - from.
    const std::size_t need = std::max({la, lb, from + count, la + lb - 1 - std::min(from, la + lb - 1)});
    std::size_t length = 1;
    while (length < need) length *= 2;
    Convolve(r, a, la, b, lb, length, from, count, Method::BySize);
}

void PolyRing::MulCyclic(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb, std::size_t length) {
    Convolve(r, a, la, b, lb, length, 0, length, Method::BySize);
}

void PolyRing::Convolve(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb, std::size_t length,
                        std::size_t from, std::size_t count, Method method) {
    const bool schoolbook = method == Method::Schoolbook ||
                            (method == Method::BySize && std::min(la, lb) <= kSchoolbookLength);
    if (schoolbook) ConvolveSchoolbook(r, a, la, b, lb, length, from, count);
    else ConvolveTransforms(r, a, la, b, lb, length, from, count);
}

void PolyRing::ConvolveSchoolbook(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb,
                                  std::size_t length, std::size_t from, std::size_t count) {
    const std::size_t w = width_;
    const std::size_t acc_limbs = 2 * w + 2;
    std::vector<Limb> acc(acc_limbs), product(2 * w);
    for (std::size_t k = from; k < from + count; ++k) {
        std::fill(acc.begin(), acc.end(), 0);
        // i + j = k or k + length (la, lb <= length: no other wrap).
        for (std::size_t i = 0; i < la; ++i) {
            const std::size_t j = i <= k ? k - i : k + length - i;
            if (j >= lb) continue;
            modern::Mul(product.data(), a + i * w, w, b + j * w, w);
            Add(acc.data(), acc.data(), acc_limbs, product.data(), 2 * w);
        }
        ReduceWide(r + (k - from) * w, acc.data(), acc_limbs);
    }
}

void PolyRing::ConvolveTransforms(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb,
                                  std::size_t length, std::size_t from, std::size_t count) {
    const std::size_t w = width_;
    if (tables_->length < length) tables_ = TablesFor(primes_, std::max<std::size_t>(length, 1u << 12));
    const bool square = a == b && la == lb;
    fa_.resize(length);
    fb_.resize(length);
    residues_.resize(primes_ * count);
    for (std::size_t i = 0; i < primes_; ++i) {
        const TransformPrime& t = tables_->primes[i];
        const std::uint64_t p = t.p, q = t.neg_inverse;
        const std::uint64_t* powers = &limb_powers_[i * w];
        const std::uint64_t* quotients = &limb_quotients_[i * w];
        const std::uint64_t two_p = 2 * p;
        // Each coefficient mod p, in [0, 2p): the sum of its limbs times
        // 2^(64 j) mod p by Shoup's products, two sums side by side.
        auto reduce = [&](std::uint64_t* f, const Limb* c, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k) {
                const Limb* x = c + k * w;
                std::uint64_t even = 0, odd = 0;
                std::size_t j = 0;
                for (; j + 1 < w; j += 2) {
                    even += MulShoup(x[j], powers[j], quotients[j], p);
                    odd += MulShoup(x[j + 1], powers[j + 1], quotients[j + 1], p);
                    even -= even >= two_p ? two_p : 0;
                    odd -= odd >= two_p ? two_p : 0;
                }
                if (j < w) {
                    even += MulShoup(x[j], powers[j], quotients[j], p);
                    even -= even >= two_p ? two_p : 0;
                }
                even += odd;
                even -= even >= two_p ? two_p : 0;
                f[k] = even;
            }
            std::fill(f + n, f + length, 0);
        };
        reduce(fa_.data(), a, la);
        Forward(fa_.data(), length, tables_->forward[i], p);
        const std::uint64_t* fb = fa_.data();
        if (!square) {
            reduce(fb_.data(), b, lb);
            Forward(fb_.data(), length, tables_->forward[i], p);
            fb = fb_.data();
        }
        // The pointwise products (one operand brought below p for the
        // Montgomery product) times R^2 / length, so that with the two
        // divisions by R the result is the product over length.
        const std::uint64_t scale = ScaleFor(i, length);
        for (std::size_t k = 0; k < length; ++k) {
            const std::uint64_t y = fb[k] >= p ? fb[k] - p : fb[k];
            fa_[k] = MontMul(MontMul(fa_[k], y, p, q), scale, p, q);   // fa_[k] < 2p < 2^64: fine
        }
        Backward(fa_.data(), length, tables_->inverse[i], p);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint64_t y = fa_[from + k];
            residues_[i * count + k] = y >= p ? y - p : y;
        }
    }
    // Back mod N, coefficient by coefficient.
    std::vector<Limb> acc(w + 2);
    for (std::size_t k = 0; k < count; ++k) {
        std::fill(acc.begin(), acc.end(), 0);
        double fraction = 0;
        for (std::size_t i = 0; i < primes_; ++i) {
            const TransformPrime& t = tables_->primes[i];
            const std::uint64_t c = MontMul(residues_[i * count + k], crt_inverse_[i], t.p, t.neg_inverse);
            const Limb carry = AddMulLimb(acc.data(), &crt_mi_[i * w], w, c);
            AddLimb(acc.data() + w, acc.data() + w, 2, carry);
            fraction += static_cast<double>(c) * crt_reciprocal_[i];
        }
        const Limb u = static_cast<Limb>(std::floor(fraction + 0.125));
        if (u != 0) {
            const Limb carry = AddMulLimb(acc.data(), crt_minus_m_.data(), w, u);
            AddLimb(acc.data() + w, acc.data() + w, 2, carry);
        }
        ReduceWide(r + k * w, acc.data(), w + 2);
    }
}

// ---------------------------------------------------------------------------
// Polynomials
// ---------------------------------------------------------------------------

namespace {

// The first n coefficients of a * b (zero-padded when the product is shorter).
Poly MulTruncated(PolyRing& ring, const Limb* a, std::size_t la, const Limb* b, std::size_t lb, std::size_t n) {
    const std::size_t w = ring.Width();
    Poly full((la + lb - 1) * w);
    ring.Mul(full.data(), a, la, b, lb);
    full.resize(n * w, 0);
    return full;
}

}  // namespace

Poly MulMonic(PolyRing& ring, const Poly& a, std::size_t da, const Poly& b, std::size_t db) {
    if (da == 0) return b;
    if (db == 0) return a;
    const std::size_t w = ring.Width();
    Poly c((da + db) * w, 0);
    ring.Mul(c.data(), a.data(), da, b.data(), db);   // da + db - 1 coefficients
    for (std::size_t i = 0; i < db; ++i) ring.AddMod(&c[(da + i) * w], &c[(da + i) * w], &b[i * w]);
    for (std::size_t i = 0; i < da; ++i) ring.AddMod(&c[(db + i) * w], &c[(db + i) * w], &a[i * w]);
    return c;
}

ProductTree BuildProductTree(PolyRing& ring, const Poly& roots) {
    const std::size_t w = ring.Width();
    ProductTree tree;
    tree.leaves = ring.Length(roots);
    std::vector<Poly> level(tree.leaves);
    for (std::size_t i = 0; i < tree.leaves; ++i) {
        level[i].assign(w, 0);
        ring.NegMod(level[i].data(), &roots[i * w]);
    }
    tree.nodes.push_back(std::move(level));
    tree.degree.emplace_back(tree.leaves, 1);
    while (tree.nodes.back().size() > 1) {
        const std::vector<Poly>& below = tree.nodes.back();
        const std::vector<std::size_t>& below_degree = tree.degree.back();
        std::vector<Poly> above;
        std::vector<std::size_t> above_degree;
        for (std::size_t i = 0; i < below.size(); i += 2) {
            if (i + 1 == below.size()) {
                above.push_back(below[i]);
                above_degree.push_back(below_degree[i]);
                continue;
            }
            above.push_back(MulMonic(ring, below[i], below_degree[i], below[i + 1], below_degree[i + 1]));
            above_degree.push_back(below_degree[i] + below_degree[i + 1]);
        }
        tree.nodes.push_back(std::move(above));
        tree.degree.push_back(std::move(above_degree));
    }
    return tree;
}

Poly ReverseInverse(PolyRing& ring, const Poly& f, std::size_t d, std::size_t n) {
    const std::size_t w = ring.Width();
    // rev f = 1 + f[d-1] X + ... + f[0] X^d, to n terms.
    const std::size_t rev_length = std::min(n, d + 1);
    Poly rev(rev_length * w, 0);
    rev[0] = 1;
    for (std::size_t i = 1; i < rev_length; ++i) std::copy(&f[(d - i) * w], &f[(d - i) * w] + w, &rev[i * w]);
    Poly g(w, 0);
    g[0] = rev[0];
    std::size_t precision = 1;
    while (precision < n) {
        const std::size_t next = std::min(2 * precision, n);
        // rev g = 1 + X^precision e mod X^next; g := g - X^precision (g e).
        const Poly t = MulTruncated(ring, rev.data(), std::min(next, rev_length), g.data(), precision, next);
        const std::size_t extra = next - precision;
        const Poly ge = MulTruncated(ring, g.data(), std::min(extra, precision), &t[precision * w], extra, extra);
        g.resize(next * w);
        for (std::size_t i = 0; i < extra; ++i) ring.NegMod(&g[(precision + i) * w], &ge[i * w]);
        precision = next;
    }
    return g;
}

Poly Remainder(PolyRing& ring, const Poly& a, std::size_t la, const Poly& b, std::size_t d, const Poly& inverse) {
    const std::size_t w = ring.Width();
    Poly r(d * w, 0);
    if (la <= d) {
        std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(la * w), r.begin());
        return r;
    }
    const std::size_t quotient_length = la - d;
    Poly reversed(quotient_length * w);
    for (std::size_t i = 0; i < quotient_length; ++i)
        std::copy(&a[(la - 1 - i) * w], &a[(la - 1 - i) * w] + w, &reversed[i * w]);
    const Poly q_reversed = MulTruncated(ring, reversed.data(), quotient_length, inverse.data(),
                                         std::min(quotient_length, ring.Length(inverse)), quotient_length);
    Poly q(quotient_length * w);
    for (std::size_t i = 0; i < quotient_length; ++i)
        std::copy(&q_reversed[(quotient_length - 1 - i) * w], &q_reversed[(quotient_length - 1 - i) * w] + w, &q[i * w]);
    // A = q B + r exactly, so also modulo X^L - 1 for any L; with L >= d
    // the remainder's d coefficients are those of (A - q B) mod X^L - 1,
    // and q B_low needs only a cyclic product of length L rather than one
    // as long as q B (B = B_low + X^d).
    std::size_t length = 1;
    while (length < std::max(d, quotient_length)) length *= 2;
    Poly folded(length * w, 0);
    ring.MulCyclic(folded.data(), q.data(), quotient_length, b.data(), d, length);
    for (std::size_t i = 0; i < quotient_length; ++i) {   // + X^d q
        Limb* at = &folded[((d + i) % length) * w];
        ring.AddMod(at, at, &q[i * w]);
    }
    for (std::size_t i = 0; i < std::min(la, length); ++i) {   // A - q B
        Limb* at = &folded[i * w];
        ring.SubMod(at, &a[i * w], at);
    }
    for (std::size_t i = length; i < la; ++i) {           // A's wrapped terms
        Limb* at = &folded[(i % length) * w];
        ring.AddMod(at, at, &a[i * w]);
    }
    std::copy(folded.begin(), folded.begin() + static_cast<std::ptrdiff_t>(d * w), r.begin());
    return r;
}

namespace {

// The scaled remainders down the tree. For a node v of degree d and the
// polynomial a, `series` holds c_1 .. c_d of
//     (a mod P_v) / P_v = sum_{i >= 1} c_i X^(-i),
// which is also the fractional part of a / P_v. For a child c with sibling
// s, P_v = P_c P_s, so (a mod P_c) / P_c = frac(P_s * frac(a / P_v)):
//     c'_i = sum_{t=0..d_s} P_s[t] c_(i+t),   i = 1 .. d_c,
// a middle product of P_s with the parent's d terms. At a leaf X - b the
// remainder is the constant c_1 = a(b). No inverse is needed below the
// root, and each level costs products only as long as its nodes.
void DescendScaled(PolyRing& ring, const ProductTree& tree, std::size_t level, std::size_t i, const Poly& series,
                   Poly& values) {
    const std::size_t w = ring.Width();
    if (level == 0) {
        std::copy(series.begin(), series.begin() + static_cast<std::ptrdiff_t>(w), values.begin() + static_cast<std::ptrdiff_t>(i * w));
        return;
    }
    const std::size_t d = tree.degree[level][i];
    const std::vector<Poly>& children = tree.nodes[level - 1];
    const std::size_t left = 2 * i, right = 2 * i + 1;
    if (right >= children.size()) {
        DescendScaled(ring, tree, level - 1, left, series, values);
        return;
    }
    Poly reversed, child_series;
    for (const auto& [child, sibling] : {std::make_pair(left, right), std::make_pair(right, left)}) {
        const std::size_t dc = tree.degree[level - 1][child], ds = tree.degree[level - 1][sibling];
        const Poly& ps = children[sibling];
        // sum over t < d_s of P_s[t] c_(i+t) is coefficient i + d_s - 1 of
        // (P_s's low part reversed) * series; t = d_s (the leading 1) adds c_(i+d_s).
        reversed.resize(ds * w);
        for (std::size_t u = 0; u < ds; ++u)
            std::copy(&ps[(ds - 1 - u) * w], &ps[(ds - 1 - u) * w] + w, &reversed[u * w]);
        child_series.assign(dc * w, 0);
        ring.MulWindow(child_series.data(), reversed.data(), ds, series.data(), d, ds - 1, dc);
        for (std::size_t j = 0; j < dc; ++j)
            ring.AddMod(&child_series[j * w], &child_series[j * w], &series[(j + ds) * w]);
        DescendScaled(ring, tree, level - 1, child, child_series, values);
    }
}

}  // namespace

Poly EvaluateAtRoots(PolyRing& ring, const ProductTree& tree, const Poly& root_inverse, const Poly& a) {
    const std::size_t w = ring.Width();
    const std::size_t k = tree.RootDegree();
    Poly values(tree.leaves * w, 0);
    if (tree.leaves == 0) return values;
    // a / F = X^(-1) (rev a)(1/X) / (rev F)(1/X), rev a over k terms: its
    // first k coefficients are those of rev a * root_inverse.
    Poly reversed(k * w, 0);
    const std::size_t la = std::min(ring.Length(a), k);
    for (std::size_t i = 0; i < la; ++i) std::copy(&a[i * w], &a[i * w] + w, &reversed[(k - 1 - i) * w]);
    Poly series(k * w);
    ring.MulWindow(series.data(), reversed.data(), k, root_inverse.data(), std::min(k, ring.Length(root_inverse)), 0, k);
    DescendScaled(ring, tree, tree.nodes.size() - 1, 0, series, values);
    return values;
}

// ---------------------------------------------------------------------------
// The continuation
// ---------------------------------------------------------------------------

PolyContinuation::PolyContinuation(PolyRing& ring, const Poly& babies)
    : ring_(ring), k_(ring.Length(babies)), babies_(babies), tree_(BuildProductTree(ring, babies)) {
    root_inverse_ = ReverseInverse(ring, tree_.Root(), k_, k_);
    h_.assign(ring.Width(), 0);
    h_[0] = 1;
}

void PolyContinuation::AddGiants(const Poly& giants) {
    const std::size_t w = ring_.Width();
    const std::size_t count = ring_.Length(giants);
    if (count == 0) return;
    // G = prod (X - g), without its tree's lower levels kept.
    std::vector<Poly> level(count);
    std::vector<std::size_t> degree(count, 1);
    for (std::size_t i = 0; i < count; ++i) {
        level[i].assign(w, 0);
        ring_.NegMod(level[i].data(), &giants[i * w]);
    }
    while (level.size() > 1) {
        std::vector<Poly> above;
        std::vector<std::size_t> above_degree;
        for (std::size_t i = 0; i < level.size(); i += 2) {
            if (i + 1 == level.size()) {
                above.push_back(std::move(level[i]));
                above_degree.push_back(degree[i]);
                continue;
            }
            above.push_back(MulMonic(ring_, level[i], degree[i], level[i + 1], degree[i + 1]));
            above_degree.push_back(degree[i] + degree[i + 1]);
        }
        level = std::move(above);
        degree = std::move(above_degree);
    }
    Poly g = std::move(level[0]);
    const Poly& f = tree_.Root();
    std::size_t g_length;
    if (count == k_) {   // G mod F = G - F: the leading terms cancel
        for (std::size_t i = 0; i < k_; ++i) ring_.SubMod(&g[i * w], &g[i * w], &f[i * w]);
        g_length = k_;
    } else {             // below F's degree already: the leading 1 written out
        g.resize((count + 1) * w, 0);
        g[count * w] = 1;
        g_length = count + 1;
    }
    const std::size_t h_length = ring_.Length(h_);
    Poly product((h_length + g_length - 1) * w);
    ring_.Mul(product.data(), h_.data(), h_length, g.data(), g_length);
    h_ = Remainder(ring_, product, h_length + g_length - 1, f, k_, root_inverse_);
}

Nat PolyContinuation::Finish() {
    const std::size_t w = ring_.Width();
    const Poly values = EvaluateAtRoots(ring_, tree_, root_inverse_, h_);
    std::vector<Limb> product(w, 0);
    product[0] = 1;
    for (std::size_t i = 0; i < k_; ++i) ring_.MulMod(product.data(), product.data(), &values[i * w]);
    return ring_.Get(product.data()) % ring_.Modulus();
}

}  // namespace modern
