// Which variant of the digit kernels runs: the AVX2 one (256-bit lanes,
// compiled through function target attributes) or the baseline one that every
// x86-64 processor runs.
//
// The choice is made once, on first use: AVX2 when the processor and the
// operating system offer it and the environment variable VEXOLAN_NO_SIMD is
// not set. Tests call UseSimd to run both paths in one program.
#pragma once

namespace kernels {

extern bool simdChosen;
// True while the AVX2 kernels are in use.
inline bool SimdInUse() { return simdChosen; }
// Asks for the AVX2 kernels (granted only where the processor has AVX2) or
// for the baseline ones. Returns whether the AVX2 kernels are now in use.
bool UseSimd(bool wanted);

}  // namespace kernels
