#include "platform/workerthread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr unsigned kLongMs = 20000;

}  // namespace

TEST(WorkerThread, RunsTheFunctionAndKeepsItsExitCode) {
  CWorkerThread worker;
  EXPECT_EQ(worker.SystemId(), 0);
  EXPECT_TRUE(worker.Join(0));  // nothing started: nothing to wait for
  std::atomic<pid_t> ranOn{0};
  ASSERT_TRUE(worker.Start([&](CStopRequest& stop) {
    ranOn = gettid();
    return stop.IsSet() ? -1 : 42;
  }));
  EXPECT_NE(worker.SystemId(), 0);
  EXPECT_NE(worker.SystemId(), gettid());
  ASSERT_TRUE(worker.Join(kLongMs));
  EXPECT_EQ(ranOn.load(), worker.SystemId());
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.ExitCode(), 42);

  // A joined worker can run again; a running one cannot be started twice.
  CEvent release;
  ASSERT_TRUE(worker.Start([&](CStopRequest&) {
    release.Wait(kLongMs);
    return 7;
  }));
  EXPECT_FALSE(worker.Start([](CStopRequest&) { return 0; }));
  release.Set();
  ASSERT_TRUE(worker.Join(kLongMs));
  EXPECT_EQ(worker.ExitCode(), 7);
}

TEST(WorkerThread, StopRequestWakesAWorkerThatSleepsOrWaitsOnOtherEvents) {
  // Sleeping on the stop request itself.
  CWorkerThread sleeper;
  ASSERT_TRUE(sleeper.Start([](CStopRequest& stop) { return stop.WaitFor(kLongMs * 10) ? 1 : 0; }));
  EXPECT_FALSE(sleeper.StopRequested());
  sleeper.RequestStop();
  EXPECT_TRUE(sleeper.StopRequested());
  ASSERT_TRUE(sleeper.Join(kLongMs));
  EXPECT_EQ(sleeper.ExitCode(), 1);

  // Waiting on a ring event and the stop request together.
  CEvent dataReady;
  CWorkerThread consumer;
  ASSERT_TRUE(consumer.Start([&](CStopRequest& stop) {
    int frames = 0;
    for (;;) {
      int fired = WaitForAny({&dataReady, &stop.Event()}, kLongMs * 10);
      if (fired != 0) return fired == 1 ? frames : -1;
      ++frames;
    }
  }));
  dataReady.Set();
  consumer.RequestStop();
  ASSERT_TRUE(consumer.Join(kLongMs));
  EXPECT_GE(consumer.ExitCode(), 0);
  EXPECT_LE(consumer.ExitCode(), 1);
}

TEST(WorkerThread, JoinThatTimesOutLeavesTheThreadRunningAndJoinable) {
  CEvent release;
  std::atomic<bool> finished{false};
  CWorkerThread worker;
  ASSERT_TRUE(worker.Start([&](CStopRequest&) {  // ignores its stop request
    release.Wait(kLongMs);
    finished = true;
    return 3;
  }));
  worker.RequestStop();
  EXPECT_FALSE(worker.Join(30));
  EXPECT_TRUE(worker.IsRunning());
  EXPECT_FALSE(finished.load());
  EXPECT_EQ(worker.ExitCode(), 0);
  release.Set();
  ASSERT_TRUE(worker.Join(kWaitInfinite));
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(worker.ExitCode(), 3);
}

TEST(WorkerThread, DestroyingARunningWorkerAsksItToStopAndWaitsForIt) {
  std::atomic<bool> sawStop{false};
  std::atomic<bool> returned{false};
  {
    CWorkerThread worker;
    ASSERT_TRUE(worker.Start([&](CStopRequest& stop) {
      while (!stop.WaitFor(5)) {
      }
      sawStop = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      returned = true;
      return 0;
    }));
  }
  EXPECT_TRUE(sawStop.load());
  EXPECT_TRUE(returned.load());
}

TEST(WorkerThread, DetachedWorkerKeepsItsOwnStateAfterTheObjectGoes) {
  auto done = std::make_shared<CEvent>(CEvent::ResetMode::kManual);
  auto release = std::make_shared<CEvent>(CEvent::ResetMode::kManual);
  {
    CWorkerThread worker;
    ASSERT_TRUE(worker.Start([done, release](CStopRequest& stop) {
      release->Wait(kLongMs);
      // The stop request lives in the block the thread shares; reading it
      // after the object is gone is what the sanitizer build checks.
      const bool stopped = stop.IsSet();
      done->Set();
      return stopped ? 1 : 0;
    }));
    worker.Detach();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.Join(0));
  }
  release->Set();
  EXPECT_TRUE(done->Wait(kLongMs));
  // Give the detached thread time to leave before the test ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(WorkerThread, ThreadsStartedInAScopeCarryItDownAndNoOthersDo) {
  struct Tag : CThreadScope {};
  auto scope = std::make_shared<Tag>();
  std::atomic<CThreadScope*> child{nullptr}, grandchild{nullptr}, outside{scope.get()};
  CWorkerThread a, b, c;
  {
    CThreadScopeGuard guard(scope);
    EXPECT_EQ(CurrentThreadScope(), scope.get());
    ASSERT_TRUE(a.Start([&](CStopRequest&) {
      child = CurrentThreadScope();
      // What this thread starts carries the scope as well.
      EXPECT_TRUE(b.Start([&](CStopRequest&) {
        grandchild = CurrentThreadScope();
        return 0;
      }));
      b.Join(kLongMs);
      return 0;
    }));
    ASSERT_TRUE(a.Join(kLongMs));
    {
      CThreadScopeGuard cleared(nullptr);
      EXPECT_EQ(CurrentThreadScope(), nullptr);
    }
    EXPECT_EQ(CurrentThreadScope(), scope.get());
  }
  EXPECT_EQ(CurrentThreadScope(), nullptr);
  ASSERT_TRUE(c.Start([&](CStopRequest&) {
    outside = CurrentThreadScope();
    return 0;
  }));
  ASSERT_TRUE(c.Join(kLongMs));
  EXPECT_EQ(child.load(), scope.get());
  EXPECT_EQ(grandchild.load(), scope.get());
  EXPECT_EQ(outside.load(), nullptr);
  // The threads let go of the scope when their functions returned.
  EXPECT_EQ(scope.use_count(), 1);
}
