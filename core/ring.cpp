/*
 * Hands out slot memory without throwing, after drawing on an optional allocation budget that
 * threads share through an atomic counter.
 */
#include "core/ring.h"

#include <new>

namespace {

std::atomic<int> gAllocationsLeft{-1};

bool AllocationPermitted() {
  int left = gAllocationsLeft.load();
  while (left >= 0) {
    if (left == 0) return false;
    // A failed exchange reloads left, so the loop tests the current count again.
    if (gAllocationsLeft.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

}  // namespace

std::unique_ptr<uint8_t[]> AllocRingBuffer(size_t bytes) {
  if (bytes == 0 || !AllocationPermitted()) return nullptr;
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

void SetRingAllocationsForTesting(int count) { gAllocationsLeft.store(count < 0 ? -1 : count); }
