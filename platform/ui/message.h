// Messages and threads of the windowing layer.
//
// Every thread has its own queue. PostMessage is safe from any thread.
// SendMessage to a window of another thread runs the message on that
// window's thread and blocks the sender until it has run; while a thread
// waits (in SendMessage, in WaitServingMessages, in a modal loop) it keeps
// running the messages other threads send to it, so two threads that send
// to each other never deadlock. Sending to an unknown or destroyed window
// returns 0 at once, as does sending to a window whose thread has ended.
#pragma once

#include "platform/ui/uitypes.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Gives up after timeoutMs when the message has not started (result false,
// *result 0; the message is taken back and never runs); a message that has
// started is waited for. True when it ran.
BOOL SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT timeoutMs, LRESULT* result);
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Runs fn on the window's own thread, in order with the messages posted to
// it, when that thread next looks at its queue; the function never shows
// up as a message. False when the window or its thread is gone (fn is then
// dropped). This is how a display backend hands the user's input to a
// window without waiting for it.
BOOL PostWindowCall(HWND hwnd, std::function<void()> fn);
// A message for the calling thread's queue itself (hwnd 0).
BOOL PostThreadMessageToSelf(UINT msg, WPARAM wp, LPARAM lp);

// Waits for the next message (running sent ones meanwhile); 0 for WM_QUIT,
// else non-zero. A filter window of 0 takes every message.
BOOL GetMessage(MSG* msg, HWND filter, UINT first, UINT last);
BOOL PeekMessage(MSG* msg, HWND filter, UINT first, UINT last, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exitCode);
// Blocks until the queue has something (or timeoutMs passes; negative waits
// for ever). Sent messages are run meanwhile, and the wait ends after
// running them, since they may have changed what the caller waits for.
void WaitMessage(int timeoutMs = -1);

// Runs the messages other threads send to this one until done() is true or
// timeoutMs passes (negative: no limit). True when done() became true.
// Whoever changes what done() reads may call NotifyUiWaiters() so that the
// waiter sees it at once; otherwise it looks again every few milliseconds.
bool WaitServingMessages(const std::function<bool()>& done, int timeoutMs);
void NotifyUiWaiters();
// Takes a lock while serving sent messages.
template <class Lockable>
void LockServingMessages(Lockable& m) {
  WaitServingMessages([&] { return m.try_lock(); }, -1);
}

// Registered messages: the same name (case ignored) gives the same number,
// from 0xC000 up.
UINT RegisterWindowMessage(const char* name);

// Timers: WM_TIMER (wParam = id) when the queue is otherwise empty. The
// clock is the tick count unless a test injects its own.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT intervalMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
void SetUiClock(std::function<uint32_t()> clock);
uint32_t UiNow();

// Whether the calling thread is running a message another thread sent.
bool InSendMessage();

// Runs a function on the thread that owns the window and waits for it;
// false when the window is gone.
bool RunOnWindowThread(HWND hwnd, const std::function<void()>& fn);
