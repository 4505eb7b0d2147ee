// Queues, sent messages across threads, waits that keep serving, timers on
// an injected clock, registered messages and broadcasts.
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Exercises message delivery by driving small test windows from the main thread, from workers, or
// from both, then checking return values and what the window procedures left in globals. A
// procedure runs on the thread that created its window, so where a worker sends to a main-thread
// window, the main thread serves messages before it joins that worker. Workers report progress
// through atomic flags, and the waits test those flags between messages. Counters outlive a single
// test, so a test resets one before relying on its value. Tests that replace the clock put the
// default back at their end.
std::atomic<std::thread::id> g_ranOn;
std::atomic<int> g_timerCount{0};

LRESULT EchoProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER) {
    g_ranOn = std::this_thread::get_id();
    // Doubling makes the reply differ from the argument, so a sender can tell that the result
    // travelled back: 21 returns as 42.
    return static_cast<LRESULT>(wp * 2);
  }
  if (msg == WM_TIMER) {
    ++g_timerCount;
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

HWND MakeEcho() {
  WNDCLASS wc;
  wc.lpszClassName = "EchoClass";
  wc.lpfnWndProc = EchoProc;
  // Runs again on each call with the result ignored; the class only has to exist by the time the
  // window is created.
  RegisterClass(&wc);
  return CreateWindowEx(0, "EchoClass", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
}

TEST(UiMessages, PostedMessagesComeInOrderThenQuit) {
  HWND h = MakeEcho();
  PostMessage(h, WM_USER + 1, 1, 0);
  PostMessage(h, WM_USER + 2, 2, 0);
  PostQuitMessage(3);
  MSG m;
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
  // WM_QUIT makes GetMessage return zero, and the 3 given to PostQuitMessage comes back in wParam.
  EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  // The quit was used up by the call that returned it, so none is left over for later tests on
  // this thread.
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  DestroyWindow(h);
}

TEST(UiMessages, SendFromAnotherThreadRunsOnTheWindowsThread) {
  HWND h = MakeEcho();
  std::atomic<bool> done{false};
  // Not atomic: the worker writes it before ending, and the join orders that write before the
  // check.
  LRESULT result = 0;
  std::thread worker([&] {
    result = SendMessage(h, WM_USER, 21, 0);
    done = true;
    NotifyUiWaiters();
  });
  // The GUI thread waits for the worker and serves what it sends meanwhile.
  EXPECT_TRUE(WaitServingMessages([&] { return done.load(); }, 20000));
  // A join serves no messages, so joining before the wait would leave the worker stuck in its
  // send.
  worker.join();
  EXPECT_EQ(result, 42);
  EXPECT_EQ(g_ranOn.load(), std::this_thread::get_id());
  DestroyWindow(h);
}

TEST(UiMessages, GuiThreadWaitingForALockStillServesTheHolder) {
  // The worker holds the lock and needs the GUI thread before it lets go;
  // the GUI thread wants the lock: without serving sent messages this
  // would deadlock.
  HWND h = MakeEcho();
  std::mutex m;
  std::atomic<bool> holding{false};
  std::thread worker([&] {
    std::lock_guard<std::mutex> g(m);
    // Set only once the lock is held, so the main thread cannot take the mutex first and skip the
    // contention.
    holding = true;
    SendMessage(h, WM_USER, 1, 0);
  });
  while (!holding) std::this_thread::yield();
  // Returns with the mutex held, after running the worker's WM_USER meanwhile, hence the plain
  // unlock that follows.
  LockServingMessages(m);
  m.unlock();
  worker.join();
  DestroyWindow(h);
}

TEST(UiMessages, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  HWND mine = MakeEcho();
  std::atomic<HWND> theirs{0};
  std::atomic<bool> stop{false};
  std::atomic<LRESULT> fromMine{0};
  std::thread other([&] {
    HWND w = MakeEcho();
    // Published before the blocking send, so the main thread can start its own send while this one
    // waits.
    theirs = w;
    fromMine = SendMessage(mine, WM_USER, 5, 0);  // blocks until we serve it
    WaitServingMessages([&] { return stop.load(); }, 20000);
    DestroyWindow(w);
  });
  while (!theirs) std::this_thread::yield();
  // Both send at about the same time; each serves the other while waiting.
  EXPECT_EQ(SendMessage(theirs, WM_USER, 7, 0), 14);
  // Our send may return before the other thread has stored its own reply, 5 * 2 = 10, so the value
  // is waited for.
  EXPECT_TRUE(WaitServingMessages([&] { return fromMine.load() == 10; }, 20000));
  stop = true;
  NotifyUiWaiters();
  other.join();
  DestroyWindow(mine);
}

TEST(UiMessages, SendingToAWindowWhoseThreadEndedReturnsAtOnce) {
  std::atomic<HWND> w{0};
  std::thread t([&] { w = MakeEcho(); });
  t.join();
  // The window went with its thread, so the result is 0 and not the 6 that EchoProc would give.
  EXPECT_EQ(SendMessage(w, WM_USER, 3, 0), 0);
  // Starts nonzero to show that a failed send clears the result.
  LRESULT r = 5;
  EXPECT_FALSE(SendMessageTimeout(w, WM_USER, 3, 0, 100, &r));
  EXPECT_EQ(r, 0);
}

std::atomic<int> g_lateRuns{0};
LRESULT LateProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_USER + 40) {
    // The sender's data: written only while the sender still waits.
    ++*reinterpret_cast<int*>(lp);
    ++g_lateRuns;
    return 1;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

TEST(UiMessages, TimedOutSendNeverRunsAfterTheSenderGaveUp) {
  WNDCLASS wc;
  wc.lpszClassName = "LateClass";
  wc.lpfnWndProc = LateProc;
  RegisterClass(&wc);
  std::atomic<HWND> w{0};
  std::atomic<bool> serve{false}, stop{false};
  std::thread busy([&] {
    w = CreateWindowEx(0, "LateClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
    while (!serve) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // busy, serving nothing
    WaitServingMessages([&] { return stop.load(); }, 20000);
    DestroyWindow(w);
  });
  while (!w) std::this_thread::yield();
  g_lateRuns = 0;
  {
    // Freed at the end of this block, so running the withdrawn message later would write through a
    // dangling pointer.
    auto data = std::make_unique<int>(0);
    LRESULT r = 7;
    EXPECT_FALSE(SendMessageTimeout(w, WM_USER + 40, 0, reinterpret_cast<LPARAM>(data.get()), 20, &r));
    EXPECT_EQ(r, 0);
  }  // the data is gone now
  serve = true;
  // A later message is served, the withdrawn one never.
  int fresh = 0;
  // Has no time limit, so it waits until the worker starts serving. Had the first message stayed
  // queued, g_lateRuns would end at 2.
  EXPECT_EQ(SendMessage(w, WM_USER + 40, 0, reinterpret_cast<LPARAM>(&fresh)), 1);
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(g_lateRuns, 1);
  stop = true;
  busy.join();
}

TEST(UiMessages, DestroyFromAnotherThreadRunsOnTheOwner) {
  HWND h = MakeEcho();
  std::atomic<bool> done{false};
  std::thread t([&] {
    DestroyWindow(h);
    done = true;
  });
  // The worker's DestroyWindow needs this thread, the owner, to carry it out, so a bare join here
  // would hang.
  WaitServingMessages([&] { return done.load(); }, 20000);
  t.join();
  EXPECT_FALSE(IsWindow(h));
}

TEST(UiMessages, TimersFollowTheInjectedClock) {
  std::atomic<uint32_t> now{1000};
  SetUiClock([&] { return now.load(); });
  HWND h = MakeEcho();
  // Due at 1000 + 250 = 1250; the checks at 1249 and 1250 pin both sides of that moment.
  EXPECT_EQ(SetTimer(h, 1, 250, nullptr), 1u);
  MSG m;
  now = 1249;
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  now = 1250;
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.hwnd, h);
  // Next one a full interval later, not at once.
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  now = 1600;
  g_timerCount = 0;
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  DispatchMessage(&m);
  EXPECT_EQ(g_timerCount, 1);
  // Posted messages come before timers.
  now = 2000;
  PostMessage(h, WM_USER + 5, 0, 0);
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 5));
  // The tick that was due at 2000 is dropped with the timer; a second kill finds nothing.
  EXPECT_TRUE(KillTimer(h, 1));
  EXPECT_FALSE(KillTimer(h, 1));
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  // A destroyed window's timers go with it.
  SetTimer(h, 2, 10, nullptr);
  DestroyWindow(h);
  now = 5000;
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  // The clock wraps at 2^32.
  HWND w = MakeEcho();
  // 0xFFFFFF00 + 0x200 wraps to 0x100. At 0x50 only 0x150 of the 0x200 has passed, so nothing is
  // due yet.
  now = 0xFFFFFF00u;
  SetTimer(w, 3, 0x200, nullptr);
  now = 0x50;
  EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  now = 0x100;
  EXPECT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  DestroyWindow(w);
  // The clock function refers to the local now, so it must be removed before the test returns.
  SetUiClock(nullptr);
}

TEST(UiMessages, GetMessageWakesForATimerOnTheInjectedClock) {
  std::atomic<uint32_t> now{0};
  SetUiClock([&] { return now.load(); });
  HWND h = MakeEcho();
  SetTimer(h, 9, 100, nullptr);
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Nothing is notified here; GetMessage has to look at the clock again by itself.
    now = 100;
  });
  MSG m;
  ASSERT_TRUE(GetMessage(&m, 0, 0, 0));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  t.join();
  DestroyWindow(h);
  SetUiClock(nullptr);
}

TEST(UiMessages, RegisteredMessagesAndBroadcast) {
  UINT a = RegisterWindowMessage("TaskbarCreated");
  EXPECT_GE(a, 0xC000u);
  // Names are matched without regard to case.
  EXPECT_EQ(RegisterWindowMessage("taskbarcreated"), a);
  EXPECT_NE(RegisterWindowMessage("Other"), a);
  // The procedure must convert to a plain function pointer and so cannot capture; what it uses is
  // static.
  static int hits = 0;
  hits = 0;
  static UINT s_msg = a;
  WNDCLASS wc;
  wc.lpszClassName = "BroadcastClass";
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == s_msg) ++hits;
    return DefWindowProc(h, m, w, l);
  };
  RegisterClass(&wc);
  HWND t1 = CreateWindowEx(0, "BroadcastClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  HWND t2 = CreateWindowEx(0, "BroadcastClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
  HWND child = CreateWindowEx(0, "BroadcastClass", "", WS_CHILD, 0, 0, 1, 1, t1, static_cast<HMENU>(1), 0, nullptr);
  SendMessage(HWND_BROADCAST, a, 0, 0);
  // A broadcast reaches the two top-level windows but not the child, hence 2 and not 3.
  EXPECT_EQ(hits, 2);
  (void)child;
  DestroyWindow(t1);
  DestroyWindow(t2);
}

TEST(UiMessages, RunOnWindowThread) {
  HWND h = MakeEcho();
  std::atomic<bool> done{false};
  std::thread::id ran;
  std::thread t([&] {
    RunOnWindowThread(h, [&] { ran = std::this_thread::get_id(); });
    // Set after the call returns, so the check on ran also relies on the function having run by
    // then.
    done = true;
  });
  WaitServingMessages([&] { return done.load(); }, 20000);
  t.join();
  EXPECT_EQ(ran, std::this_thread::get_id());
  DestroyWindow(h);
}

}  // namespace
