// The kernels' dispatch flag: decided once from the processor and the
// environment, changeable by tests.
#include "arith/kernels/simd.h"

#include <cstdlib>

#include "platform/cpu.h"

namespace kernels {
namespace {

bool InitialChoice() {
    const char* off = std::getenv("VEXOLAN_NO_SIMD");
    if (off != nullptr && *off != '\0' && *off != '0') return false;
    return platform::HasAvx2();
}

bool& Choice() {
    static bool simd = InitialChoice();
    return simd;
}

}  // namespace

bool SimdInUse() { return Choice(); }

bool UseSimd(bool wanted) {
    Choice() = wanted && platform::HasAvx2();
    return Choice();
}

}  // namespace kernels
