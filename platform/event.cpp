#include "platform/event.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

namespace {

// Values of a waiter's fired word besides the index of the event that woke it.
constexpr int kNotFired = -1;
constexpr int kGaveUp = -2;

}  // namespace

// One thread inside WaitForAny. It lives on that thread's stack; every event
// it is registered with removes it (under the event's mutex) before the wait
// returns, so no event touches it afterwards.
struct CEvent::Waiter {
  std::mutex mutex;
  std::condition_variable wake;
  // kNotFired, kGaveUp, or the index of the event that let the wait go; it
  // changes once, by compare-and-swap, from kNotFired.
  std::atomic<int> fired{kNotFired};
};

CEvent::CEvent(ResetMode mode, bool initiallySet) : mode_(mode), signalled_(initiallySet) {}

CEvent::~CEvent() = default;

bool CEvent::WakeWaitersLocked() {
  bool taken = false;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    int expected = kNotFired;
    if (!it->waiter->fired.compare_exchange_strong(expected, it->index)) {
      // Woken by another event or gone by its time-out: it removes itself.
      ++it;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(it->waiter->mutex);
      it->waiter->wake.notify_one();
    }
    it = waiters_.erase(it);
    taken = true;
    if (mode_ == ResetMode::kAuto) break;
  }
  return taken;
}

void CEvent::ConsumeLocked() {
  if (mode_ == ResetMode::kAuto) signalled_ = false;
}

void CEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == ResetMode::kManual) {
    signalled_ = true;
    WakeWaitersLocked();
  } else if (!signalled_ && !WakeWaitersLocked()) {
    signalled_ = true;
  }
}

void CEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

void CEvent::Pulse() {
  std::lock_guard<std::mutex> lock(mutex_);
  WakeWaitersLocked();
  signalled_ = false;
}

bool CEvent::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

bool CEvent::Wait(unsigned timeoutMs) {
  CEvent* self = this;
  return WaitForAny(&self, 1, timeoutMs) == 0;
}

int WaitForAny(std::initializer_list<CEvent*> events, unsigned timeoutMs) {
  return WaitForAny(events.begin(), events.size(), timeoutMs);
}

int WaitForAny(CEvent* const* events, size_t count, unsigned timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  CEvent::Waiter waiter;

  // Register with each event in turn; one that is set already ends the
  // registration and is taken at once.
  size_t registered = 0;
  for (; registered < count; ++registered) {
    CEvent* event = events[registered];
    if (!event) continue;
    std::lock_guard<std::mutex> lock(event->mutex_);
    if (event->signalled_) {
      int expected = kNotFired;
      if (waiter.fired.compare_exchange_strong(expected, static_cast<int>(registered)))
        event->ConsumeLocked();
      break;
    }
    event->waiters_.push_back({&waiter, static_cast<int>(registered)});
  }

  int result;
  {
    std::unique_lock<std::mutex> lock(waiter.mutex);
    auto fired = [&] { return waiter.fired.load() != kNotFired; };
    if (timeoutMs == kWaitInfinite)
      waiter.wake.wait(lock, fired);
    else
      waiter.wake.wait_until(lock, deadline, fired);
    int expected = kNotFired;
    if (waiter.fired.compare_exchange_strong(expected, kGaveUp))
      result = kWaitTimedOut;
    else
      result = expected;
  }

  for (size_t i = 0; i < registered && i < count; ++i) {
    CEvent* event = events[i];
    if (!event) continue;
    std::lock_guard<std::mutex> lock(event->mutex_);
    auto& list = event->waiters_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const CEvent::Entry& e) { return e.waiter == &waiter; }),
               list.end());
  }
  return result;
}
