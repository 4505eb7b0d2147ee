// The in-memory model of windows shared by the pieces of the windowing layer
// (windows, messages, controls, dialogs, menus). Not for use outside
// platform/ui: everything else goes through the calls of the public headers.
#pragma once

#include "platform/ui/uitypes.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ui_internal {

struct SentMessage {
  HWND hwnd = 0;
  UINT msg = 0;
  WPARAM wp = 0;
  LPARAM lp = 0;
  LRESULT result = 0;
  bool done = false;
};

struct Timer {
  HWND hwnd = 0;
  UINT_PTR id = 0;
  UINT interval = 0;
  uint32_t due = 0;
};

// One thread's queue: posted messages, messages sent from other threads
// waiting to run here, the quit request and the thread's timers.
struct ThreadQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<MSG> posted;
  // Functions posted to run on this thread (WM_UI_POSTED_CALL messages
  // carry their number); they run in order with the posted messages.
  std::map<uint64_t, std::function<void()>> calls;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  std::thread::id thread;
  void Wake() {
    std::lock_guard<std::mutex> g(mu);
    cv.notify_all();
  }
};

// One item of a list-like control (combo, list box, tab, list view row).
struct ControlItem {
  std::string text;
  std::vector<std::string> sub;  // list view: sub-item texts from column 1
  LPARAM data = 0;
  UINT state = 0;  // list box: selected; list view: state bits
  int image = -1;
};

struct TreeItem {
  HTREEITEM handle = 0;
  HTREEITEM parent = 0;
  std::string text;
  LPARAM data = 0;
};

struct ToolEntry {
  UINT flags = 0;
  HWND hwnd = 0;
  UINT_PTR id = 0;
  RECT rect;
  std::string text;
};

// State of the built-in controls; one record serves every kind.
struct ControlData {
  std::vector<ControlItem> items;
  int cursel = -1;
  int caret = 0;
  int topIndex = 0;
  int check = 0;
  bool readOnly = false;
  int limit = 0;
  int selStart = 0, selEnd = 0;
  int pos = 0, rangeMin = 0, rangeMax = 100, pageSize = 10;
  HGDIOBJ image = 0;
  UINT imageType = 0;
  std::vector<int> parts;        // status bar part edges
  std::vector<std::string> partTexts;
  std::vector<UINT> partStyles;
  std::vector<std::pair<std::string, int>> columns;  // list view (text, width)
  DWORD extStyle = 0;
  int scrollX = 0, scrollY = 0;
  int ensureVisible = -1;
  int redrawCount = 0;
  std::vector<TreeItem> tree;
  HTREEITEM treeSel = 0;
  std::vector<ToolEntry> tools;
  int delays[4] = {0, 0, 0, 0};
  int maxTipWidth = -1;
  bool active = true;
};

struct Region {
  RECT bounds;
  std::set<std::pair<int, int>> holes;  // 1x1 pixels toggled out of the rectangle
};

struct ClassRec {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = 0;
  HICON icon = 0;
  HCURSOR cursor = 0;
  HBRUSH background = 0;
  bool builtin = false;
};

struct WindowRec {
  HWND hwnd = 0;
  std::shared_ptr<ClassRec> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  int id = 0;
  std::string text;
  RECT rect;  // relative to the parent's client area, or the screen
  HWND parent = 0;
  HWND owner = 0;
  std::vector<HWND> children;
  std::thread::id thread;
  std::shared_ptr<ThreadQueue> queue;
  LONG_PTR userData = 0;
  HMENU menu = 0;
  HINSTANCE instance = 0;
  HICON icon = 0;
  HFONT font = 0;
  int showCmd = SW_SHOWNORMAL;
  bool destroying = false;
  bool invalid = false;
  bool eraseNeeded = false;
  int alpha = 255;
  std::unique_ptr<Region> region;
  // Dialogs.
  bool isDialog = false;
  DLGPROC dlgProc = nullptr;
  LONG_PTR msgResult = 0;
  bool modal = false;
  bool ended = false;
  INT_PTR endResult = 0;
  int templateId = 0;
  // Controls.
  std::unique_ptr<ControlData> ctl;
};

using WindowPtr = std::shared_ptr<WindowRec>;

// The lock that guards every window record and the registry. It is never
// held while a window procedure runs.
std::mutex& Lock();
// The record of a live window, or null.
WindowPtr Find(HWND hwnd);
WindowPtr FindLocked(HWND hwnd);
// Runs fn on a control's record and data under the lock; its result, or def
// when the window is gone or has no control data.
template <class F>
LRESULT WithCtl(HWND hwnd, LRESULT def, F fn) {
  std::lock_guard<std::mutex> g(Lock());
  auto w = FindLocked(hwnd);
  if (!w || !w->ctl) return def;
  return fn(*w, *w->ctl);
}

// Every live top-level window (no parent), in creation order.
std::vector<HWND> TopLevelWindows();
// The windows of a thread that no other window of that thread holds as a
// child: destroying them destroys every window of the thread.
std::vector<HWND> OutermostWindowsOfThread(std::thread::id thread);
// Destroys the calling thread's windows as the thread ends; windows of
// other threads under them are destroyed on their own threads.
void DestroyWindowsOfEndingThread();

// The calling thread's message queue (created on first use).
std::shared_ptr<ThreadQueue> CurrentQueue();

// Runs a window's procedure on the calling thread.
LRESULT CallProc(const WindowPtr& w, UINT msg, WPARAM wp, LPARAM lp);

// Notifications a control sends to its parent.
LRESULT NotifyParentCommand(HWND control, UINT code);
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header);

// The built-in control classes are registered once.
void RegisterBuiltinClasses();

// Dialog default handling (the procedure of every dialog window).
LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The client size of a window as WM_SIZE carries it (lock held).
LPARAM ClientSizeParam(const WindowRec& w);
// Screen positions of a window's client area and of the window (lock held).
POINT ClientOriginLocked(const WindowRec& w);
POINT WindowOriginLocked(const WindowRec& w);
// The rectangle of a maximised top-level window (lock held).
RECT MaximizedRectLocked();

// Tells the backend that something of the window changed (kUiChange...).
void ReportChange(HWND hwnd, UINT what);
// Whether a control message only reads the control (nothing to mirror).
bool IsControlQuery(UINT msg);
// The range of the built-in controls' own messages.
constexpr UINT kFirstControlMessage = 0x1000, kLastControlMessage = 0x11FF;

// Releases a destroyed window's menus and timers.
void ForgetWindowTimers(HWND hwnd);

}  // namespace ui_internal
