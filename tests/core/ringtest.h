// What the ring tests share.
#pragma once

#include "core/ring.h"

// Generous bound for waits that must end: far above any scheduling delay.
constexpr unsigned kRingTestLongMs = 20000;

// While it lives, only the next `count` ring allocations succeed.
struct RingAllocationLimit {
  explicit RingAllocationLimit(int count) { SetRingAllocationsForTesting(count); }
  ~RingAllocationLimit() { SetRingAllocationsForTesting(-1); }
  RingAllocationLimit(const RingAllocationLimit&) = delete;
  RingAllocationLimit& operator=(const RingAllocationLimit&) = delete;
};
