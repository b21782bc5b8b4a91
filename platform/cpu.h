// What the processor offers, and the one switch that turns every vector path
// off.
//
// Each feature is asked once. The wide-register features (AVX2, AVX-512) are
// reported only where the operating system also saves those registers across
// a task switch (the XCR0 bits read with xgetbv), since a processor that has
// the instructions under a system that does not save the registers would
// corrupt them at the first preemption.
#pragma once

namespace platform {
// The floating-point coprocessor word of the banner: true where the CPU has an
// x87 unit (every x86).
bool HasX87();
// AVX2 is usable (CPU and operating system); for the digit kernels' dispatch.
bool HasAvx2();
// Fused multiply-add is usable; the trial-division kernels need it beside AVX2.
bool HasFma();
// The scalar carry-chain instructions: mulx (BMI2) and adcx/adox (ADX).
bool HasBmi2();
bool HasAdx();
// AVX-512 foundation with the opmask and 512-bit state saved by the system,
// and the byte/word and vector-length extensions that integer kernels use.
bool HasAvx512();
// The 52-bit integer multiply-adds vpmadd52luq/vpmadd52huq (AVX-512 IFMA),
// on top of HasAvx512.
bool HasAvx512Ifma();

// The environment variable VEXOLAN_NO_SIMD, read once: set to a value that is
// not empty and does not begin with "0", it switches every vector and
// special-instruction path off (the digit kernels, trial division, the limb
// arithmetic's carry chains, the AVX-512 and IFMA kernels), so that the plain
// C++ paths run. Set to "" or "0", or unset, every path the CPU has may run.
bool SimdSwitchedOff();
// The rule itself, for a given value of the variable (nullptr: unset).
bool SimdSwitchedOffBy(const char* value);
// VEXOLAN_NO_AVX512, by the same rule: HasAvx512 and HasAvx512Ifma answer
// false, so that a processor with AVX-512 runs the paths of one with AVX2
// alone (AVX2, FMA, BMI2 and ADX stay as the processor has them).
bool Avx512SwitchedOff();
}  // namespace platform
