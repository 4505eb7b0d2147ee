// Worker threads that are asked to stop, never killed.
//
// CStopRequest is the cooperative stop signal of one worker: anyone may set
// it, the worker's function checks it (IsSet) at its own pace, sleeps on it
// (WaitFor, which returns early once it is set), or waits on it together
// with other events through Event() and WaitForAny. Once set it stays set.
//
// CWorkerThread runs one function on a std::thread. The function gets the
// thread's stop request and returns the thread's exit code. Join waits a
// bounded time: when the function has not returned by then, Join says so
// and the thread stays joinable; nothing is ever terminated. The thread's
// stop request, exit code and end signal live in a block shared with the
// thread, so they stay valid even after Detach, while the thread runs on.
// The destructor of a worker that still runs asks it to stop and joins it
// without limit: a function that ignores its stop request blocks there, and
// never reads freed memory. Whatever the function itself uses (a context, a
// ring) must outlive the function; a detached function must own it.
//
// A thread may carry one scope object (CThreadScope), installed for a
// stretch of code with CThreadScopeGuard. Start hands the starting thread's
// scope on to the new thread for the whole function, so everything a
// stretch starts (and what those threads start in turn) carries it too.
// The media server puts the preference values of one request there, so
// that they reach the threads of that request's run and no others. Scopes
// are shared: one lives as long as the last thread that carries it.
//
// Locking: Start, Join, Detach and destruction belong to the owner thread;
// RequestStop, StopRequested, IsRunning, ExitCode and SystemId may be called
// from any thread. The shared block has its own events and atomics. A
// thread's scope is its own: the functions below act on the calling thread.
#pragma once

#include "platform/event.h"

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class CThreadScope {
 public:
  virtual ~CThreadScope() = default;
};

// The calling thread's scope, or null.
CThreadScope* CurrentThreadScope();
std::shared_ptr<CThreadScope> SharedThreadScope();

// Puts a scope in place on the calling thread until the guard goes; the
// scope that was there before comes back then. A null scope clears it.
class CThreadScopeGuard {
 public:
  explicit CThreadScopeGuard(std::shared_ptr<CThreadScope> scope);
  ~CThreadScopeGuard();
  CThreadScopeGuard(const CThreadScopeGuard&) = delete;
  CThreadScopeGuard& operator=(const CThreadScopeGuard&) = delete;

 private:
  std::shared_ptr<CThreadScope> previous_;
};

class CStopRequest {
 public:
  CStopRequest() = default;
  CStopRequest(const CStopRequest&) = delete;
  CStopRequest& operator=(const CStopRequest&) = delete;

  void Set();
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  // Sleeps up to ms; true as soon as the stop is requested.
  bool WaitFor(unsigned ms);
  CEvent& Event() { return event_; }

 private:
  std::atomic<bool> set_{false};
  CEvent event_{CEvent::ResetMode::kManual};
};

class CWorkerThread {
 public:
  using Function = std::function<int(CStopRequest& stop)>;

  CWorkerThread() = default;
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Starts the function on a new thread, which carries the calling thread's
  // scope; false when this object still holds a thread (running or not yet
  // joined) or the thread cannot be created. Returns once the thread runs,
  // so SystemId is known.
  bool Start(Function function);
  void RequestStop();
  bool StopRequested() const;
  // Waits up to timeoutMs (kWaitInfinite: no limit) for the function to
  // return. True when the thread has ended and is joined (or none was
  // started); false on the time-out, the thread then still running and
  // joinable.
  bool Join(unsigned timeoutMs);
  // Lets a running thread go on alone; the object is then free for Start.
  void Detach();
  // The function has been started and has not returned yet.
  bool IsRunning() const;
  // The function's return value once it returned, else 0.
  int ExitCode() const;
  // The kernel's id of the thread (for priorities), 0 before Start.
  pid_t SystemId() const;

 private:
  struct Shared {
    CStopRequest stop;
    CEvent started{CEvent::ResetMode::kManual};
    CEvent ended{CEvent::ResetMode::kManual};
    std::atomic<bool> running{false};
    std::atomic<int> exitCode{0};
    std::atomic<pid_t> systemId{0};
  };

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};
