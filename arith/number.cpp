// Number objects: creation within the memory budget, destruction, the normal
// form, the shared modulus, the unit's flags and its warning routine.
//
// A number of capacity cap owns an array of cap + 1 digits, (cap + 1) * 4
// bytes, taken from the memory budget. When the largest free block is too
// small, the number is made with capacity 1 (two slots, 8 bytes, granted
// outside the budget), the shortage is reported on every channel and the
// running computation is told to stop through MPAborted; no warning is
// raised, so the value 0 is not mistaken for a result of the arithmetic. Only
// when the system itself refuses even those 8 bytes does the program stop --
// or, for a host that asked for it, the creation throws MPMemoryRefused.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "arith/channels.h"
#include "arith/number.h"
#include "platform/heap.h"

bool MPWarned = false;
bool MPWarnOn = true;
bool MPAborted = false;
bool SoftAbort = false;
bool KeyHit = false;
bool TimeDiagOn = false;

MPInt* MPModulus = nullptr;

namespace {

constexpr std::size_t ArrayBytes(int capacity) { return static_cast<std::size_t>(capacity + 1) * sizeof(Digit); }

std::uint64_t shortMemoryCount = 0;
std::string& LastShortMemoryLine() {
    static std::string* line = new std::string;  // lives as long as the process
    return *line;
}

void ReportShortMemory(std::int64_t need) {
    const std::int64_t total = platform::HeapFree();
    const std::int64_t largest = platform::HeapLargest();
    std::string line = total == largest
        ? "MemAvail = MaxAvail = " + std::to_string(largest)
        : "MemAvail = " + std::to_string(total) + ", MaxAvail = " + std::to_string(largest);
    line += ", need " + std::to_string(need);
    ++shortMemoryCount;
    LastShortMemoryLine() = line;
    LineEvery(line);
}

bool stopOnRefusal = true;

[[noreturn]] void StopOutOfMemory(std::size_t bytes) {
    if (!stopOnRefusal) throw MPMemoryRefused(bytes);
    LineEvery("Out of memory: the system refused " + std::to_string(bytes) + " bytes, stopping");
    for (platform::Channel* channel : OutChannels)
        if (channel != nullptr) channel->Flush();
    std::exit(EXIT_FAILURE);
}

}  // namespace

MPMemoryRefused::MPMemoryRefused(std::size_t bytes)
    : bytes_(bytes), message_("out of memory: the system refused " + std::to_string(bytes) + " bytes") {}

void MPStopOnRefusedMemory(bool stop) { stopOnRefusal = stop; }

std::uint64_t MPShortMemoryCount() { return shortMemoryCount; }

const std::string& MPLastShortMemoryLine() { return LastShortMemoryLine(); }

MPNat::~MPNat() {
    if (cap != -1 && digits != nullptr) platform::HeapRelease(digits, ArrayBytes(cap));
}

void MPNat::Init(int capacity) {
    if (cap != -1 && digits != nullptr) platform::HeapRelease(digits, ArrayBytes(cap));
    digits = nullptr;
    cap = -1;  // a number whose creation throws owns nothing

    int wanted = capacity < 1 ? 1 : capacity > MPMaxCapacity ? MPMaxCapacity : capacity;
    const auto need = static_cast<std::int64_t>(ArrayBytes(wanted));
    void* block = nullptr;
    if (platform::HeapLargest() >= need) block = platform::HeapAllocate(ArrayBytes(wanted));
    if (block == nullptr) {
        ReportShortMemory(need);
        wanted = 1;
        MPAborted = true;
        block = platform::HeapAllocate(ArrayBytes(wanted));
        if (block == nullptr) StopOutOfMemory(ArrayBytes(wanted));
    }
    cap = static_cast<std::int16_t>(wanted);
    digits = static_cast<Digit*>(block);
    len = 1;
    SetZero();
}

void MPNat::Done() {
    if (cap != -1 && digits != nullptr) platform::HeapRelease(digits, ArrayBytes(cap));
    digits = nullptr;
    cap = -1;
}

void MPNat::SetZero() {
    digits[0] = 0;
    len = 1;
}

void MPNat::Normalize() {
    if (len < 1) SetZero();
    int top = len - 1;
    while (top > 0 && digits[top] == 0) --top;
    len = static_cast<std::int16_t>(top + 1);
}

void MPInt::Init(int capacity) {
    MPNat::Init(capacity);
    negative = false;
}

void MPInt::Done() { MPNat::Done(); }

void MPInt::SetZero() {
    MPNat::SetZero();
    negative = false;
}

void MPInt::Normalize() {
    MPNat::Normalize();
    if (IsZero()) negative = false;
}

void MPWorkspace::Init(int capacity) {
    delete MPModulus;
    MPModulus = new MPInt(capacity > MPMaxCapacity ? MPMaxCapacity : capacity);
}

void MPWarn(std::string_view message) {
    MPWarned = true;
    if (!MPWarnOn) return;
    for (int slot = 0; slot <= OutLast && slot < 2; ++slot) {
        platform::Channel* channel = OutChannels[slot];
        if (channel == nullptr) continue;
        channel->Line(message);
        channel->EndLine();
    }
}
