// Processor features, asked once of the CPU identification the compiler's
// runtime keeps (which also checks that the operating system saves the wide
// registers).
#include "platform/cpu.h"

namespace platform {

bool HasX87() {
#if defined(__x86_64__) || defined(__i386__)
    return true;
#else
    return false;
#endif
}

bool HasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
#else
    return false;
#endif
}

}  // namespace platform
