// Eight residues modulo one N at once, for eight curves in step: the field
// of the vector stage 1.
//
// Lanes8Field<L> holds an element as L limbs of 52 bits in each of eight
// 64-bit lanes (the layout and the algorithm are in ecm_vec_lanes.h), in
// Montgomery form with R = 2^(52L), kept in [0, 2N), for any odd N with
// 4N < R. The products come from a table of kernels per limb count, one
// table per instruction path:
//   Emulated     the lane algorithm on platform/madd52.h's plain C++
//                multiply-adds (every machine; slow, for the tests);
//   Ifma         AVX-512 IFMA, vpmadd52luq/vpmadd52huq on 512-bit registers;
//   EmulatedFma  the products split by fused multiply-adds of doubles
//                (ecm_vec_fma_lanes.h) on std::fma (every machine; for the
//                tests);
//   Avx2         the same on AVX2 and FMA, four lanes per 256-bit register,
//                for processors without IFMA.
// Each instruction path runs the template of its emulated path, so the
// emulated paths test the algorithm the instructions run. Up to kMaxLaneLimbs limbs of 52 bits: every N of
// up to 32 limbs of 64 bits (2048 bits) fits.
//
// Only what the curves need is here: products, squares, sums, differences,
// and the lanes' values in and out. A lane's value read back is the stored
// form (in [0, 2N)); since the curves work in projective coordinates the
// caller may take the forms of X and Z as they are (the common factor R
// cancels), and only a constant of the curve has to be brought into
// Montgomery form (ToForm).
#pragma once
#include <cstddef>
#include <cstdint>

#include "factor/modern/limbs.h"

namespace modern {

constexpr int kMaxLaneLimbs = 40;   // 52-bit limbs: 2080 bits, N up to 2078 bits
constexpr int kLanes = 8;

enum class LanePath { Emulated, Ifma, EmulatedFma, Avx2 };

// True when the processor runs the path (the emulated ones always; Ifma on
// IFMA processors, Avx2 on those with AVX2 and FMA, unless VEXOLAN_NO_SIMD
// switches vector code off).
bool LanePathAvailable(LanePath path);

// The 52-bit limbs needed for N (4N < 2^(52L)); 0 when N is too large.
int LaneLimbsFor(const Nat& n);

struct LaneKernels {
    // r, a, b: 8L words, limb-major; n: L limbs of N; neg_inverse: -1/N mod 2^52.
    void (*mul)(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* n,
                std::uint64_t neg_inverse);
    void (*sqr)(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* n, std::uint64_t neg_inverse);
    // two_n: L limbs of 2N.
    void (*add)(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* two_n);
    void (*sub)(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* two_n);
};

// The kernels for `limbs` 52-bit limbs (1 .. kMaxLaneLimbs) on a path the
// processor has.
const LaneKernels& LaneKernelsFor(LanePath path, int limbs);

// The IFMA and AVX2 tables themselves (ecm_vec_ifma.cpp, ecm_vec_avx2.cpp);
// null where not built.
const LaneKernels* IfmaLaneKernels(int limbs);
const LaneKernels* Avx2LaneKernels(int limbs);

template <int L>
class Lanes8Field {
public:
    struct alignas(64) Elem {
        std::uint64_t w[kLanes * L];
    };

    Lanes8Field(const Nat& n, LanePath path) : modulus_(n), kernels_(&LaneKernelsFor(path, L)) {
        Split(n, n_);
        Split(n + n, two_n_);
        const std::uint64_t inverse64 = NegInverse(n.LimbAt(0));
        neg_inverse_ = inverse64 & kMask;
    }

    const Nat& Modulus() const { return modulus_; }
    Elem Zero() const { return Elem{}; }

    void Mul(Elem& r, const Elem& a, const Elem& b) const { kernels_->mul(r.w, a.w, b.w, n_, neg_inverse_); }
    void Sqr(Elem& r, const Elem& a) const { kernels_->sqr(r.w, a.w, n_, neg_inverse_); }
    void Add(Elem& r, const Elem& a, const Elem& b) const { kernels_->add(r.w, a.w, b.w, two_n_); }
    void Sub(Elem& r, const Elem& a, const Elem& b) const { kernels_->sub(r.w, a.w, b.w, two_n_); }

    // Lane `lane` := v, for v below 2N.
    void SetLane(Elem& e, int lane, const Nat& v) const {
        std::uint64_t limbs[L];
        Split(v, limbs);
        for (int j = 0; j < L; ++j) e.w[kLanes * j + lane] = limbs[j];
    }
    // The stored value of a lane, in [0, 2N).
    Nat GetLane(const Elem& e, int lane) const {
        Nat v;
        for (int j = L; j-- > 0;) v = (v << 52) + Nat(e.w[kLanes * j + lane]);
        return v;
    }
    // The Montgomery form v R mod N of a residue v.
    Nat ToForm(const Nat& v) const { return (v << (52 * L)) % modulus_; }
    // The residue of a stored form: f / R mod N.
    Nat FromForm(const Nat& f) const {
        Elem e{}, one{}, r{};
        for (int lane = 0; lane < kLanes; ++lane) {
            SetLane(e, lane, f);
            one.w[lane] = 1;
        }
        Mul(r, e, one);
        return GetLane(r, 0) % modulus_;
    }

private:
    static constexpr std::uint64_t kMask = (std::uint64_t{1} << 52) - 1;

    static void Split(const Nat& v, std::uint64_t* limbs) {
        Nat rest = v;
        for (int j = 0; j < L; ++j) {
            limbs[j] = rest.Low64() & kMask;
            rest = rest >> 52;
        }
    }
    static std::uint64_t NegInverse(std::uint64_t n0) {
        std::uint64_t x = n0;   // correct to 3 bits for odd n0; each step doubles
        for (int i = 0; i < 5; ++i) x *= 2 - n0 * x;
        return ~x + 1;
    }

    Nat modulus_;
    const LaneKernels* kernels_;
    std::uint64_t n_[L];
    std::uint64_t two_n_[L];
    std::uint64_t neg_inverse_;
};

}  // namespace modern
