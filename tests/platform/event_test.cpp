#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Generous bound for waits that must end: far above any scheduling delay.
constexpr unsigned kLongMs = 20000;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Polls until the condition holds or kLongMs pass.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto start = Clock::now();
  while (!pred()) {
    if (ElapsedMs(start) > static_cast<long>(kLongMs)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Threads that each wait once on the event and count the waits it released.
std::vector<std::thread> StartWaiters(CEvent& event, int count, std::atomic<int>& woken) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&event, &woken] {
      if (event.Wait(kLongMs)) ++woken;
    });
  return threads;
}

}  // namespace

TEST(Event, TimedWaitOnAnUnsetEventEndsAfterItsTimeOut) {
  for (CEvent::ResetMode mode : {CEvent::ResetMode::kAuto, CEvent::ResetMode::kManual}) {
    CEvent event(mode);
    const auto start = Clock::now();
    EXPECT_FALSE(event.Wait(60));
    const long took = ElapsedMs(start);
    EXPECT_GE(took, 59);
    EXPECT_LT(took, static_cast<long>(kLongMs));
    EXPECT_FALSE(event.Wait(0));
  }
}

TEST(Event, AutoResetSignalWaitsForOneWaiterAndIsTakenOnce) {
  CEvent event;
  event.Set();
  event.Set();  // a second set of a set event adds nothing
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(10));

  CEvent initially(CEvent::ResetMode::kAuto, true);
  EXPECT_TRUE(initially.Wait(0));
  EXPECT_FALSE(initially.Wait(0));

  event.Set();
  event.Reset();
  EXPECT_FALSE(event.Wait(10));
}

TEST(Event, AutoResetWakesExactlyOneWaiterPerSet) {
  CEvent event;
  constexpr int kWaiters = 4;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads = StartWaiters(event, kWaiters, woken);
  for (int set = 1; set <= kWaiters; ++set) {
    event.Set();
    ASSERT_TRUE(Eventually([&] { return woken.load() >= set; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woken.load(), set) << "one set released more than one waiter";
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(event.IsSet());
}

TEST(Event, ManualResetWakesEveryWaiterAndStaysSetUntilReset) {
  CEvent event(CEvent::ResetMode::kManual);
  constexpr int kWaiters = 5;
  std::atomic<int> woken{0};
  std::vector<std::thread> threads = StartWaiters(event, kWaiters, woken);
  event.Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), kWaiters);
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));
  event.Reset();
  EXPECT_FALSE(event.Wait(10));
}

TEST(Event, PulseReleasesOnlyThreadsWaitingNowAndLeavesTheEventUnset) {
  // Without waiters a pulse is lost, whatever the mode.
  for (CEvent::ResetMode mode : {CEvent::ResetMode::kAuto, CEvent::ResetMode::kManual}) {
    CEvent event(mode);
    event.Pulse();
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(10));
  }

  // A manual-reset pulse releases all waiters; pulses repeat until every
  // thread has reached its wait.
  CEvent manual(CEvent::ResetMode::kManual);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads = StartWaiters(manual, 3, woken);
  EXPECT_TRUE(Eventually([&] {
    manual.Pulse();
    return woken.load() == 3;
  }));
  for (auto& t : threads) t.join();
  EXPECT_FALSE(manual.IsSet());

  // An auto-reset pulse releases one waiter and is not kept for the next.
  CEvent automatic;
  std::atomic<bool> released{false};
  std::thread waiter([&] { released = automatic.Wait(kLongMs); });
  EXPECT_TRUE(Eventually([&] {
    automatic.Pulse();
    return released.load();
  }));
  waiter.join();
  EXPECT_FALSE(automatic.IsSet());
  EXPECT_FALSE(automatic.Wait(10));
}

TEST(Event, WaitForAnyAnswersTheIndexOfTheEventThatFired) {
  struct Case {
    const char* name;
    std::vector<int> setBefore;  // indexes set before the wait
    int expected;
  };
  const Case cases[] = {
      {"none set", {}, kWaitTimedOut},
      {"first", {0}, 0},
      {"last", {3}, 3},
      {"several: the lowest wins", {2, 1, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CEvent events[4];
    for (int i : c.setBefore) events[i].Set();
    EXPECT_EQ(WaitForAny({&events[0], &events[1], &events[2], &events[3]}, 20), c.expected);
    // Only the auto-reset event that fired was taken; the others stay set.
    for (int i : c.setBefore) EXPECT_EQ(events[i].IsSet(), i != c.expected) << i;
  }
}

TEST(Event, WaitForAnyWakesForAnEventSetWhileItWaits) {
  CEvent a, b, c;
  for (int target = 0; target < 3; ++target) {
    CEvent* all[] = {&a, &b, &c};
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      all[target]->Set();
    });
    EXPECT_EQ(WaitForAny(all, 3, kLongMs), target);
    setter.join();
    EXPECT_FALSE(all[target]->IsSet());
  }
}

TEST(Event, WaitForAnyMixesModesIgnoresNullsAndTimesOut) {
  CEvent manual(CEvent::ResetMode::kManual);
  CEvent automatic;
  manual.Set();
  EXPECT_EQ(WaitForAny({nullptr, &automatic, &manual}, 20), 2);
  EXPECT_TRUE(manual.IsSet());  // a manual-reset event is never taken
  manual.Reset();
  EXPECT_EQ(WaitForAny({nullptr, &automatic, &manual}, 20), kWaitTimedOut);
  EXPECT_EQ(WaitForAny({nullptr}, 10), kWaitTimedOut);
  // A waiter that timed out is no longer registered: the next set is kept.
  automatic.Set();
  EXPECT_TRUE(automatic.IsSet());
}

TEST(Event, ManyProducersAndConsumersPassEveryItemExactlyOnce) {
  // A bounded queue in the shape of the rings: a lock for the items, an
  // auto-reset "items" and "space" event, waits with time-outs that recheck,
  // and consumers that also wait on a manual-reset stop event.
  constexpr int kProducers = 4;
  constexpr int kConsumers = 4;
  constexpr int kPerProducer = 5000;
  constexpr size_t kCapacity = 8;

  std::mutex lock;
  std::deque<int> queue;
  CEvent items, space;
  CEvent stop(CEvent::ResetMode::kManual);
  std::vector<std::atomic<int>> seen(kProducers * kPerProducer);

  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        for (;;) {
          {
            std::lock_guard<std::mutex> guard(lock);
            if (queue.size() < kCapacity) {
              queue.push_back(p * kPerProducer + i);
              break;
            }
          }
          space.Wait(100);
        }
        items.Set();
      }
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      for (;;) {
        int item = -1;
        {
          std::lock_guard<std::mutex> guard(lock);
          if (!queue.empty()) {
            item = queue.front();
            queue.pop_front();
          }
        }
        if (item >= 0) {
          ++seen[item];
          space.Set();
          items.Set();  // pass the wake-up on: another item may be waiting
          continue;
        }
        if (WaitForAny({&items, &stop}, 100) == 1) {
          std::lock_guard<std::mutex> guard(lock);
          if (queue.empty()) return;
        }
      }
    });
  for (int p = 0; p < kProducers; ++p) threads[p].join();
  stop.Set();
  for (size_t t = kProducers; t < threads.size(); ++t) threads[t].join();

  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
  EXPECT_TRUE(queue.empty());
}
