// The eight-lane residues: the plain C++ lane operations, the kernel tables
// per limb count, and the choice of path (see ecm_vec.h).
//
// The emulated lane type is platform::Lanes8 with the multiply-adds of
// platform/madd52.h; the kernels are the templates of ecm_vec_lanes.h,
// instantiated for every limb count from 1 to kMaxLaneLimbs. The IFMA table
// lives in ecm_vec_ifma.cpp, compiled for that instruction set.
#include "factor/modern/ecm_vec.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "platform/cpu.h"
#include "platform/madd52.h"
#include "factor/modern/ecm_vec_lanes.h"

namespace modern {
namespace {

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
    template <class Op>
    static T Each(const T& a, const T& b, Op op) {
        T r;
        for (int i = 0; i < 8; ++i) r.lane[i] = op(a.lane[i], b.lane[i]);
        return r;
    }
    static T Add(const T& a, const T& b) { return Each(a, b, [](std::uint64_t x, std::uint64_t y) { return x + y; }); }
    static T Sub(const T& a, const T& b) { return Each(a, b, [](std::uint64_t x, std::uint64_t y) { return x - y; }); }
    static T Shr52(const T& a) { return Each(a, a, [](std::uint64_t x, std::uint64_t) { return x >> 52; }); }
    static T Sra52(const T& a) {
        return Each(a, a, [](std::uint64_t x, std::uint64_t) {
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(x) >> 52);
        });
    }
    static T And52(const T& a) {
        return Each(a, a, [](std::uint64_t x, std::uint64_t) { return x & platform::Mask52; });
    }
    static T IfNegative(const T& sign, const T& yes, const T& no) {
        T r;
        for (int i = 0; i < 8; ++i) r.lane[i] = static_cast<std::int64_t>(sign.lane[i]) < 0 ? yes.lane[i] : no.lane[i];
        return r;
    }
};

using W = lanes::Word;
static_assert(sizeof(W) == sizeof(std::uint64_t));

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

template <std::size_t... I>
std::array<LaneKernels, sizeof...(I)> EmulatedTable(std::index_sequence<I...>) {
    return {LaneKernels{&EmulatedMul<int(I) + 1>, &EmulatedSqr<int(I) + 1>, &EmulatedAdd<int(I) + 1>, &EmulatedSub<int(I) + 1>}...};
}

const std::array<LaneKernels, kMaxLaneLimbs> kEmulated = EmulatedTable(std::make_index_sequence<kMaxLaneLimbs>());

}  // namespace

bool LanePathAvailable(LanePath path) {
    switch (path) {
    case LanePath::Emulated: return true;
    case LanePath::Ifma:
        return platform::HasAvx512Ifma() && !platform::SimdSwitchedOff() && IfmaLaneKernels(1) != nullptr;
    }
    return false;
}

int LaneLimbsFor(const Nat& n) {
    const int limbs = static_cast<int>((n.BitLength() + 2 + 51) / 52);
    return limbs <= kMaxLaneLimbs ? limbs : 0;
}

const LaneKernels& LaneKernelsFor(LanePath path, int limbs) {
    if (limbs < 1 || limbs > kMaxLaneLimbs) throw std::logic_error("lane kernels: limb count out of range");
    if (path == LanePath::Ifma) {
        const LaneKernels* k = IfmaLaneKernels(limbs);
        if (k == nullptr || !LanePathAvailable(path)) throw std::logic_error("lane kernels: no IFMA on this processor");
        return *k;
    }
    return kEmulated[static_cast<std::size_t>(limbs - 1)];
}

}  // namespace modern
