/*
 * Runs a function on its own thread and reports through a reference-counted block held by both
 * owner and thread. The thread signals its start, runs the function under the starter's scope,
 * then publishes the exit code and its end. Join waits for that end signal first, since
 * std::thread::join takes no time limit.
 */
#include "platform/workerthread.h"

#include <unistd.h>

#include <system_error>
#include <utility>

namespace {
thread_local std::shared_ptr<CThreadScope> t_scope;
}  // namespace

CThreadScope* CurrentThreadScope() { return t_scope.get(); }
std::shared_ptr<CThreadScope> SharedThreadScope() { return t_scope; }

CThreadScopeGuard::CThreadScopeGuard(std::shared_ptr<CThreadScope> scope) : previous_(std::move(t_scope)) {
  t_scope = std::move(scope);
}

CThreadScopeGuard::~CThreadScopeGuard() { t_scope = std::move(previous_); }

void CStopRequest::Set() {
  // The flag goes first, so a waiter woken by the event already finds IsSet true.
  set_.store(true, std::memory_order_release);
  event_.Set();
}

bool CStopRequest::WaitFor(unsigned ms) {
  if (IsSet()) return true;
  event_.Wait(ms);
  return IsSet();
}

CWorkerThread::~CWorkerThread() {
  if (!thread_.joinable()) return;
  RequestStop();
  thread_.join();
}

bool CWorkerThread::Start(Function function) {
  if (thread_.joinable() || !function) return false;
  auto shared = std::make_shared<Shared>();
  shared->running.store(true);
  try {
    thread_ = std::thread([shared, function = std::move(function), scope = SharedThreadScope()]() mutable {
      shared->systemId.store(gettid());
      shared->started.Set();
      int code = 0;
      {
        // The inner block drops the thread's hold on the scope before the end is signalled.
        CThreadScopeGuard carried(std::move(scope));
        code = function(shared->stop);
      }
      // Stored before running clears, so whoever sees IsRunning turn false reads the final code.
      shared->exitCode.store(code);
      shared->running.store(false);
      shared->ended.Set();
    });
  } catch (const std::system_error&) {
    return false;
  }
  shared_ = std::move(shared);
  shared_->started.Wait(kWaitInfinite);
  return true;
}

void CWorkerThread::RequestStop() {
  if (shared_) shared_->stop.Set();
}

bool CWorkerThread::StopRequested() const { return shared_ && shared_->stop.IsSet(); }

bool CWorkerThread::Join(unsigned timeoutMs) {
  if (!thread_.joinable()) return true;
  if (!shared_->ended.Wait(timeoutMs)) return false;
  thread_.join();
  return true;
}

void CWorkerThread::Detach() {
  if (thread_.joinable()) thread_.detach();
  // The thread's lambda keeps its own reference; from here ExitCode and SystemId give 0.
  shared_.reset();
}

bool CWorkerThread::IsRunning() const { return shared_ && shared_->running.load(); }

int CWorkerThread::ExitCode() const { return shared_ ? shared_->exitCode.load() : 0; }

pid_t CWorkerThread::SystemId() const { return shared_ ? shared_->systemId.load() : 0; }
