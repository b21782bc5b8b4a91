// What the processor offers.
#pragma once

namespace platform {
// The floating-point coprocessor word of the banner: true where the CPU has an
// x87 unit (every x86).
bool HasX87();
// AVX2 is usable (CPU and operating system); for the digit kernels' dispatch.
bool HasAvx2();
// Fused multiply-add is usable; the trial-division kernels need it beside AVX2.
bool HasFma();
}  // namespace platform
