// The memory budget that stands in for the free heap.
//
// Digit arrays are counted against a fixed budget. Free memory and the
// largest block are the same figure (the budget has no fragmentation): the
// budget minus what is in use, never below zero. An allocation is counted
// even when it passes the budget, so that the two-slot fallback number of a
// short-memory creation can always be had; only the system itself can refuse
// a block, and then HeapAllocate returns nullptr.
#include "platform/heap.h"

#include <algorithm>
#include <new>

namespace platform {
namespace {
std::int64_t budgetBytes = kHeapBudget;
std::int64_t usedBytes = 0;
std::int64_t grantsLeft = -1;  // HeapRefuseAfter's count; negative: no refusal
}  // namespace

std::int64_t HeapFree() { return std::max<std::int64_t>(0, budgetBytes - usedBytes); }

std::int64_t HeapLargest() { return HeapFree(); }

void* HeapAllocate(std::size_t bytes) {
    if (grantsLeft == 0) return nullptr;
    if (grantsLeft > 0) --grantsLeft;
    void* block = ::operator new(bytes, std::nothrow);
    if (block != nullptr) usedBytes += static_cast<std::int64_t>(bytes);
    return block;
}

void HeapRelease(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    ::operator delete(block);
    usedBytes -= static_cast<std::int64_t>(bytes);
}

void HeapSetBudget(std::int64_t bytes) { budgetBytes = bytes; }

void HeapRefuseAfter(std::int64_t granted) { grantsLeft = granted; }

}  // namespace platform
