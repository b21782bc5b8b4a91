// Processor features, asked once of the CPU identification instruction, with
// the operating system's register-saving mask (xgetbv) for the wide vectors.
#include "platform/cpu.h"

#include <cstdint>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#define VEXOLAN_X86 1
#include <cpuid.h>
#endif

namespace platform {

namespace {

#ifdef VEXOLAN_X86
struct Features {
    bool avx2 = false, fma = false, bmi2 = false, adx = false, avx512 = false, ifma = false;
};

std::uint64_t SavedStateMask() {
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
}

Features Ask() {
    Features f;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return f;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool fma = (ecx & (1u << 12)) != 0;
    const std::uint64_t saved = osxsave ? SavedStateMask() : 0;
    const bool ymmSaved = (saved & 0x6) == 0x6;           // SSE and AVX state
    const bool zmmSaved = (saved & 0xe6) == 0xe6;         // also opmask, ZMM0-15 high, ZMM16-31
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.bmi2 = (ebx & (1u << 8)) != 0;
    f.adx = (ebx & (1u << 19)) != 0;
    f.avx2 = ymmSaved && (ebx & (1u << 5)) != 0;
    f.fma = ymmSaved && fma;
    const bool avx512f = (ebx & (1u << 16)) != 0;
    const bool avx512dq = (ebx & (1u << 17)) != 0;
    const bool avx512bw = (ebx & (1u << 30)) != 0;
    const bool avx512vl = (ebx & (1u << 31)) != 0;
    f.avx512 = zmmSaved && avx512f && avx512dq && avx512bw && avx512vl;
    f.ifma = f.avx512 && (ebx & (1u << 21)) != 0;
    return f;
}

// VEXOLAN_NO_AVX512 takes the 512-bit features away after the question, so
// that every kernel chooses as it would on a processor with AVX2 alone.
Features AskAndSwitch() {
    Features f = Ask();
    if (Avx512SwitchedOff()) f.avx512 = f.ifma = false;
    return f;
}

const Features& Cpu() {
    static const Features features = AskAndSwitch();
    return features;
}
#endif

}  // namespace

#ifdef VEXOLAN_X86
bool HasX87() { return true; }
bool HasAvx2() { return Cpu().avx2; }
bool HasFma() { return Cpu().fma; }
bool HasBmi2() { return Cpu().bmi2; }
bool HasAdx() { return Cpu().adx; }
bool HasAvx512() { return Cpu().avx512; }
bool HasAvx512Ifma() { return Cpu().ifma; }
#else
bool HasX87() { return false; }
bool HasAvx2() { return false; }
bool HasFma() { return false; }
bool HasBmi2() { return false; }
bool HasAdx() { return false; }
bool HasAvx512() { return false; }
bool HasAvx512Ifma() { return false; }
#endif

bool SimdSwitchedOffBy(const char* value) {
    return value != nullptr && *value != '\0' && *value != '0';
}

bool Avx512SwitchedOff() {
    static const bool off = SimdSwitchedOffBy(std::getenv("VEXOLAN_NO_AVX512"));
    return off;
}

bool SimdSwitchedOff() {
    static const bool off = SimdSwitchedOffBy(std::getenv("VEXOLAN_NO_SIMD"));
    return off;
}

}  // namespace platform
