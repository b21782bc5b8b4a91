// The eight-lane residues: the plain C++ lane operations, the kernel tables
// per limb count, and the choice of path (see ecm_vec.h).
//
// The emulated lane type is platform::Lanes8 with the multiply-adds of
// platform/madd52.h; the kernels are the templates of ecm_vec_lanes.h,
// instantiated for every limb count from 1 to kMaxLaneLimbs. The emulated
// fused multiply-add type adds eight doubles with std::fma (one rounding,
// as the instruction) for ecm_vec_fma_lanes.h. The IFMA and AVX2 tables live
// in ecm_vec_ifma.cpp and ecm_vec_avx2.cpp, compiled for those instruction
// sets.
#include "factor/modern/ecm_vec.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/cpu.h"
#include "platform/madd52.h"
#include "factor/modern/ecm_vec_fma_lanes.h"
#include "factor/modern/ecm_vec_lanes.h"

namespace modern {
namespace {

// Eight independent 64-bit lanes are worked in plain loops, and the kernel templates take these
// lane operations as a type parameter, so the same arithmetic runs without vector instructions.
// Thin wrappers turn each template instance into an ordinary function, and two constant tables
// hold those functions by limb count. A caller first gets a limb count from LaneLimbsFor, then
// passes it with a path to LaneKernelsFor, which returns a table entry or throws. The hardware
// paths go through the same selector but depend on the processor, the SIMD switch and a non-null
// kernel table.
struct EmulatedLanes {
    using T = platform::Lanes8;
    static T Load(const lanes::Word* p) {
        T r;
        for (int i = 0; i < 8; ++i) r.lane[i] = p[i];
        return r;
    }
    static void Store(lanes::Word* p, const T& v) {
        for (int i = 0; i < 8; ++i) p[i] = v.lane[i];
    }
    static T Zero() { return T{}; }
    static T Broadcast(std::uint64_t x) {
        T r;
        for (auto& l : r.lane) l = x;
        return r;
    }
    static T MaddLo(const T& a, const T& b, const T& c) { return platform::Madd52Lo(a, b, c); }
    static T MaddHi(const T& a, const T& b, const T& c) { return platform::Madd52Hi(a, b, c); }
    // Applies op lane by lane with no carry between lanes. One-operand operations pass a twice and
    // ignore the second argument.
    template <class Op>
    static T Each(const T& a, const T& b, Op op) {
        T r;
        for (int i = 0; i < 8; ++i) r.lane[i] = op(a.lane[i], b.lane[i]);
        return r;
    }
    static T Add(const T& a, const T& b) { return Each(a, b, [](std::uint64_t x, std::uint64_t y) { return x + y; }); }
    // Unsigned subtraction wraps modulo 2^64, so a negative difference appears in two's
    // complement, the form Sra52 and IfNegative read as signed.
    static T Sub(const T& a, const T& b) { return Each(a, b, [](std::uint64_t x, std::uint64_t y) { return x - y; }); }
    static T Shr52(const T& a) { return Each(a, a, [](std::uint64_t x, std::uint64_t) { return x >> 52; }); }
    // The cast to signed makes the shift copy the sign bit, so a negative lane yields a negative
    // carry. A lane holding -1 gives -1 here, where Shr52 would give 4095.
    static T Sra52(const T& a) {
        return Each(a, a, [](std::uint64_t x, std::uint64_t) {
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(x) >> 52);
        });
    }
    static T And52(const T& a) {
        return Each(a, a, [](std::uint64_t x, std::uint64_t) { return x & platform::Mask52; });
    }
    // Only the top bit of each sign lane decides, so a zero lane selects no.
    static T IfNegative(const T& sign, const T& yes, const T& no) {
        T r;
        for (int i = 0; i < 8; ++i) r.lane[i] = static_cast<std::int64_t>(sign.lane[i]) < 0 ? yes.lane[i] : no.lane[i];
        return r;
    }
};

using W = lanes::Word;
// The wrappers below cast std::uint64_t pointers to W pointers; a different size would make the
// kernels step through the arrays at the wrong stride.
static_assert(sizeof(W) == sizeof(std::uint64_t));

// L is fixed at compile time, while the signature is the same for every L, so instances for
// different limb counts can share one table type.
template <int L>
void EmulatedMul(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* n,
                 std::uint64_t inverse) {
    lanes::MontMul<EmulatedLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                     reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(n), inverse);
}
template <int L>
void EmulatedSqr(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* n, std::uint64_t inverse) {
    lanes::MontSqr<EmulatedLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a), reinterpret_cast<const W*>(n),
                          inverse);
}
template <int L>
void EmulatedAdd(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* two_n) {
    lanes::ModAdd<EmulatedLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                    reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(two_n));
}
template <int L>
void EmulatedSub(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* two_n) {
    lanes::ModSub<EmulatedLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                    reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(two_n));
}

// Inherits the integer lane operations and adds what multiplying through doubles needs: a double
// lane type, 32-bit pieces and bit casts between the two lane types.
struct EmulatedFmaLanes : EmulatedLanes {
    struct D {
        double lane[8];
    };
    static T Or(const T& a, const T& b) { return Each(a, b, [](std::uint64_t x, std::uint64_t y) { return x | y; }); }
    // Only the low 32 bits of each lane count. The largest product, (2^32 - 1)^2, still fits 64
    // bits, so nothing is lost.
    static T Mul32(const T& a, const T& b) {
        return Each(a, b, [](std::uint64_t x, std::uint64_t y) { return (x & 0xffffffffu) * (y & 0xffffffffu); });
    }
    static T Shr32(const T& a) { return Each(a, a, [](std::uint64_t x, std::uint64_t) { return x >> 32; }); }
    static T Shl32(const T& a) { return Each(a, a, [](std::uint64_t x, std::uint64_t) { return x << 32; }); }
    // Passes op the lane index rather than values, so one helper serves operations with one, two
    // or three operands, captured by the lambda.
    template <class Op>
    static D EachD(Op op) {
        D r;
        for (int i = 0; i < 8; ++i) r.lane[i] = op(i);
        return r;
    }
    static D BroadcastD(double x) {
        return EachD([x](int) { return x; });
    }
    static D Fma(const D& a, const D& b, const D& c) {
        return EachD([&](int i) { return std::fma(a.lane[i], b.lane[i], c.lane[i]); });
    }
    // Negating c is exact, so the single rounding is kept. With a = b = 2^27 + 1 and c = 2^54 +
    // 2^28 the result is 1; rounding the product before subtracting would give 0.
    static D Fms(const D& a, const D& b, const D& c) {
        return EachD([&](int i) { return std::fma(a.lane[i], b.lane[i], -c.lane[i]); });
    }
    static D AddD(const D& a, const D& b) {
        return EachD([&](int i) { return a.lane[i] + b.lane[i]; });
    }
    static D SubD(const D& a, const D& b) {
        return EachD([&](int i) { return a.lane[i] - b.lane[i]; });
    }
    // Copies the bit pattern and converts no value: 1.0 becomes 0x3ff0000000000000. FromBits is
    // the exact inverse.
    static T Bits(const D& a) {
        T r;
        std::memcpy(r.lane, a.lane, sizeof r.lane);
        return r;
    }
    static D FromBits(const T& a) {
        D r;
        std::memcpy(r.lane, a.lane, sizeof r.lane);
        return r;
    }
};

template <int L>
void EmulatedFmaMul(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* n,
                    std::uint64_t inverse) {
    fma_lanes::MontMul<EmulatedFmaLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                            reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(n), inverse);
}
template <int L>
void EmulatedFmaSqr(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* n, std::uint64_t inverse) {
    fma_lanes::MontSqr<EmulatedFmaLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                            reinterpret_cast<const W*>(n), inverse);
}

template <std::size_t... I>
std::array<LaneKernels, sizeof...(I)> EmulatedFmaTable(std::index_sequence<I...>) {
    return {LaneKernels{&EmulatedFmaMul<int(I) + 1>, &EmulatedFmaSqr<int(I) + 1>, &EmulatedAdd<int(I) + 1>,
                        &EmulatedSub<int(I) + 1>}...};
}

template <std::size_t... I>
std::array<LaneKernels, sizeof...(I)> EmulatedTable(std::index_sequence<I...>) {
    return {LaneKernels{&EmulatedMul<int(I) + 1>, &EmulatedSqr<int(I) + 1>, &EmulatedAdd<int(I) + 1>, &EmulatedSub<int(I) + 1>}...};
}

const std::array<LaneKernels, kMaxLaneLimbs> kEmulated = EmulatedTable(std::make_index_sequence<kMaxLaneLimbs>());
const std::array<LaneKernels, kMaxLaneLimbs> kEmulatedFma =
    EmulatedFmaTable(std::make_index_sequence<kMaxLaneLimbs>());

}  // namespace

// The emulated paths are available even when SIMD is switched off. A hardware path also needs a
// non-null table, probed with one limb.
bool LanePathAvailable(LanePath path) {
    switch (path) {
    case LanePath::Emulated:
    case LanePath::EmulatedFma: return true;
    case LanePath::Ifma:
        return platform::HasAvx512Ifma() && !platform::SimdSwitchedOff() && IfmaLaneKernels(1) != nullptr;
    case LanePath::Avx2:
        // FMA is a processor feature separate from AVX2, so both are tested.
        return platform::HasAvx2() && platform::HasFma() && !platform::SimdSwitchedOff() &&
               Avx2LaneKernels(1) != nullptr;
    }
    return false;
}

// Rounds the bit length plus two spare bits up to whole 52-bit limbs, leaving room for values
// below 4N. A 50-bit n takes (50 + 53) / 52 = 1 limb, a 51-bit n takes 104 / 52 = 2. Zero means n
// is too wide for the lanes, and callers must check for it.
int LaneLimbsFor(const Nat& n) {
    const int limbs = static_cast<int>((n.BitLength() + 2 + 51) / 52);
    return limbs <= kMaxLaneLimbs ? limbs : 0;
}

const LaneKernels& LaneKernelsFor(LanePath path, int limbs) {
    // Rejects the zero from LaneLimbsFor too, and keeps limbs - 1 a valid index into the tables
    // below.
    if (limbs < 1 || limbs > kMaxLaneLimbs) throw std::logic_error("lane kernels: limb count out of range");
    if (path == LanePath::Ifma) {
        const LaneKernels* k = IfmaLaneKernels(limbs);
        // An unavailable hardware path throws instead of falling back to emulation, so a caller
        // wanting a fallback must ask LanePathAvailable first.
        if (k == nullptr || !LanePathAvailable(path)) throw std::logic_error("lane kernels: no IFMA on this processor");
        return *k;
    }
    if (path == LanePath::Avx2) {
        const LaneKernels* k = Avx2LaneKernels(limbs);
        if (k == nullptr || !LanePathAvailable(path)) throw std::logic_error("lane kernels: no AVX2 on this processor");
        return *k;
    }
    if (path == LanePath::EmulatedFma) return kEmulatedFma[static_cast<std::size_t>(limbs - 1)];
    return kEmulated[static_cast<std::size_t>(limbs - 1)];
}

}  // namespace modern
