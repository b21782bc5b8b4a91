// The kernels' dispatch: decided once from the processor and the
// environment, changeable by tests and benchmarks.
#include "arith/kernels/simd.h"

#include <cstdlib>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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
    if (noSimd != nullptr && *noSimd != '\0' && *noSimd != '0') return KernelShape::Plain;
    return PreferredShape();
}

KernelShape PreferredShape() {
    if (!platform::HasAvx2()) return KernelShape::Plain;
    if (!platform::HasFma()) return KernelShape::Avx2;
    if (platform::HasAvx512Ifma()) return KernelShape::Ifma512;
    return SplitsWideVectors() ? KernelShape::Fma128 : KernelShape::Fma256;
}

// Decided when the program is loaded, so that asking costs one load.
KernelShape shapeChosen = ShapeForNoSimd(std::getenv("VEXOLAN_NO_SIMD"));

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
