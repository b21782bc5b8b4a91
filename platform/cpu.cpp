// Processor features, asked once of the CPU identification the compiler's
// runtime keeps (which also checks that the operating system saves the wide
// registers).
#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#define VEXOLAN_X86 1
// __builtin_cpu_supports takes the feature's name as a literal only.
#define VEXOLAN_CPU_HAS(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature) != 0)
#endif

namespace platform {

#ifdef VEXOLAN_X86
bool HasX87() { return true; }
bool HasAvx2() {
    static const bool avx2 = VEXOLAN_CPU_HAS("avx2");
    return avx2;
}
bool HasFma() {
    static const bool fma = VEXOLAN_CPU_HAS("fma");
    return fma;
}
#else
bool HasX87() { return false; }
bool HasAvx2() { return false; }
bool HasFma() { return false; }
#endif

}  // namespace platform
