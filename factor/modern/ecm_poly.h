// Polynomials modulo N for the polynomial continuation of ECM's stage 2.
//
// The continuation needs, for k baby values b_j and many giant values g_m
// modulo N, the product of every g_m - b_j. Taken as polynomials:
//     F(X) = prod_j (X - b_j)             (a product tree of the babies),
//     G(X) = prod_m (X - g_m)             (one per batch of k giants),
//     H    = prod over batches of G  mod F,
//     prod_j H(b_j) = +- prod_{m,j} (g_m - b_j),
// the last by a remainder tree down F's product tree (multipoint
// evaluation, by scaled remainders). Everything is products of polynomials of a few thousand
// coefficients, so the cost is that of the products: O(k log^2 k)
// coefficient operations for k^2 pairs.
//
// Products. Below a small size, schoolbook: each coefficient summed exactly
// and reduced once. Above it, a number-theoretic transform over t word-size
// primes p_i = c 2^26 + 1 (between 2^61 and 2^62): the exact integer
// coefficients of a * b are below min(la, lb) N^2 < 2^26 N^2, so with
// M = prod p_i > 4 * 2^26 N^2 they are fixed by their residues. Per prime:
// the coefficients reduced mod p_i, a forward transform of each operand
// (decimation in frequency, natural order in, bit-reversed out), the
// pointwise product, an inverse transform (decimation in time, bit-reversed
// in, natural out) and the scale by 1/L. The butterflies multiply by
// Shoup's method (each twiddle w with floor(w 2^64 / p), two products and
// no division) and keep their values lazily in [0, 2p) (Harvey's
// butterflies, p < 2^62 so that 4p fits a word); the coefficients are
// reduced mod p_i the same way, limb by limb with 2^(64 j) mod p_i; the
// pointwise products are Montgomery's with R = 2^64. A product of two
// operands L long whose result is only wanted in a window (a middle
// product) or modulo X^L - 1 takes a transform of length L, not 2L.
//
// Back mod N by the explicit Chinese remainder theorem: with M_i = M / p_i
// and c_i = y_i M_i^(-1) mod p_i, the coefficient is
//     x = sum c_i M_i - u M,   u = floor(sum c_i / p_i),
// and since x < M / 4 the fraction sum c_i / p_i - u = x / M lies in
// [0, 1/4): u = floor(S + 1/8) for S the sum in doubles (error far below
// 1/8). So x mod N = sum c_i (M_i mod N) + u (N - M mod N) mod N, an
// accumulation of t word-by-residue products and one division by N.
//
// Polynomials are flat arrays of residues in [0, N), w = Width() limbs
// each, coefficient i at [i w, (i + 1) w). A monic polynomial of degree d
// is kept as its d low coefficients (the leading 1 implied).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "factor/modern/limbs.h"

namespace modern {

using Poly = std::vector<Limb>;

struct NttTables;   // ecm_poly.cpp

class PolyRing {
public:
    explicit PolyRing(const Nat& n);
    ~PolyRing();
    PolyRing(const PolyRing&) = delete;
    PolyRing& operator=(const PolyRing&) = delete;

    const Nat& Modulus() const { return modulus_; }
    std::size_t Width() const { return width_; }
    std::size_t Primes() const { return primes_; }
    std::size_t Length(const Poly& a) const { return a.size() / width_; }

    // One residue in or out (v < N).
    void Set(Limb* coefficient, const Nat& v) const;
    Nat Get(const Limb* coefficient) const;
    Poly FromNats(const std::vector<Nat>& values) const;

    // r[0 .. la + lb - 1) := a * b; la, lb >= 1; r overlaps neither input.
    // Mul picks the method by size; the other two are one method each.
    void Mul(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb);
    void MulSchoolbook(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb);
    void MulNtt(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb);

    // r[0 .. count) := coefficients from .. from + count - 1 of a * b
    // (a middle product), by a transform only as long as the window and
    // the wrapped products below it need.
    void MulWindow(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb, std::size_t from,
                   std::size_t count);
    // r[0 .. length) := a * b mod X^length - 1; length a power of two, at
    // least la and lb.
    void MulCyclic(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb, std::size_t length);

    // One residue product, r := a b mod N (r may be a or b).
    void MulMod(Limb* r, const Limb* a, const Limb* b);
    // r := a + b, a - b mod N (r may be a or b).
    void AddMod(Limb* r, const Limb* a, const Limb* b) const;
    void SubMod(Limb* r, const Limb* a, const Limb* b) const;
    // r := N - a mod N.
    void NegMod(Limb* r, const Limb* a) const;

    // Products with the smaller operand at or below this many coefficients
    // go schoolbook.
    static constexpr std::size_t kSchoolbookLength = 12;

private:
    enum class Method { BySize, Schoolbook, Transforms };
    // r[0 .. count) := coefficients from .. from + count - 1 of a * b mod
    // X^length - 1 (length a power of two, at least la and lb).
    void Convolve(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb, std::size_t length,
                  std::size_t from, std::size_t count, Method method);
    void ConvolveSchoolbook(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb,
                            std::size_t length, std::size_t from, std::size_t count);
    void ConvolveTransforms(Limb* r, const Limb* a, std::size_t la, const Limb* b, std::size_t lb,
                            std::size_t length, std::size_t from, std::size_t count);
    void ReduceWide(Limb* r, const Limb* wide, std::size_t n);   // r := wide mod N
    std::uint64_t ScaleFor(std::size_t prime, std::size_t length);

    Nat modulus_;
    std::size_t width_;
    std::size_t primes_;
    std::shared_ptr<const NttTables> tables_;
    // The Chinese remainder constants: per prime, M_i mod N (width limbs);
    // N - M mod N.
    std::vector<Limb> crt_mi_;
    std::vector<Limb> crt_minus_m_;
    std::vector<std::uint64_t> crt_inverse_;   // M_i^(-1) R mod p_i
    std::vector<double> crt_reciprocal_;        // 1 / p_i
    std::vector<std::uint64_t> limb_powers_;    // per prime, 2^(64 j) mod p_i for each limb j
    std::vector<std::uint64_t> limb_quotients_; // and their Shoup quotients
    std::vector<std::uint64_t> scales_;         // by log length and prime: R^2 / length mod p_i (0: not yet)
    // Scratch, reused from product to product.
    std::vector<std::uint64_t> fa_, fb_, residues_;
    std::vector<Limb> wide_;
};

// r := monic a (degree da) * monic b (degree db), monic of degree da + db.
Poly MulMonic(PolyRing& ring, const Poly& a, std::size_t da, const Poly& b, std::size_t db);

// The product tree of the monic linear polynomials X - root_i: level 0 the
// leaves, each level above the products of pairs (an odd last node carried
// up as it is), the last level the product of all, every node monic.
struct ProductTree {
    std::vector<std::vector<Poly>> nodes;          // nodes[level][i], monic, low coefficients
    std::vector<std::vector<std::size_t>> degree;  // its degree
    std::size_t leaves = 0;
    const Poly& Root() const { return nodes.back()[0]; }
    std::size_t RootDegree() const { return degree.back()[0]; }
};
ProductTree BuildProductTree(PolyRing& ring, const Poly& roots);

// g with (rev f) g = 1 mod X^n, where rev f = X^d f(1/X) for the monic f of
// degree d (so rev f has constant term 1): Newton's iteration.
Poly ReverseInverse(PolyRing& ring, const Poly& f, std::size_t d, std::size_t n);

// a (la coefficients) mod the monic b of degree d, given inverse =
// ReverseInverse(b, d, n) with n >= la - d: d coefficients.
Poly Remainder(PolyRing& ring, const Poly& a, std::size_t la, const Poly& b, std::size_t d, const Poly& inverse);

// The values of a (below the tree's root in degree) at every root of the
// tree, by scaled remainders down it (Bernstein's scaled remainder tree:
// middle products only); root_inverse = ReverseInverse(root, k, k).
Poly EvaluateAtRoots(PolyRing& ring, const ProductTree& tree, const Poly& root_inverse, const Poly& a);

// The continuation itself: babies once, giants in batches of at most k,
// then the product of all g - b (up to sign) as a residue.
class PolyContinuation {
public:
    PolyContinuation(PolyRing& ring, const Poly& babies);
    std::size_t Babies() const { return k_; }
    void AddGiants(const Poly& giants);
    Nat Finish();

private:
    PolyRing& ring_;
    std::size_t k_;
    Poly babies_;
    ProductTree tree_;
    Poly root_inverse_;   // of F to k terms: for the product mod F and the values
    Poly h_;              // the running product mod F
};

}  // namespace modern
