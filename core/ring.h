// What the two pipeline rings (the video CFrameCache and the audio
// CAudioBufferPool) share: the answer of a wait, the flags that one side
// sets and the others read, the bounded wait on a slot, and slot memory.
//
// Memory order: a side that hands a slot over stores its marker with
// release order after it has filled (or emptied) the slot; the other side
// loads the marker with acquire order before it touches the slot. The flags
// use the same pair, so what a thread wrote before setting a flag is seen
// by the thread that finds it set.
//
// WaitForRing never waits without end: it returns when the slot is ready,
// when the stop request is set (checked first, before every wait), or when
// the time-out has passed. The event only wakes it; the condition is
// checked again after every wake-up, so a stale or shared signal does no
// harm.
#pragma once

#include "platform/event.h"
#include "platform/workerthread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

enum class RingWait { kReady, kTimedOut, kStopped };

class RingFlag {
 public:
  void Set(bool on = true) { value_.store(on, std::memory_order_release); }
  void Clear() { Set(false); }
  bool IsSet() const { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> value_{false};
};

// Waits until ready() holds, waking on `wake` and on the stop request (null
// for none). With pollMs below the time-out the condition is also checked
// every pollMs, for a condition whose change nobody signals.
template <typename Ready>
RingWait WaitForRing(CEvent& wake, Ready ready, unsigned timeoutMs, CStopRequest* stop,
                     unsigned pollMs = kWaitInfinite) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  CEvent* stopEvent = stop ? &stop->Event() : nullptr;
  for (;;) {
    if (stop && stop->IsSet()) return RingWait::kStopped;
    if (ready()) return RingWait::kReady;
    unsigned slice = pollMs;
    if (timeoutMs != kWaitInfinite) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return RingWait::kTimedOut;
      if (static_cast<unsigned long long>(left) < slice) slice = static_cast<unsigned>(left);
    }
    WaitForAny({&wake, stopEvent}, slice);
  }
}

// Slot memory of a ring, uninitialised; null when it cannot be had.
std::unique_ptr<uint8_t[]> AllocRingBuffer(size_t bytes);
// Tests: the next `count` ring allocations succeed and every later one
// fails; a negative count lifts the limit.
void SetRingAllocationsForTesting(int count);
