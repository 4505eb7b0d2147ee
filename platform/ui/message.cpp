/*
 * Gives each thread a queue and moves messages between threads through it. Posted messages wait in
 * the target's queue until its loop takes them. A message sent to another thread is put on that
 * thread's sent list while the sender sleeps on its own queue, and Complete stores the result and
 * wakes it. A waiting thread keeps calling ServeSent, so threads that send to each other can both
 * go on. TakeMessage fixes the order: sent messages, posted functions that are next in line,
 * posted messages, the quit flag, then due timers. Window procedures and posted functions run with
 * no queue lock held.
 */
#include "platform/ui/message.h"

#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/window.h"
#include "platform/ui/windowrec.h"

#include <algorithm>
#include <atomic>

using namespace ui_internal;

namespace {

std::mutex g_queuesLock;
// Lists the queues so that NotifyUiWaiters can reach them; a thread finds its own through t_queue
// without this lock.
std::map<std::thread::id, std::shared_ptr<ThreadQueue>> g_queues;

std::mutex g_clockLock;
std::function<uint32_t()> g_clock;
// Lets UiNow skip g_clockLock when no clock is injected, and tells WaitForWork that real time says
// nothing about timers.
std::atomic<bool> g_clockInjected{false};

std::mutex g_regLock;
std::map<std::string, UINT> g_registered;
UINT g_nextRegistered = 0xC000;

// A depth and not a flag, since a procedure that is serving one sent message may wait and serve
// another inside it.
thread_local int t_inSend = 0;

// Sent messages carry their sender so that completion wakes it.
std::mutex g_sentLock;
std::map<SentMessage*, std::shared_ptr<ThreadQueue>> g_senders;

void Complete(const std::shared_ptr<SentMessage>& sm, LRESULT result) {
  // The sender is taken out under g_sentLock, which is released before the sender's queue lock is
  // taken. SendTo takes g_sentLock while holding a queue lock, so nesting them the other way round
  // here could deadlock.
  std::shared_ptr<ThreadQueue> sender;
  {
    std::lock_guard<std::mutex> g(g_sentLock);
    auto it = g_senders.find(sm.get());
    if (it != g_senders.end()) {
      sender = it->second;
      g_senders.erase(it);
    }
  }
  if (sender) {
    // The sender checks done under this same mutex. Setting it inside the lock means the wake-up
    // cannot fall between that check and the sleep.
    std::lock_guard<std::mutex> g(sender->mu);
    sm->result = result;
    sm->done = true;
    sender->cv.notify_all();
  } else {
    sm->result = result;
    sm->done = true;
  }
}

// Lives in thread-local storage, so its destructor runs as the thread ends and shuts the queue
// down.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> q;
  ~QueueHolder() {
    if (!q) return;
    // The windows of an ending thread go with it, as their procedures can
    // run nowhere else.
    DestroyWindowsOfEndingThread();
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> g(q->mu);
      // Cleared under the same lock that posting and sending take before adding anything. A
      // message thus either finds the queue closed or is already in the list swapped out on the
      // next line.
      q->alive = false;
      pending.swap(q->sent);
      q->timers.clear();
      q->posted.clear();
      q->calls.clear();
    }
    // Senders still blocked on this thread get 0 and go on. This happens after q->mu is released,
    // as Complete takes locks of its own.
    for (auto& sm : pending) Complete(sm, 0);
    std::lock_guard<std::mutex> g(g_queuesLock);
    g_queues.erase(q->thread);
  }
};
thread_local QueueHolder t_queue;

// The signed difference survives the wrap of the 32-bit tick count. With due 0xFFFFFFF0 and now 5
// the difference is 21, so the timer is due; with the two swapped it is -21 and it is not. This
// holds while the times lie less than 2^31 ms apart, about 24 days.
bool Due(uint32_t now, uint32_t due) { return static_cast<int32_t>(now - due) >= 0; }

// Runs every message other threads have sent to this one; true when it ran
// any.
bool ServeSent(ThreadQueue& q) {
  bool ran = false;
  for (;;) {
    std::shared_ptr<SentMessage> sm;
    {
      std::lock_guard<std::mutex> g(q.mu);
      if (q.sent.empty()) return ran;
      sm = q.sent.front();
      // Removed before it runs, so a nested ServeSent inside the procedure cannot run it twice,
      // and SendTo can no longer withdraw it.
      q.sent.pop_front();
    }
    LRESULT r = 0;
    // Looked up again by handle, as the window may have been destroyed while the message waited.
    // The message is then completed with 0, since its sender would otherwise stay blocked.
    WindowPtr w = Find(sm->hwnd);
    if (w) {
      ++t_inSend;
      r = CallProc(w, sm->msg, sm->wp, sm->lp);
      --t_inSend;
    }
    Complete(sm, r);
    ran = true;
  }
}

bool Matches(const MSG& m, HWND filter, UINT first, UINT last) {
  if (filter && m.hwnd != filter) return false;
  // The range includes both ends, and 0 for both means no range at all.
  if ((first || last) && (m.message < first || m.message > last)) return false;
  return true;
}

// Runs the first posted function queued before any message the filter
// takes; true when it ran one.
bool RunPostedCall(ThreadQueue& q, HWND filter, UINT first, UINT last) {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> g(q.mu);
    auto it = q.posted.begin();
    for (; it != q.posted.end(); ++it) {
      if (it->message == WM_UI_POSTED_CALL) break;
      // Keeps functions and messages in posting order. With a message for window A, then a
      // function, then a message for window B, a filter on A stops here and leaves the function
      // queued. A filter on B passes over the first message and runs the function before B's
      // message is taken.
      if (Matches(*it, filter, first, last)) return false;
    }
    if (it == q.posted.end()) return false;
    // The queue entry holds just an id in lParam; the function itself is kept in calls under that
    // id.
    auto call = q.calls.find(static_cast<uint64_t>(it->lParam));
    if (call != q.calls.end()) {
      fn = std::move(call->second);
      q.calls.erase(call);
    }
    // Entry and function leave the queue before the call, which runs after the lock is dropped, so
    // the function may post, send or pump messages itself.
    q.posted.erase(it);
  }
  if (fn) fn();
  return true;
}

// Takes the next message for the filter; false when there is none now.
bool TakeMessage(ThreadQueue& q, MSG* out, HWND filter, UINT first, UINT last, bool remove) {
  ServeSent(q);
  while (RunPostedCall(q, filter, first, last)) ServeSent(q);
  std::lock_guard<std::mutex> g(q.mu);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!Matches(*it, filter, first, last)) continue;
    if (out) *out = *it;
    if (remove) q.posted.erase(it);
    return true;
  }
  // Reached when no posted message matches, so messages still queued come out before WM_QUIT. A
  // window filter hides the quit flag, while a message range does not.
  if (q.quit && !filter) {
    if (out) {
      *out = MSG{};
      out->message = WM_QUIT;
      out->wParam = static_cast<WPARAM>(q.quitCode);
    }
    // A peek without removal leaves the flag set, and the next call reports WM_QUIT again.
    if (remove) q.quit = false;
    return true;
  }
  if ((first || last) && (WM_TIMER < first || WM_TIMER > last)) return false;
  uint32_t now = UiNow();
  for (auto& t : q.timers) {
    if (filter && t.hwnd != filter) continue;
    if (!Due(now, t.due)) continue;
    if (out) {
      *out = MSG{};
      out->hwnd = t.hwnd;
      out->message = WM_TIMER;
      out->wParam = t.id;
      out->time = now;
    }
    // The next due time counts from now and not from the old due time, so missed ticks are not
    // made up. A timer of 100 ms due at 1000 but taken at 1350 gives one message and is next due
    // at 1450.
    if (remove) t.due = now + t.interval;
    return true;
  }
  return false;
}

// Sleeps until something may have arrived: a posted or sent message, the
// quit flag, a due timer, or the end of the slice.
void WaitForWork(ThreadQueue& q, int maxMs) {
  std::unique_lock<std::mutex> g(q.mu);
  if (!q.posted.empty() || !q.sent.empty() || q.quit) return;
  // A negative limit sleeps for at most a second at a time; GetMessage loops, so its wait as a
  // whole stays unlimited.
  int wait = maxMs < 0 ? 1000 : maxMs;
  if (!q.timers.empty()) {
    uint32_t now = UiNow();
    for (auto& t : q.timers) {
      // The nearest timer shortens the sleep: with a limit of 1000 and timers due in 250 and 400
      // ms, the wait is 250. One already due makes it 0, and the function returns at once.
      int left = Due(now, t.due) ? 0 : static_cast<int>(t.due - now);
      wait = std::min(wait, left);
    }
    // An injected clock can jump without waking this thread, so it is looked at again every 5 ms.
    if (g_clockInjected) wait = std::min(wait, 5);
  }
  if (wait <= 0) return;
  q.cv.wait_for(g, std::chrono::milliseconds(wait),
                [&] { return !q.posted.empty() || !q.sent.empty() || q.quit; });
}

std::shared_ptr<ThreadQueue> QueueOf(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  return w ? w->queue : nullptr;
}

LRESULT SendTo(const WindowPtr& w, UINT msg, WPARAM wp, LPARAM lp, int timeoutMs, bool* ran) {
  if (ran) *ran = true;
  // On the window's own thread the procedure is called directly, ahead of anything queued and
  // without a time limit.
  if (w->thread == std::this_thread::get_id()) return CallProc(w, msg, wp, lp);
  std::shared_ptr<ThreadQueue> target = w->queue;
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = w->hwnd;
  sm->msg = msg;
  sm->wp = wp;
  sm->lp = lp;
  {
    std::lock_guard<std::mutex> g(g_sentLock);
    // Registered before the message is queued, because the target may complete it at once and must
    // then find whom to wake.
    g_senders[sm.get()] = me;
  }
  {
    std::lock_guard<std::mutex> g(target->mu);
    if (!target->alive) {
      std::lock_guard<std::mutex> g2(g_sentLock);
      g_senders.erase(sm.get());
      if (ran) *ran = false;
      return 0;
    }
    target->sent.push_back(sm);
    target->cv.notify_all();
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  bool timed = timeoutMs >= 0;
  for (;;) {
    // Serving the messages sent to this thread is what lets the target finish if its procedure
    // sends something back here.
    ServeSent(*me);
    std::unique_lock<std::mutex> g(me->mu);
    if (sm->done) return sm->result;
    if (timed && std::chrono::steady_clock::now() >= deadline) {
      // Dropped before the target's lock is taken: two threads timing out on each other would
      // otherwise each hold one lock and wait for the other.
      g.unlock();
      // A message that has not started is taken back: it must never run
      // once the sender has gone on (its parameters may point at the
      // sender's data). One that has started is waited for, for the same
      // reason.
      bool withdrawn = false;
      {
        std::lock_guard<std::mutex> tg(target->mu);
        auto it = std::find(target->sent.begin(), target->sent.end(), sm);
        if (it != target->sent.end()) {
          target->sent.erase(it);
          withdrawn = true;
        }
      }
      if (withdrawn) {
        std::lock_guard<std::mutex> sg(g_sentLock);
        g_senders.erase(sm.get());
        if (ran) *ran = false;
        return 0;
      }
      // The message is already running, so the time limit no longer applies and the loop waits for
      // done.
      timed = false;
      continue;
    }
    auto slice = std::chrono::milliseconds(50);
    if (timed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The cast cuts fractions off, so 0.4 ms left would become 0 and the loop would spin; the
      // added millisecond makes it sleep past the deadline.
      slice = std::min(slice, left + std::chrono::milliseconds(1));
    }
    me->cv.wait_for(g, slice, [&] { return sm->done || !me->sent.empty(); });
    if (sm->done) return sm->result;
  }
}

}  // namespace

namespace ui_internal {

std::shared_ptr<ThreadQueue> CurrentQueue() {
  // Made on a thread's first use, so a thread needs no set-up call. Only the thread itself touches
  // its t_queue, which is why this test needs no lock.
  if (!t_queue.q) {
    auto q = std::make_shared<ThreadQueue>();
    q->thread = std::this_thread::get_id();
    std::lock_guard<std::mutex> g(g_queuesLock);
    g_queues[q->thread] = q;
    t_queue.q = q;
  }
  return t_queue.q;
}

void ForgetWindowTimers(HWND hwnd) {
  // The queue is found through the window, so this must be called while Find still knows the
  // handle; after that it does nothing.
  auto q = QueueOf(hwnd);
  if (!q) return;
  std::lock_guard<std::mutex> g(q->mu);
  q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                  q->timers.end());
}

}  // namespace ui_internal

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (hwnd == HWND_BROADCAST) {
    // Windows are handled one after another, each send waiting for its procedure, and the separate
    // results are dropped.
    for (HWND h : TopLevelWindows()) SendMessage(h, msg, wp, lp);
    return 0;
  }
  WindowPtr w = Find(hwnd);
  if (!w) return 0;
  return SendTo(w, msg, wp, lp, -1, nullptr);
}

BOOL SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT timeoutMs, LRESULT* result) {
  if (result) *result = 0;
  WindowPtr w = Find(hwnd);
  if (!w) return FALSE;
  bool ran = false;
  // A timeout above 0x7FFFFFFF turns negative in the cast, which SendTo takes as no limit.
  LRESULT r = SendTo(w, msg, wp, lp, static_cast<int>(timeoutMs), &ran);
  if (result) *result = r;
  return ran ? TRUE : FALSE;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND h : TopLevelWindows()) PostMessage(h, msg, wp, lp);
    return TRUE;
  }
  // Without a window the message goes to the caller's own queue. DispatchMessage ignores such a
  // message, so the loop that takes it has to act on it.
  std::shared_ptr<ThreadQueue> q = hwnd ? QueueOf(hwnd) : CurrentQueue();
  if (!q) return FALSE;
  std::lock_guard<std::mutex> g(q->mu);
  // Checked under the queue lock, so nothing is added once the ending thread has emptied its
  // queue.
  if (!q->alive) return FALSE;
  MSG m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wp;
  m.lParam = lp;
  m.time = UiNow();
  q->posted.push_back(m);
  q->cv.notify_all();
  return TRUE;
}

BOOL PostThreadMessageToSelf(UINT msg, WPARAM wp, LPARAM lp) { return PostMessage(0, msg, wp, lp); }

BOOL PostWindowCall(HWND hwnd, std::function<void()> fn) {
  // Shared by all queues, so an id is not used twice, and atomic because callers hold different
  // queue locks.
  static std::atomic<uint64_t> next{1};
  std::shared_ptr<ThreadQueue> q = QueueOf(hwnd);
  if (!q || !fn) return FALSE;
  std::lock_guard<std::mutex> g(q->mu);
  if (!q->alive) return FALSE;
  uint64_t id = next++;
  q->calls.emplace(id, std::move(fn));
  MSG m;
  m.hwnd = hwnd;
  m.message = WM_UI_POSTED_CALL;
  m.lParam = static_cast<LPARAM>(id);
  m.time = UiNow();
  q->posted.push_back(m);
  q->cv.notify_all();
  return TRUE;
}

BOOL GetMessage(MSG* msg, HWND filter, UINT first, UINT last) {
  auto q = CurrentQueue();
  for (;;) {
    MSG m;
    if (TakeMessage(*q, &m, filter, first, last, true)) {
      if (msg) *msg = m;
      // The message number decides, so a WM_QUIT posted like any other message also ends the
      // caller's loop.
      return m.message == WM_QUIT ? FALSE : TRUE;
    }
    WaitForWork(*q, -1);
  }
}

BOOL PeekMessage(MSG* msg, HWND filter, UINT first, UINT last, UINT removeFlags) {
  auto q = CurrentQueue();
  // Even without PM_REMOVE this runs waiting sent messages and posted functions, so window state
  // may change during a mere look.
  return TakeMessage(*q, msg, filter, first, last, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  WindowPtr w = Find(msg->hwnd);
  // A window's procedure runs on its own thread, so a message for another thread's window is
  // dropped here with 0, as is one for a window destroyed since it was posted.
  if (!w || w->thread != std::this_thread::get_id()) return 0;
  return CallProc(w, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> g(q->mu);
  // A flag and not a queued message, so it yields to posted messages, even later ones. A second
  // call before it is taken just replaces the exit code.
  q->quit = true;
  q->quitCode = exitCode;
  q->cv.notify_all();
}

void WaitMessage(int timeoutMs) {
  auto q = CurrentQueue();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    // A sent message may have changed what the caller waits for (a modal
    // dialog ended by another thread's message): the caller looks again.
    if (ServeSent(*q)) return;
    // Looks without taking anything, so the caller's next GetMessage or PeekMessage still finds
    // the message.
    if (TakeMessage(*q, nullptr, 0, 0, 0, false)) return;
    int left = 1000;
    if (timeoutMs >= 0) {
      auto now = std::chrono::steady_clock::now();
      if (now >= end) return;
      // Rounded up by one, since a remainder below a millisecond would give 0 and WaitForWork
      // would return without sleeping.
      left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1;
    }
    WaitForWork(*q, left);
  }
}

bool WaitServingMessages(const std::function<bool()>& done, int timeoutMs) {
  auto q = CurrentQueue();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    ServeSent(*q);
    // Tested before the time limit, so it is tried at least once even with a timeout of 0, and
    // with no lock held. It is not called again after returning true, which LockServingMessages
    // relies on because its test takes the lock.
    if (done()) return true;
    int slice = 5;
    if (timeoutMs >= 0) {
      auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()) + 1;
      slice = std::min(slice, left);
    }
    std::unique_lock<std::mutex> g(q->mu);
    // A message may have arrived after ServeSent returned and before the lock was taken; it is
    // served before any sleep.
    if (!q->sent.empty()) continue;
    q->cv.wait_for(g, std::chrono::milliseconds(slice), [&] { return !q->sent.empty(); });
  }
}

void NotifyUiWaiters() {
  // The copied pointers keep the queues alive, so they can be woken after g_queuesLock is released
  // even if a thread ends meanwhile.
  std::vector<std::shared_ptr<ThreadQueue>> all;
  {
    std::lock_guard<std::mutex> g(g_queuesLock);
    for (auto& [id, q] : g_queues) all.push_back(q);
  }
  for (auto& q : all) q->Wake();
}

UINT RegisterWindowMessage(const char* name) {
  if (!name || !*name) return 0;
  std::lock_guard<std::mutex> g(g_regLock);
  // Lower case makes the names equal regardless of case: "Foo" and "FOO" share one number. A null
  // or empty name gives 0 and uses none up.
  std::string key = ToLowerAscii(name);
  auto it = g_registered.find(key);
  if (it != g_registered.end()) return it->second;
  UINT id = g_nextRegistered++;
  g_registered[key] = id;
  return id;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT intervalMs, TIMERPROC) {
  std::shared_ptr<ThreadQueue> q = hwnd ? QueueOf(hwnd) : CurrentQueue();
  if (!q) return 0;
  std::lock_guard<std::mutex> g(q->mu);
  if (!hwnd) {
    static std::atomic<UINT_PTR> next{0x7000};
    // Timers without a window get their id here; the counter is raised first, so the first one is
    // 0x7001.
    if (id == 0) id = ++next;
  }
  uint32_t due = UiNow() + intervalMs;
  for (auto& t : q->timers) {
    // Setting a timer that already exists changes its interval and starts its wait afresh, so the
    // list holds one entry per window and id.
    if (t.hwnd == hwnd && t.id == id) {
      t.interval = intervalMs;
      t.due = due;
      q->cv.notify_all();
      return hwnd ? (id ? id : 1) : id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, intervalMs, due});
  q->cv.notify_all();
  return hwnd ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> q = hwnd ? QueueOf(hwnd) : CurrentQueue();
  if (!q) return FALSE;
  std::lock_guard<std::mutex> g(q->mu);
  auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == q->timers.end()) return FALSE;
  // TakeMessage makes WM_TIMER from this list when asked and does not queue it, so a killed timer
  // leaves no tick of its own behind.
  q->timers.erase(it);
  return TRUE;
}

void SetUiClock(std::function<uint32_t()> clock) {
  std::lock_guard<std::mutex> g(g_clockLock);
  // Read before the move on the next line, which leaves the argument unspecified. An empty
  // function brings the tick count back.
  g_clockInjected = static_cast<bool>(clock);
  g_clock = std::move(clock);
}

uint32_t UiNow() {
  if (g_clockInjected) {
    std::lock_guard<std::mutex> g(g_clockLock);
    // Checked again under the lock, as the clock may have been removed since the flag was read.
    // The clock runs with g_clockLock held, and at times a queue lock too, so it must not call
    // UiNow, SetUiClock or the posting functions.
    if (g_clock) return g_clock();
  }
  return GetTickCount32();
}

// True only inside ServeSent; a send within one thread calls the procedure directly and does not
// count.
bool InSendMessage() { return t_inSend > 0; }

bool RunOnWindowThread(HWND hwnd, const std::function<void()>& fn) {
  WindowPtr w = Find(hwnd);
  if (!w) return false;
  if (w->thread == std::this_thread::get_id()) {
    fn();
    return true;
  }
  // Passing the address of fn works because this send has no time limit: the function outlives its
  // use on the other thread. The result must be exactly 1 to count as run, so the 0 for a vanished
  // window or an ended thread gives false.
  return SendMessage(hwnd, WM_UI_CALL, 0, reinterpret_cast<LPARAM>(&fn)) == 1;
}
