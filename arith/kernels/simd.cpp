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

}  // namespace

// Decided when the program is loaded, so that asking costs one load.
bool simdChosen = InitialChoice();

bool UseSimd(bool wanted) {
    simdChosen = wanted && platform::HasAvx2();
    return simdChosen;
}

}  // namespace kernels
