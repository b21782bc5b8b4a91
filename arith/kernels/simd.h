// Which shape of the digit kernels runs.
//
//   Plain   the portable C++ loops that every x86-64 processor runs;
//   Avx2    256-bit integer lanes (32 x 32 -> 64-bit lane multiplies);
//   Fma128  the products and the long division's passes as exact
//           double-precision fused multiply-adds in 128-bit vectors, the
//           other kernels as with Avx2;
//   Fma256  the same in 256-bit vectors;
//   Ifma512 the products in digit pairs of base 10^14 on the 52-bit
//           multiply-adds of AVX-512 IFMA (kernels/pairmul.h), the powers'
//           reductions through the modulus' reciprocal on those products
//           (kernels/barrett.h), the long division's passes in 64-bit
//           integer lanes (a digit product is below 10^14 < 2^52, so
//           vpmadd52luq forms it exactly), eight lanes to a register, the
//           rest as with Fma256;
//   Ifma512Emulated  the same lane algorithm on the plain C++ emulation of
//           the multiply-adds (platform/madd52.h), for tests on any machine
//           with AVX2 and FMA; never chosen by itself.
//
// The choice is made once, when the program is loaded: Plain when the
// environment variable VEXOLAN_NO_SIMD is set (to a value not empty and not
// beginning with "0") or
// the processor lacks AVX2; Avx2 where it has AVX2 but no FMA; otherwise one
// of the FMA shapes by processor family. The processors that split every
// 256-bit operation into two 128-bit halves (AMD family 17h below model 30h)
// run Fma128, for which they have twice the multiply units of the integer
// lanes and no penalty for the narrow vectors. On every other one the family
// says too little (IFMA may run at full width or in halves, 256-bit vectors
// likewise), so the product's rows are timed once, at load, in Fma256,
// Fma128 and, where the processor has IFMA, Ifma512, and the fastest runs.
// Tests and benchmarks call UseShape to run every shape in one program.
#pragma once

namespace kernels {

enum class KernelShape { Plain, Avx2, Fma128, Fma256, Ifma512, Ifma512Emulated };

extern KernelShape shapeChosen;
inline KernelShape ShapeInUse() { return shapeChosen; }
// True while any vector shape is in use (the integer AVX2 kernels of the
// additions and subtractions run under every one of them).
inline bool SimdInUse() { return shapeChosen != KernelShape::Plain; }
// The FMA shapes and the IFMA ones built on them (eight rows per pass, the
// redundant long division).
inline bool FmaInUse() { return shapeChosen != KernelShape::Plain && shapeChosen != KernelShape::Avx2; }
inline bool IfmaInUse() {
    return shapeChosen == KernelShape::Ifma512 || shapeChosen == KernelShape::Ifma512Emulated;
}

// Asks for a shape; granted only where the processor has what it needs
// (AVX2, and FMA for the FMA shapes). Returns whether it is now in use;
// when it is not, the shape in use is left as it was.
bool UseShape(KernelShape wanted);
// The shape the processor would run without VEXOLAN_NO_SIMD.
KernelShape PreferredShape();
// The shape chosen at load time for this value of VEXOLAN_NO_SIMD (nullptr
// when it is not set).
KernelShape ShapeForNoSimd(const char* noSimd);
// The short name of a shape: "plain", "avx2", "fma128", "fma256", "ifma512",
// "ifma512emu".
const char* ShapeName(KernelShape shape);

// Vector kernels on or off: on means the preferred shape. Returns whether a
// vector shape is now in use.
bool UseSimd(bool wanted);

}  // namespace kernels
