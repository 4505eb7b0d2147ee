/*
 * Keeps each window's rectangle and answers questions about it in screen or client coordinates.
 * The stored rectangle is relative to the parent's client area when there is a parent, so screen
 * positions are worked out on demand by climbing the parents. Client areas are not stored either,
 * but derived from the rectangle by taking off frame, caption and menu bar. One mutex guards the
 * window records and the screen size. Helpers ending in Locked expect the caller to hold it, while
 * the public functions take it themselves.
 */
#include "platform/ui/windowpos.h"

#include "platform/ui/backend.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/ui/windowrec.h"

#include <algorithm>

using namespace ui_internal;

namespace {
std::mutex& g_lock = Lock();
int g_screenW = 1920, g_screenH = 1080;
}  // namespace

namespace ui_internal {

namespace {
struct Insets {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The caption test compares the whole mask because WS_CAPTION is made of several bits, and a
// border alone must not count as a title bar. A thick frame with caption and menu gives 4 at the
// sides and bottom, and 4 + 20 + 20 = 44 at the top.
Insets FrameInsets(DWORD style, bool hasMenu) {
  Insets in;
  int b = 0;
  if (style & WS_THICKFRAME) b = 4;
  else if (style & WS_DLGFRAME) b = 3;
  else if (style & WS_BORDER) b = 1;
  in.left = in.right = in.bottom = in.top = b;
  if ((style & WS_CAPTION) == WS_CAPTION) in.top += 20;
  if (hasMenu) in.top += 20;
  return in;
}

// A child's menu field holds its control id, so it must not add room for a menu bar.
Insets InsetsOf(const WindowRec& w) { return FrameInsets(w.style, w.menu != 0 && !(w.style & WS_CHILD)); }
}  // namespace

// A point of the window's own rectangle on the screen: a child's
// rectangle lies in its parent's client area (lock held).
static POINT OnScreenLocked(const WindowRec& w, POINT p) {
  // ClientOriginLocked calls back into this function for the parent, so the offsets add up level
  // by level until a window has no parent.
  if (w.parent) {
    if (auto parent = FindLocked(w.parent)) {
      POINT o = ClientOriginLocked(*parent);
      p.x += o.x;
      p.y += o.y;
    }
  }
  return p;
}

POINT ClientOriginLocked(const WindowRec& w) {
  Insets in = InsetsOf(w);
  return OnScreenLocked(w, POINT{w.rect.left + in.left, w.rect.top + in.top});
}

POINT WindowOriginLocked(const WindowRec& w) { return OnScreenLocked(w, POINT{w.rect.left, w.rect.top}); }

// Packs the client width into the low word and the height into the high word, as WM_SIZE carries
// them. A 200 by 100 window with thick frame and caption gives 192 by 72; one smaller than its
// frame gives 0, not a negative size.
LPARAM ClientSizeParam(const WindowRec& w) {
  Insets in = InsetsOf(w);
  int cw = std::max(0, static_cast<int>(w.rect.right - w.rect.left) - in.left - in.right);
  int ch = std::max(0, static_cast<int>(w.rect.bottom - w.rect.top) - in.top - in.bottom);
  return MAKELPARAM(static_cast<unsigned>(cw), static_cast<unsigned>(ch));
}

RECT MaximizedRectLocked() { return RECT{0, 0, g_screenW, g_screenH - 40}; }

}  // namespace ui_internal

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* out) {
  if (!out) return FALSE;
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  // The placement's show command is minimised, maximised or normal; a
  // hidden window keeps the state it will come back in.
  out->showCmd = static_cast<UINT>(w->showCmd);
  out->rcNormalPosition = w->rect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* in) {
  if (!in || !IsWindow(hwnd)) return FALSE;
  const RECT& r = in->rcNormalPosition;
  // No lock is held here, since SetWindowPos takes the mutex itself.
  SetWindowPos(hwnd, 0, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER);
  ShowWindow(hwnd, static_cast<int>(in->showCmd));
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  return SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER);
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, UINT flags) {
  bool moved = false, sized = false;
  LPARAM sizeParam, posParam;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      int cw = r.right - r.left, ch = r.bottom - r.top;
      moved = r.left != x || r.top != y;
      r.left = x;
      r.top = y;
      r.right = x + cw;
      r.bottom = y + ch;
    }
    if (!(flags & SWP_NOSIZE)) {
      sized = (r.right - r.left) != width || (r.bottom - r.top) != height;
      r.right = r.left + std::max(0, width);
      r.bottom = r.top + std::max(0, height);
    }
    w->rect = r;
    if (!(flags & SWP_NOZORDER)) {
      if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      else if (after == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
    }
    if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
    if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
    // Packed while the lock is held, so the messages below describe the rectangle set by this
    // call.
    sizeParam = ClientSizeParam(*w);
    posParam = MAKELPARAM(static_cast<unsigned>(r.left), static_cast<unsigned>(r.top));
  }
  // Sent after the lock is released: a window procedure may call GetClientRect or the like, which
  // would deadlock on the mutex still held.
  SendMessage(hwnd, WM_WINDOWPOSCHANGED, 0, 0);
  ReportChange(hwnd, kUiChangePosition);
  if (moved) SendMessage(hwnd, WM_MOVE, 0, posParam);
  if (sized) SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, sizeParam);
  return TRUE;
}

namespace {
// Runs fn on the window's record under the lock; FALSE for no window or no
// place to answer in.
template <class T, class F>
BOOL ReadWindow(HWND hwnd, T* out, F fn) {
  if (!out) return FALSE;
  std::lock_guard<std::mutex> g(g_lock);
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  fn(*w, *out);
  return TRUE;
}
}  // namespace

BOOL GetWindowRect(HWND hwnd, RECT* out) {
  return ReadWindow(hwnd, out, [](const WindowRec& w, RECT& r) {
    POINT o = WindowOriginLocked(w);
    r = RECT{o.x, o.y, o.x + (w.rect.right - w.rect.left), o.y + (w.rect.bottom - w.rect.top)};
  });
}

BOOL GetClientRect(HWND hwnd, RECT* out) {
  return ReadWindow(hwnd, out, [](const WindowRec& w, RECT& r) {
    LPARAM s = ClientSizeParam(w);
    r = RECT{0, 0, LOWORD(static_cast<uintptr_t>(s)), HIWORD(static_cast<uintptr_t>(s))};
  });
}

// With a thick frame and caption at 100, 50 the client origin is 104, 74, so screen point 110, 80
// becomes 6, 6.
BOOL ScreenToClient(HWND hwnd, POINT* p) {
  return ReadWindow(hwnd, p, [](const WindowRec& w, POINT& pt) {
    POINT o = ClientOriginLocked(w);
    pt.x -= o.x;
    pt.y -= o.y;
  });
}

BOOL ClientToScreen(HWND hwnd, POINT* p) {
  return ReadWindow(hwnd, p, [](const WindowRec& w, POINT& pt) {
    POINT o = ClientOriginLocked(w);
    pt.x += o.x;
    pt.y += o.y;
  });
}

// The reverse of ClientSizeParam: grows a wanted client rectangle to the window rectangle around
// it, so left and top may go negative.
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL hasMenu) {
  if (!rect) return FALSE;
  Insets in = FrameInsets(style, hasMenu != 0);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

// The frame, caption, menu and border sizes must stay equal to the numbers in FrameInsets.
int GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> g(g_lock);
  switch (index) {
    case SM_CXSCREEN: return g_screenW;
    case SM_CYSCREEN: return g_screenH;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CYCAPTION:
    case SM_CYMENU: return 20;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    default: return 0;
  }
}

// Must agree with MaximizedRectLocked, which leaves the same 40 pixels free at the bottom.
BOOL GetWorkArea(RECT* out) {
  if (!out) return FALSE;
  std::lock_guard<std::mutex> g(g_lock);
  *out = RECT{0, 0, g_screenW, g_screenH - 40};
  return TRUE;
}

void SetScreenSize(int width, int height) {
  std::lock_guard<std::mutex> g(g_lock);
  g_screenW = width;
  g_screenH = height;
}

