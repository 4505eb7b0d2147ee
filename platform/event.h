// Events: the wake-up signal the pipeline stages, the context runs and the
// session workers wait on.
//
// An auto-reset event, once set, lets exactly one wait return and is then
// unsignalled again; when nobody waits it stays set until a wait takes it.
// A manual-reset event stays set until Reset and lets every wait return
// meanwhile. Pulse wakes only the threads that wait at that moment (one for
// an auto-reset event, all for a manual-reset one) and leaves the event
// unsignalled, so a wait that starts after a pulse does not see it.
//
// WaitForAny waits on several events at once and returns the index of the
// one that let it go (the lowest index when several are set already), or
// kWaitTimedOut. Waiting on one event is WaitForAny on one. Time-outs are
// milliseconds on the monotonic clock; kWaitInfinite waits without limit.
//
// Locking: every event has its own mutex; a waiter has one more, always
// taken after an event's. All operations may be called from any thread at
// any time while the event exists. The owner destroys an event only when no
// thread waits on it (the rings and the workers guarantee that by joining
// the threads that wait first).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <vector>

constexpr unsigned kWaitInfinite = 0xFFFFFFFFu;
constexpr int kWaitTimedOut = -1;

class CEvent {
 public:
  enum class ResetMode { kAuto, kManual };

  explicit CEvent(ResetMode mode = ResetMode::kAuto, bool initiallySet = false);
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void Set();
  void Reset();
  void Pulse();
  // True when the event let the wait go within the time-out.
  bool Wait(unsigned timeoutMs);
  // The signalled state now (it can change at once unless the caller alone
  // sets and resets the event).
  bool IsSet() const;
  bool IsManualReset() const { return mode_ == ResetMode::kManual; }

 private:
  friend int WaitForAny(CEvent* const* events, size_t count, unsigned timeoutMs);
  struct Waiter;
  struct Entry {
    Waiter* waiter;
    int index;
  };

  // Hands the signal to the waiters registered now: the first one not yet
  // woken for an auto-reset event, every one for a manual-reset event.
  // Returns true when some waiter took it. Caller holds mutex_.
  bool WakeWaitersLocked();
  // Takes the signal for a wait that found the event set. Caller holds mutex_.
  void ConsumeLocked();

  const ResetMode mode_;
  mutable std::mutex mutex_;
  bool signalled_;
  std::vector<Entry> waiters_;
};

// Waits until one of the events lets the wait go; returns its index (into
// the array) or kWaitTimedOut. A null entry is never signalled.
int WaitForAny(CEvent* const* events, size_t count, unsigned timeoutMs);
int WaitForAny(std::initializer_list<CEvent*> events, unsigned timeoutMs);
