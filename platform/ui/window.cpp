/*
 * Holds the windows and their classes: g_windows maps each handle to a shared record and g_classes
 * each lower-cased name to a class, both under g_lock. CreateWindowEx enters a record before it
 * sends WM_CREATE, and DestroyWindow takes it out again after WM_NCDESTROY, on the owner's thread
 * while that runs. Most other calls change a record under the lock, then release it before they
 * send messages or tell the backend, because procedures call back into these functions. CallProc
 * runs the window's procedure, or DefWindowProc where there is none.
 */
#include "platform/ui/window.h"

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/gdi.h"
#include "platform/ui/message.h"
#include "platform/ui/windowrec.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

using namespace ui_internal;

namespace {

// Not recursive: code that holds it must use FindLocked, since Find, IsWindow and the other public
// calls would lock it again. Release it before running a window procedure.
std::mutex g_lock;
std::map<HWND, WindowPtr> g_windows;  // ordered by handle = creation order
// Keyed by ClassKey, so names match without regard to ASCII case. Windows share the record and
// keep it after UnregisterClass drops the entry.
std::unordered_map<std::string, std::shared_ptr<ClassRec>> g_classes;
// Handles only ever grow, so a handle is never given out twice. They start
// above HWND_BROADCAST.
HWND g_nextHandle = 0x10000;
// These three hold 0 for none; DestroyWindow clears whichever names the window it removes.
HWND g_focus = 0;
HWND g_foreground = 0;
HWND g_active = 0;
// Set while a thread that is ending destroys its windows: windows of other
// threads under them are then destroyed on their own threads, since the
// ending thread cannot wait for them.
thread_local bool t_threadEnding = false;

// Whether the thread that owns the window still runs its queue.
bool OwnerThreadAlive(const WindowRec& w) {
  // A window without a queue counts as one whose thread has ended, so DestroyWindow handles it on
  // the calling thread.
  if (!w.queue) return false;
  std::lock_guard<std::mutex> g(w.queue->mu);
  return w.queue->alive;
}

std::string ClassKey(const char* name) { return ToLowerAscii(name ? name : ""); }


// Lists each child followed by everything below it: children B (with its own child D) and C give
// B, D, C. The caller holds g_lock.
void CollectDescendants(const WindowRec& w, std::vector<HWND>& out) {
  for (HWND c : w.children) {
    auto it = g_windows.find(c);
    if (it == g_windows.end()) continue;
    out.push_back(c);
    CollectDescendants(*it->second, out);
  }
}

}  // namespace

namespace ui_internal {

std::mutex& Lock() { return g_lock; }

// The caller must hold g_lock. The shared pointer keeps the record alive after the lock is
// released, but the window may be destroyed by then, so check again where that matters.
WindowPtr FindLocked(HWND hwnd) {
  auto it = g_windows.find(hwnd);
  return it == g_windows.end() ? nullptr : it->second;
}

WindowPtr Find(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  return FindLocked(hwnd);
}

// A snapshot in creation order: the caller can message the windows without the lock, but some may
// be gone by the time it reaches them.
std::vector<HWND> TopLevelWindows() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<HWND> out;
  for (auto& [h, w] : g_windows)
    if (!(w->style & WS_CHILD) && !w->destroying) out.push_back(h);
  return out;
}

// A child whose parent belongs to another thread counts as outermost too. Windows below a listed
// one on the same thread are left out, since destroying the listed one takes them along.
std::vector<HWND> OutermostWindowsOfThread(std::thread::id thread) {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<HWND> out;
  for (auto& [h, w] : g_windows) {
    if (w->thread != thread || w->destroying) continue;
    auto p = w->parent ? FindLocked(w->parent) : nullptr;
    if (!p || p->thread != thread) out.push_back(h);
  }
  return out;
}

void DestroyWindowsOfEndingThread() {
  t_threadEnding = true;
  // The list is a snapshot, so an owned window may already have gone with its owner; DestroyWindow
  // then finds nothing and returns FALSE.
  for (HWND h : OutermostWindowsOfThread(std::this_thread::get_id())) DestroyWindow(h);
}

void ReportChange(HWND hwnd, UINT what) { UiBackend()->WindowChanged(hwnd, what); }

// The two internal messages are dealt with first and never reach the procedure. The record stays
// valid throughout, even when the procedure destroys its own window.
LRESULT CallProc(const WindowPtr& w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_UI_CALL) {
    (*reinterpret_cast<const std::function<void()>*>(lp))();
    return 1;
  }
  if (msg == WM_UI_DESTROY) return DestroyWindow(w->hwnd);
  WNDPROC proc;
  {
    // Read afresh for each message, so a procedure set through SetWindowLongPtr takes effect from
    // the next one. The lock is gone before the call, since the procedure may use any function
    // here.
    std::lock_guard<std::mutex> g(g_lock);
    proc = w->proc;
  }
  LRESULT r = proc ? proc(w->hwnd, msg, wp, lp) : DefWindowProc(w->hwnd, msg, wp, lp);
  // Whatever changed through a message is mirrored, however it was sent.
  if (msg == WM_SETTEXT) ReportChange(w->hwnd, kUiChangeText);
  else if (msg == WM_SETFONT) ReportChange(w->hwnd, kUiChangeFont);
  else if (msg >= kFirstControlMessage && msg <= kLastControlMessage && w->ctl && !IsControlQuery(msg))
    ReportChange(w->hwnd, kUiChangeContent);
  return r;
}

LRESULT NotifyParentCommand(HWND control, UINT code) {
  WindowPtr w = Find(control);
  if (!w || !w->parent) return 0;
  // The id goes into the low half and the code into the high half: control 5 with EN_CHANGE gives
  // 0x03000005. The control's handle in lParam tells equal ids apart.
  return SendMessage(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(w->id), code), static_cast<LPARAM>(control));
}

LRESULT NotifyParent(HWND control, UINT code, NMHDR* header) {
  WindowPtr w = Find(control);
  if (!w || !w->parent) return 0;
  NMHDR local;
  // A caller with more to say passes the header at the start of its longer record; otherwise a
  // local one serves, which is enough because SendMessage returns only after the parent has
  // answered.
  NMHDR* h = header ? header : &local;
  h->hwndFrom = control;
  h->idFrom = static_cast<UINT_PTR>(w->id);
  h->code = code;
  return SendMessage(w->parent, WM_NOTIFY, static_cast<WPARAM>(w->id), reinterpret_cast<LPARAM>(h));
}

}  // namespace ui_internal

HINSTANCE GetModuleHandle(const char*) { return kProgramInstance; }

ATOM RegisterClass(const WNDCLASS* cls) {
  if (!cls || !cls->lpszClassName || !*cls->lpszClassName) return 0;
  // Built-in classes go in first, so a program cannot take one of their names: the duplicate check
  // below then answers 0.
  RegisterBuiltinClasses();
  std::lock_guard<std::mutex> g(g_lock);
  std::string key = ClassKey(cls->lpszClassName);
  if (g_classes.count(key)) return 0;
  auto rec = std::make_shared<ClassRec>();
  rec->name = cls->lpszClassName;
  rec->style = cls->style;
  rec->proc = cls->lpfnWndProc;
  rec->instance = cls->hInstance;
  rec->icon = cls->hIcon;
  rec->cursor = cls->hCursor;
  rec->background = cls->hbrBackground;
  g_classes[key] = rec;
  // Made from the number of classes after the insert: with 20 it is 0xC014. The mask keeps it
  // within 0xC000 to 0xFFFF, so it is never the 0 that means failure.
  return static_cast<ATOM>(0xC000 + (g_classes.size() & 0x3FFF));
}

namespace ui_internal {
// Expects g_lock to be held. A name already present is left alone, so registering twice changes
// nothing.
void RegisterBuiltinClassLocked(const char* name, WNDPROC proc) {
  std::string key = ClassKey(name);
  if (g_classes.count(key)) return;
  auto rec = std::make_shared<ClassRec>();
  rec->name = name;
  rec->proc = proc;
  // Bars UnregisterClass and makes CreateWindowEx give each window of the class its ControlData.
  rec->builtin = true;
  g_classes[key] = rec;
}
}  // namespace ui_internal

BOOL UnregisterClass(const char* name, HINSTANCE) {
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_classes.find(ClassKey(name));
  if (it == g_classes.end() || it->second->builtin) return FALSE;
  // Drops only the table's reference. Existing windows go on with their record, and the name is
  // free for a new class.
  g_classes.erase(it);
  return TRUE;
}

BOOL GetClassInfo(HINSTANCE, const char* name, WNDCLASS* out) {
  RegisterBuiltinClasses();
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_classes.find(ClassKey(name));
  if (it == g_classes.end()) return FALSE;
  // Null is allowed, to ask only whether the class exists. The name handed out points into the
  // class record, so it is good only as long as that record lives.
  if (out) {
    *out = WNDCLASS{};
    out->style = it->second->style;
    out->lpfnWndProc = it->second->proc;
    out->hInstance = it->second->instance;
    out->hIcon = it->second->icon;
    out->hCursor = it->second->cursor;
    out->hbrBackground = it->second->background;
    out->lpszClassName = it->second->name.c_str();
  }
  return TRUE;
}

// Returns 0 for an unknown class, a parent that does not exist or a child without a parent, all
// before a handle is used up. Afterwards the procedure may refuse or destroy the window at any
// message, hence the repeated IsWindow checks.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param) {
  RegisterBuiltinClasses();
  auto w = std::make_shared<WindowRec>();
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_classes.find(ClassKey(className));
    if (it == g_classes.end()) return 0;
    if (parent && !g_windows.count(parent)) return 0;
    if ((style & WS_CHILD) && !parent) return 0;
    w->cls = it->second;
    w->proc = it->second->proc;
    // Steps of 4 from 0x10000: the first window gets 0x10000 and the second 0x10004.
    w->hwnd = g_nextHandle;
    g_nextHandle += 4;
    w->style = style;
    w->exStyle = exStyle;
    w->text = title ? title : "";
    // The style decides what two arguments mean. For a child they are its parent and its control
    // id; for other windows they are the owner, which takes the window along when destroyed, and
    // the menu.
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = static_cast<int>(menuOrId);
    } else {
      w->owner = parent;
      w->menu = menuOrId;
    }
    // A default x replaces y as well, and a default width the height, so the paired value is
    // ignored. With both defaults the rectangle is 100, 100, 740, 580.
    if (x == CW_USEDEFAULT) x = 100, y = 100;
    if (width == CW_USEDEFAULT) width = 640, height = 480;
    w->rect = RECT{x, y, x + width, y + height};
    w->thread = std::this_thread::get_id();
    w->instance = instance;
    if (it->second->builtin) w->ctl = std::make_unique<ControlData>();
  }
  // The window is tied to the thread that creates it; the queue is fetched without g_lock held.
  w->queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Has to come before WM_CREATE, since a procedure commonly creates children or sets texts
    // there and needs its handle to be found.
    g_windows[w->hwnd] = w;
    if (w->parent) {
      auto p = FindLocked(w->parent);
      if (p) p->children.push_back(w->hwnd);
    }
  }
  HWND hwnd = w->hwnd;
  // Holds the position and size after defaults were replaced.
  CREATESTRUCT cs;
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menuOrId;
  cs.hwndParent = parent;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = title;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  // The procedure may have destroyed the window without answering -1.
  if (!IsWindow(hwnd)) return 0;
  LPARAM sizeParam, posParam;
  {
    // Copied out under the lock, so the two messages below need no access to the rectangle.
    std::lock_guard<std::mutex> g(g_lock);
    sizeParam = ClientSizeParam(*w);
    posParam = MAKELPARAM(static_cast<unsigned>(w->rect.left), static_cast<unsigned>(w->rect.top));
  }
  CallProc(w, WM_SIZE, SIZE_RESTORED, sizeParam);
  CallProc(w, WM_MOVE, 0, posParam);
  if (w->parent && !(exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessage(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<unsigned>(w->id)), static_cast<LPARAM>(hwnd));
  // The backend hears of the window only after its procedure has handled the creation messages,
  // and not at all when one of them destroyed it.
  if (IsWindow(hwnd)) UiBackend()->WindowCreated(hwnd);
  return IsWindow(hwnd) ? hwnd : 0;
}

// Works from the outside in: owned windows, notice to the parent, WM_DESTROY, children,
// WM_NCDESTROY, then removal. The handle stays valid for the procedure until its last message has
// been handled.
BOOL DestroyWindow(HWND hwnd) {
  WindowPtr w = Find(hwnd);
  if (!w) return FALSE;
  // A window is destroyed on its own thread; one whose thread has ended is
  // destroyed here, so that it never outlives its parent.
  if (w->thread != std::this_thread::get_id() && OwnerThreadAlive(*w)) {
    if (t_threadEnding) return PostMessage(hwnd, WM_UI_DESTROY, 0, 0);
    // Waits for the owner's thread, where CallProc turns the message back into this function and
    // the thread test no longer applies.
    return SendMessage(hwnd, WM_UI_DESTROY, 0, 0) ? TRUE : FALSE;
  }
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Stops recursion: a procedure that calls DestroyWindow again from WM_DESTROY, or an owner and
    // owned window that reach each other, get TRUE at once.
    if (w->destroying) return TRUE;
    w->destroying = true;
    w->style &= ~WS_VISIBLE;
    if (w->isDialog && w->modal && !w->ended) {
      w->ended = true;
    }
    // Collected under the lock and destroyed after it, since each DestroyWindow takes the lock
    // itself.
    for (auto& [h, o] : g_windows)
      if (o->owner == hwnd && !o->destroying) owned.push_back(h);
  }
  for (HWND o : owned) DestroyWindow(o);
  if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY)) {
    WPARAM event = MAKEWPARAM(WM_DESTROY, static_cast<unsigned>(w->id));
    // An ending thread cannot wait for a parent on another thread.
    if (t_threadEnding && !IsWindowOfCurrentThread(w->parent))
      PostMessage(w->parent, WM_PARENTNOTIFY, event, static_cast<LPARAM>(hwnd));
    else
      SendMessage(w->parent, WM_PARENTNOTIFY, event, static_cast<LPARAM>(hwnd));
  }
  CallProc(w, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // A copy is needed: each child takes itself out of its parent's list as it is destroyed, which
    // would upset a loop over the list itself.
    children = w->children;
  }
  for (HWND c : children) DestroyWindow(c);
  CallProc(w, WM_NCDESTROY, 0, 0);
  ForgetWindowTimers(hwnd);
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (w->parent) {
      auto p = FindLocked(w->parent);
      if (p) p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
    }
    // From here the handle is unknown to every lookup. The local shared pointer keeps the record
    // for the queue access below.
    g_windows.erase(hwnd);
    if (g_focus == hwnd) g_focus = 0;
    if (g_foreground == hwnd) g_foreground = 0;
    if (g_active == hwnd) g_active = 0;
  }
  // Comes after the removal, so that whatever waits on that queue finds the window already gone.
  if (w->queue) w->queue->Wake();
  ForgetWindowPicture(hwnd);
  UiBackend()->WindowDestroyed(hwnd);
  return TRUE;
}

// Keeps the text, font and icon of windows whose procedure leaves these messages to it. Messages
// without a case answer 0, and a window that no longer exists also gives 0 for those that read or
// set a field.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETTEXT: {
      std::lock_guard<std::mutex> g(g_lock);
      auto w = FindLocked(hwnd);
      if (!w) return FALSE;
      // Stores a copy, so the sender's text may go after the call.
      w->text = lp ? reinterpret_cast<const char*>(lp) : "";
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard<std::mutex> g(g_lock);
      auto w = FindLocked(hwnd);
      char* buf = reinterpret_cast<char*>(lp);
      if (!w || !buf || wp == 0) return 0;
      return static_cast<LRESULT>(CopyBounded(buf, w->text.c_str(), wp));
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> g(g_lock);
      auto w = FindLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETFONT: {
      std::lock_guard<std::mutex> g(g_lock);
      auto w = FindLocked(hwnd);
      if (w) w->font = wp;
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard<std::mutex> g(g_lock);
      auto w = FindLocked(hwnd);
      return w ? static_cast<LRESULT>(w->font) : 0;
    }
    case WM_SETICON: {
      std::lock_guard<std::mutex> g(g_lock);
      auto w = FindLocked(hwnd);
      if (!w) return 0;
      HICON old = w->icon;
      w->icon = static_cast<HICON>(lp);
      return static_cast<LRESULT>(old);
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = 0;
      {
        // Only the brush is read under the lock; measuring and filling follow without it.
        std::lock_guard<std::mutex> g(g_lock);
        auto w = FindLocked(hwnd);
        if (w && w->cls) brush = w->cls->background;
      }
      RECT r;
      if (wp && brush && GetClientRect(hwnd, &r)) FillRect(static_cast<HDC>(wp), &r, brush);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return 0;
  }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Matches CallProc: a subclass that saved a null procedure can still pass messages on.
  if (!proc) return DefWindowProc(hwnd, msg, wp, lp);
  return proc(hwnd, msg, wp, lp);
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  return w != nullptr;
}

// Looks at direct children only, in the order they were attached. With equal ids the earliest
// wins; an unknown parent or id gives 0.
HWND GetDlgItem(HWND parent, int id) {
  std::lock_guard<std::mutex> g(g_lock);
  auto p = FindLocked(parent);
  if (!p) return 0;
  for (HWND c : p->children) {
    auto w = FindLocked(c);
    if (w && w->id == id) return c;
  }
  return 0;
}

int GetDlgCtrlID(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  return w ? w->id : 0;
}

int GetClassName(HWND hwnd, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::string n = GetClassNameString(hwnd);
  if (n.empty()) {
    buffer[0] = 0;
    return 0;
  }
  return static_cast<int>(CopyBounded(buffer, n.c_str(), static_cast<size_t>(size)));
}

std::string GetClassNameString(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  return w && w->cls ? w->cls->name : std::string();
}

// The instance can be read but not set: SetWindowLongInModel has no case for it and answers 0.
enum : int { GWLP_WNDPROC_INDEX = -4, GWLP_HINSTANCE_INDEX = -6 };
static LONG_PTR SetWindowLongInModel(HWND hwnd, int index, LONG_PTR value);

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    // Goes through int32_t, so a style with bit 31 set, such as WS_POPUP, comes back negative; a
    // cast to DWORD restores the same bits.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<int32_t>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<int32_t>(w->exStyle));
    case GWL_ID: return w->id;
    case GWLP_USERDATA: return w->userData;
    case GWLP_WNDPROC_INDEX: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE_INDEX: return static_cast<LONG_PTR>(w->instance);
    case DWLP_MSGRESULT: return w->isDialog ? w->msgResult : 0;
    default: return 0;
  }
}

// The change is made in a separate function so that its lock is released before the backend is
// told.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  LONG_PTR old = SetWindowLongInModel(hwnd, index, value);
  if (index == GWL_STYLE || index == GWL_EXSTYLE) ReportChange(hwnd, kUiChangeStyle);
  return old;
}

LONG_PTR SetWindowLongInModel(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWL_STYLE:
      old = static_cast<int32_t>(w->style);
      w->style = static_cast<DWORD>(value);
      break;
    case GWL_EXSTYLE:
      old = static_cast<int32_t>(w->exStyle);
      w->exStyle = static_cast<DWORD>(value);
      break;
    case GWL_ID:
      old = w->id;
      w->id = static_cast<int>(value);
      break;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      break;
    case GWLP_WNDPROC_INDEX:
      // The old procedure is returned so that a subclass can keep it and pass messages on through
      // CallWindowProc.
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case DWLP_MSGRESULT:
      old = w->msgResult;
      w->msgResult = value;
      break;
    default:
      break;
  }
  return old;
}

// Changes the class record, so the new value applies to every window of that class, not only to
// hwnd. An unknown index changes nothing and gives 0.
uintptr_t SetClassLongPtr(HWND hwnd, int index, uintptr_t value) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w || !w->cls) return 0;
  uintptr_t old = 0;
  if (index == GCLP_HICON) old = w->cls->icon, w->cls->icon = value;
  else if (index == GCLP_HCURSOR) old = w->cls->cursor, w->cls->cursor = value;
  else if (index == GCLP_HBRBACKGROUND) old = w->cls->background, w->cls->background = value;
  return old;
}

uintptr_t GetClassLongPtr(HWND hwnd, int index) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w || !w->cls) return 0;
  if (index == GCLP_HICON) return w->cls->icon;
  if (index == GCL_STYLE) return w->cls->style;
  if (index == GCLP_HCURSOR) return w->cls->cursor;
  if (index == GCLP_HBRBACKGROUND) return w->cls->background;
  return 0;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp) {
  if (!proc) return FALSE;
  std::vector<HWND> all;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto p = FindLocked(parent);
    if (!p) return FALSE;
    // The handles are gathered first, so the callback runs without the lock and may create or
    // destroy windows. Those gone by their turn are skipped.
    CollectDescendants(*p, all);
  }
  for (HWND h : all) {
    if (!IsWindow(h)) continue;
    // A FALSE from the callback ends the walk, but the function still answers TRUE; FALSE means a
    // null callback or an unknown parent.
    if (!proc(h, lp)) break;
  }
  return TRUE;
}

int GetWindowText(HWND hwnd, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Leaves an empty text when the message is not answered, for instance because the window is
  // gone. The text is asked for by message, so a control's own procedure can supply it.
  buffer[0] = 0;
  return static_cast<int>(SendMessage(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND hwnd) { return static_cast<int>(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

std::string GetWindowTextString(HWND hwnd) {
  int n = GetWindowTextLength(hwnd);
  if (n <= 0) return "";
  // One byte more for the terminator: a text of 5 needs 6. The text may change between the two
  // messages, so the result is cut to what was really copied.
  std::string s(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowText(hwnd, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(0, got)));
  return s;
}

BOOL SetWindowText(HWND hwnd, const char* text) {
  if (!IsWindow(hwnd)) return FALSE;
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

BOOL SetDlgItemText(HWND dlg, int id, const char* text) { return SetWindowText(GetDlgItem(dlg, id), text); }

UINT GetDlgItemText(HWND dlg, int id, char* buffer, int size) {
  return static_cast<UINT>(GetWindowText(GetDlgItem(dlg, id), buffer, size));
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled, changed;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
    // Equal means changed, because one flag says disabled and the other enabled: a disabled window
    // (true) being enabled (true), or the reverse. Without a change no WM_ENABLE is sent.
    changed = wasDisabled == static_cast<bool>(enable);
  }
  if (changed) {
    SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    ReportChange(hwnd, kUiChangeEnable);
  }
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  return w && !(w->style & WS_DISABLED);
}

// Changes the state under the lock, then sends WM_SHOWWINDOW, tells the backend and sends WM_SIZE
// last. Returns whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND hwnd, int command) {
  bool wasVisible, nowVisible;
  int oldCmd, newCmd;
  LPARAM sizeParam;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    oldCmd = w->showCmd;
    // Commands without a case of their own, such as SW_SHOW, keep the present state, as SW_HIDE
    // does. A maximised window that is hidden and shown again is therefore still maximised.
    newCmd = oldCmd;
    nowVisible = true;
    switch (command) {
      case SW_HIDE: nowVisible = false; break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE: newCmd = SW_SHOWMINIMIZED; break;
      case SW_MAXIMIZE: newCmd = SW_SHOWMAXIMIZED; break;
      case SW_SHOWNORMAL:
      case SW_RESTORE: newCmd = SW_SHOWNORMAL; break;
      default: break;
    }
    if (newCmd == SW_SHOWMAXIMIZED && oldCmd != SW_SHOWMAXIMIZED && !(w->style & WS_CHILD))
      w->rect = MaximizedRectLocked();
    if (nowVisible) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    w->showCmd = newCmd;
    if (newCmd == SW_SHOWMINIMIZED) w->style |= WS_MINIMIZE;
    else w->style &= ~WS_MINIMIZE;
    if (newCmd == SW_SHOWMAXIMIZED) w->style |= WS_MAXIMIZE;
    else w->style &= ~WS_MAXIMIZE;
    // Taken after the rectangle and style have changed, so WM_SIZE carries the new client size.
    sizeParam = ClientSizeParam(*w);
    // The three commands that show without activating leave g_active alone, and child windows
    // never become active here.
    if (nowVisible && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_SHOWMINNOACTIVE &&
        !(w->style & WS_CHILD))
      g_active = hwnd;
  }
  if (wasVisible != nowVisible) SendMessage(hwnd, WM_SHOWWINDOW, nowVisible ? 1 : 0, 0);
  ReportChange(hwnd, kUiChangeShow);
  // Only a move between normal, minimised and maximised sends WM_SIZE; plain showing or hiding
  // does not.
  if (newCmd != oldCmd) {
    int kind = newCmd == SW_SHOWMINIMIZED ? SIZE_MINIMIZED : newCmd == SW_SHOWMAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessage(hwnd, WM_SIZE, static_cast<WPARAM>(kind), sizeParam);
  }
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  // Every window up to the top must have WS_VISIBLE, so a child with the bit set under a hidden
  // parent counts as hidden.
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    w = FindLocked(w->parent);
  }
  return FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  return w && w->showCmd == SW_SHOWMAXIMIZED;
}

BOOL IsIconic(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  return w && w->showCmd == SW_SHOWMINIMIZED;
}

static HWND SetParentInModel(HWND child, HWND parent);

HWND SetParent(HWND child, HWND parent) {
  HWND old = SetParentInModel(child, parent);
  ReportChange(child, kUiChangeParent);
  return old;
}

static HWND SetParentInModel(HWND child, HWND parent) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(child);
  // An answer of 0 can mean a refusal or that there was no parent before. A window cannot become
  // its own parent; null as the parent only detaches it.
  if (!w || (parent && !FindLocked(parent)) || parent == child) return 0;
  HWND old = w->parent;
  if (old) {
    auto p = FindLocked(old);
    if (p) p->children.erase(std::remove(p->children.begin(), p->children.end(), child), p->children.end());
  }
  w->parent = parent;
  if (parent) FindLocked(parent)->children.push_back(child);
  return old;
}

HWND GetParent(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  // The style decides: a child answers with its parent, any other window with its owner.
  return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  if (relation == GW_OWNER) return w->owner;
  if (relation == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
  // Siblings follow the order in which they were attached. The last one, and a window without a
  // parent, have no next and give 0.
  if (relation == GW_HWNDNEXT && w->parent) {
    auto p = FindLocked(w->parent);
    if (!p) return 0;
    auto it = std::find(p->children.begin(), p->children.end(), hwnd);
    if (it != p->children.end() && ++it != p->children.end()) return *it;
  }
  return 0;
}

HWND FindWindow(const char* className, const char* title) {
  std::lock_guard<std::mutex> g(g_lock);
  // Handles grow, so the oldest match wins. A null name or title matches anything; the class
  // ignores case, the title does not.
  for (auto& [h, w] : g_windows) {
    if (w->style & WS_CHILD) continue;
    if (className && !EqualsNoCase(className, w->cls->name.c_str())) continue;
    if (title && w->text != title) continue;
    return h;
  }
  return 0;
}

BOOL SetForegroundWindow(HWND hwnd) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!FindLocked(hwnd)) return FALSE;
    g_foreground = hwnd;
    g_active = hwnd;
  }
  ReportChange(hwnd, kUiChangeZOrder);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_foreground;
}

BOOL BringWindowToTop(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  // No stacking order is stored here: the request goes straight to the backend, and g_foreground
  // and g_active stay as they are.
  ReportChange(hwnd, kUiChangeZOrder);
  return TRUE;
}

HWND SetActiveWindow(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  HWND old = g_active;
  // An unknown handle changes nothing, and the window active so far is still returned.
  if (FindLocked(hwnd)) g_active = hwnd;
  return old;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_active;
}

HWND SetFocus(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (hwnd && !FindLocked(hwnd)) return 0;
    old = g_focus;
    if (old == hwnd) return old;
    // Recorded before either message, so GetFocus answers with the new window while the old one
    // handles WM_KILLFOCUS. Each message names the other window in wParam.
    g_focus = hwnd;
  }
  if (old) SendMessage(old, WM_KILLFOCUS, hwnd, 0);
  if (hwnd) SendMessage(hwnd, WM_SETFOCUS, old, 0);
  if (hwnd) ReportChange(hwnd, kUiChangeFocus);
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_focus;
}

// Marks the whole window, whatever rectangle is given. A call without erase does not take back an
// erase asked for earlier.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  w->invalid = true;
  if (erase) w->eraseNeeded = true;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  bool paint;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    paint = w->invalid;
    // Cleared before WM_PAINT is sent, so an InvalidateRect made during painting is kept for the
    // next round. A window with nothing invalid gets no message.
    w->invalid = false;
  }
  if (paint) SendMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN, UINT flags) {
  if (!InvalidateRect(hwnd, rect, (flags & RDW_ERASE) != 0)) return FALSE;
  // Without RDW_UPDATENOW the window is only marked, and painting is left for later.
  if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
  return TRUE;
}

BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF, BYTE alpha, DWORD flags) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto w = FindLocked(hwnd);
    if (!w || !(w->exStyle & WS_EX_LAYERED)) return FALSE;
    // Without LWA_ALPHA the stored opacity stays, but the backend is still told and the call
    // succeeds.
    if (flags & LWA_ALPHA) w->alpha = alpha;
  }
  ReportChange(hwnd, kUiChangeOpacity);
  return TRUE;
}

int GetWindowAlpha(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  // A window without WS_EX_LAYERED counts as fully opaque, whatever alpha it has stored. An
  // unknown handle gives 0.
  return (w->exStyle & WS_EX_LAYERED) ? w->alpha : 255;
}

bool IsWindowOfCurrentThread(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  return w && w->thread == std::this_thread::get_id();
}

size_t LiveWindowCount() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_windows.size();
}

namespace {
// The pointer position is just what SetCursorPos last stored, starting at (0, 0). It belongs to no
// window, so it needs no g_lock, and setting it sends no mouse message.
std::atomic<int> g_cursorX{0}, g_cursorY{0};
}

BOOL GetCursorPos(POINT* p) {
  if (!p) return FALSE;
  p->x = g_cursorX;
  p->y = g_cursorY;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  g_cursorX = x;
  g_cursorY = y;
  return TRUE;
}
