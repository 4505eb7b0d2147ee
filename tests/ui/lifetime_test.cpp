// Lifetimes across threads: a backend replaced while a call is inside it,
// and the windows of a thread that ends.
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// A backend whose ShellOpen waits until the test lets it go on, and which
// notes whether it was destroyed while a call was still inside it.
std::atomic<bool> g_destroyedWhileBusy{false};
struct BlockingBackend : CHeadlessBackend {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<int> busy{0};
  ~BlockingBackend() override {
    if (busy) g_destroyedWhileBusy = true;
  }
  bool ShellOpen(const std::string&) override {
    ++busy;
    std::unique_lock<std::mutex> g(mu);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
    --busy;
    return true;
  }
};

TEST(UiLifetime, ReplacingTheBackendWaitsForTheCallsInsideIt) {
  g_destroyedWhileBusy = false;
  auto backend = std::make_shared<BlockingBackend>();
  BlockingBackend* raw = backend.get();
  SetUiBackend(std::move(backend));
  std::thread caller([] { ShellExecute(0, "open", "/nonexistent", nullptr, nullptr, 1); });
  {
    std::unique_lock<std::mutex> g(raw->mu);
    raw->cv.wait(g, [&] { return raw->entered; });
  }
  SetUiBackend(nullptr);  // the caller is still inside the old backend
  EXPECT_TRUE(UiBackend()->IsHeadless());
  {
    std::lock_guard<std::mutex> g(raw->mu);
    raw->release = true;
    raw->cv.notify_all();
  }
  caller.join();
  EXPECT_FALSE(g_destroyedWhileBusy);
}

std::atomic<int> g_destroyed{0};
LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) ++g_destroyed;
  return DefWindowProc(hwnd, msg, wp, lp);
}

void RegisterCounting() {
  WNDCLASS wc;
  wc.lpszClassName = "LifetimeCounting";
  wc.lpfnWndProc = CountingProc;
  RegisterClass(&wc);
}

TEST(UiLifetime, WindowsOfAnEndedThreadAreDestroyed) {
  RegisterCounting();
  g_destroyed = 0;
  HWND top = 0, child = 0, owned = 0;
  std::thread worker([&] {
    top = CreateWindowEx(0, "LifetimeCounting", "t", WS_POPUP, 0, 0, 50, 50, 0, 0, 0, nullptr);
    child = CreateWindowEx(0, "LifetimeCounting", "c", WS_CHILD, 0, 0, 5, 5, top, 0, 0, nullptr);
    owned = CreateWindowEx(0, "LifetimeCounting", "o", WS_POPUP, 0, 0, 5, 5, top, 0, 0, nullptr);
  });
  worker.join();
  ASSERT_NE(top, 0u);
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_EQ(g_destroyed, 3);  // their procedures saw WM_DESTROY
}

TEST(UiLifetime, AChildOfAnEndedThreadGoesWithItsParent) {
  RegisterCounting();
  // The parent belongs to this thread, the child to a thread that ends
  // while this one waits for it without serving messages: the ending thread
  // must not wait for the parent either.
  HWND parent = CreateWindowEx(0, "LifetimeCounting", "p", WS_POPUP, 0, 0, 50, 50, 0, 0, 0, nullptr);
  HWND child = 0;
  std::atomic<bool> created{false};
  std::thread worker([&] {
    child = CreateWindowEx(0, "LifetimeCounting", "c", WS_CHILD, 0, 0, 5, 5, parent, 0, 0, nullptr);
    created = true;
    NotifyUiWaiters();
  });
  // The creation tells the parent (a message sent to this thread).
  ASSERT_TRUE(WaitServingMessages([&] { return created.load(); }, 10000));
  worker.join();
  ASSERT_NE(child, 0u);
  EXPECT_FALSE(IsWindow(child));
  EXPECT_TRUE(IsWindow(parent));
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  DestroyWindow(parent);
  EXPECT_FALSE(IsWindow(parent));
}

}  // namespace
