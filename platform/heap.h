// The memory budget that stands in for the free heap.
//
// Digit arrays are accounted against a fixed budget, so that the free figure
// of the prompt and the largest free block are known exactly and tests can
// lower the budget to drive the short-memory path.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

constexpr std::int64_t kHeapBudget = 16 * 1024 * 1024;

std::int64_t HeapFree();       // total free bytes of the budget
std::int64_t HeapLargest();    // largest block that can be had
void* HeapAllocate(std::size_t bytes);            // within the budget; nullptr if the system has none
void HeapRelease(void* block, std::size_t bytes);
// For tests: the budget's size from now on (what is in use stays in use).
void HeapSetBudget(std::int64_t bytes);
// For tests: the system refuses every block after `granted` more have been
// given (a negative count: it never refuses, the default).
void HeapRefuseAfter(std::int64_t granted);

}  // namespace platform
