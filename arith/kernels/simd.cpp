// The kernels' dispatch: decided once from the processor and the
// environment, changeable by tests and benchmarks.
#include "arith/kernels/simd.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "arith/kernels/fma.h"
#include "arith/kernels/mul.h"
#include "platform/cpu.h"

namespace kernels {
namespace {

// AMD family 17h models 00h..2Fh execute 256-bit vector operations as two
// 128-bit halves.
bool SplitsWideVectors() {
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return false;
    const bool amd = ebx == 0x68747541u && edx == 0x69746e65u && ecx == 0x444d4163u;   // "AuthenticAMD"
    if (!amd || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const unsigned baseFamily = (eax >> 8) & 0xFu;
    const unsigned family = baseFamily == 0xFu ? baseFamily + ((eax >> 20) & 0xFFu) : baseFamily;
    const unsigned model = ((eax >> 4) & 0xFu) | (baseFamily == 0xFu ? ((eax >> 16) & 0xFu) << 4 : 0u);
    return family == 0x17u && model < 0x30u;
#else
    return false;
#endif
}

bool Available(KernelShape shape) {
    switch (shape) {
        case KernelShape::Plain: return true;
        case KernelShape::Avx2: return platform::HasAvx2();
        case KernelShape::Fma128:
        case KernelShape::Fma256:
        case KernelShape::Ifma512Emulated: return platform::HasAvx2() && platform::HasFma();
        case KernelShape::Ifma512: return platform::HasAvx2() && platform::HasFma() && platform::HasAvx512Ifma();
    }
    return false;
}

}  // namespace

KernelShape ShapeForNoSimd(const char* noSimd) {
    if (platform::SimdSwitchedOffBy(noSimd)) return KernelShape::Plain;
    return PreferredShape();
}

namespace {

// Nanoseconds for 64 rows of a product of 128 digits in a shape's row
// kernel, the least of a few runs (the first one warms up).
double RowTime(KernelShape shape) {
    constexpr int kDigits = 128, kRows = 64, kColumns = kDigits + kRows + 8;
    static Digit rows[kRows];
    static double padded[kDigits + 14];
    static std::int64_t lanes[kDigits + kLanePadBefore + kLanePadAfter];
    static std::uint64_t columns[kColumns + kLaneColumnsBeyond];
    Digit digits[kDigits];
    for (int i = 0; i < kDigits; ++i) digits[i] = static_cast<Digit>((i * 7919u + 13u) % kBase);
    for (int j = 0; j < kRows; ++j) rows[j] = static_cast<Digit>((j * 104729u + 7u) % kBase);
    WidenPaddedDoubles(digits, kDigits, padded + 7);
    WidenPaddedLanes(digits, kDigits, lanes + kLanePadBefore);
    double best = 1e30;
    for (int run = 0; run < 6; ++run) {
        for (auto& c : columns) c = 0;
        const auto start = std::chrono::steady_clock::now();
        if (shape == KernelShape::Ifma512) {
            MulAddRowsIfma512(columns, kColumns, lanes + kLanePadBefore, kDigits, rows, 0, kRows);
        } else {
            for (int j = 0; j < kRows; j += 8) {
                double multipliers[8];
                for (int r = 0; r < 8; ++r) multipliers[r] = rows[j + r];
                auto* acc = reinterpret_cast<std::int64_t*>(columns + j);
                if (shape == KernelShape::Fma128)
                    FmaEightRows128(acc, kDigits + 7, padded + 7, multipliers);
                else
                    FmaEightRows256(acc, kDigits + 7, padded + 7, multipliers);
            }
        }
        const auto stop = std::chrono::steady_clock::now();
        if (run > 0) best = std::min(best, std::chrono::duration<double, std::nano>(stop - start).count());
    }
    return best;
}

// Among the FMA shapes (and IFMA where there is one), the one whose product
// rows ran fastest here.
KernelShape FastestByMeasurement() {
    std::vector<KernelShape> candidates = {KernelShape::Fma256, KernelShape::Fma128};
    if (platform::HasAvx512Ifma()) candidates.insert(candidates.begin(), KernelShape::Ifma512);
    KernelShape fastest = candidates.front();
    double best = 1e30;
    for (KernelShape shape : candidates) {
        const double time = RowTime(shape);
        if (time < best) {
            best = time;
            fastest = shape;
        }
    }
    return fastest;
}

}  // namespace

KernelShape PreferredShape() {
    if (!platform::HasAvx2()) return KernelShape::Plain;
    if (!platform::HasFma()) return KernelShape::Avx2;
    // The family decides where it is known to split wide vectors; elsewhere
    // the rows are timed once.
    if (SplitsWideVectors() && !platform::HasAvx512Ifma()) return KernelShape::Fma128;
    static const KernelShape measured = FastestByMeasurement();
    return measured;
}

// Decided when the program is loaded, so that asking costs one load.
KernelShape shapeChosen = platform::SimdSwitchedOff() ? KernelShape::Plain : PreferredShape();

bool UseShape(KernelShape wanted) {
    if (!Available(wanted)) return false;
    shapeChosen = wanted;
    return true;
}

const char* ShapeName(KernelShape shape) {
    switch (shape) {
        case KernelShape::Plain: return "plain";
        case KernelShape::Avx2: return "avx2";
        case KernelShape::Fma128: return "fma128";
        case KernelShape::Fma256: return "fma256";
        case KernelShape::Ifma512: return "ifma512";
        case KernelShape::Ifma512Emulated: return "ifma512emu";
    }
    return "?";
}

bool UseSimd(bool wanted) {
    shapeChosen = wanted ? PreferredShape() : KernelShape::Plain;
    return SimdInUse();
}

}  // namespace kernels
