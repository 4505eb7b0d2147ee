#include "platform/ui/gdi.h"

#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "platform/ui/windowrec.h"

#include <atomic>
#include <variant>

using namespace ui_internal;

namespace {

struct BitmapObj {
  PictureResource picture;
};
struct BrushObj {
  COLORREF color = 0;
  bool null = false;
};
struct FontObj {
  std::string face;
  int height = 0, weight = 0;
};
struct RegionObj {
  Region region;
};
struct DcObj {
  HWND hwnd = 0;
  HGDIOBJ selected = 0;
  int bkMode = OPAQUE;
  COLORREF text = 0;
};
using GdiObj = std::variant<BitmapObj, BrushObj, FontObj, RegionObj, DcObj>;

std::mutex g_gdiLock;
std::map<uintptr_t, GdiObj> g_objects;
uintptr_t g_nextObject = 0x40000000;
std::atomic<HCURSOR> g_cursor{0};
HBRUSH g_stockNull = 0, g_stockWhite = 0, g_stockBlack = 0;

uintptr_t Add(GdiObj obj) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  uintptr_t h = g_nextObject;
  g_nextObject += 4;
  g_objects.emplace(h, std::move(obj));
  return h;
}

template <class T>
T* Get(uintptr_t h) {
  auto it = g_objects.find(h);
  if (it == g_objects.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

}  // namespace

HBITMAP LoadPicture(HINSTANCE instance, int type, int id) {
  auto b = BundleFor(instance);
  const PictureResource* p = b ? b->FindPicture(static_cast<ResourceType>(type), id) : nullptr;
  if (!p) return 0;
  return Add(BitmapObj{*p});
}

HBITMAP LoadBitmap(HINSTANCE instance, int id) { return LoadPicture(instance, kResBitmap, id); }
HICON LoadIcon(HINSTANCE instance, int id) { return LoadPicture(instance, kResIcon, id); }

HCURSOR LoadCursor(HINSTANCE, int id) {
  switch (id) {
    case IDC_ARROW:
    case IDC_WAIT:
    case IDC_SIZEALL:
    case IDC_HAND: return static_cast<HCURSOR>(0x50000000u + static_cast<unsigned>(id));
    default: return 0;
  }
}

HCURSOR SetCursor(HCURSOR cursor) { return g_cursor.exchange(cursor); }
HCURSOR GetCursor() { return g_cursor; }

BOOL GetBitmapSize(HBITMAP bitmap, SIZE* out) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  BitmapObj* b = Get<BitmapObj>(bitmap);
  if (!b || !out) return FALSE;
  out->cx = b->picture.width;
  out->cy = b->picture.height;
  return TRUE;
}

COLORREF GetBitmapPixel(HBITMAP bitmap, int x, int y) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  BitmapObj* b = Get<BitmapObj>(bitmap);
  if (!b || x < 0 || y < 0 || x >= b->picture.width || y >= b->picture.height) return 0xFFFFFFFFu;
  return b->picture.At(x, y);
}

HBRUSH CreateSolidBrush(COLORREF color) { return Add(BrushObj{color, false}); }

HGDIOBJ GetStockObject(int which) {
  static std::once_flag once;
  std::call_once(once, [] {
    g_stockNull = Add(BrushObj{0, true});
    g_stockWhite = Add(BrushObj{RGB(255, 255, 255), false});
    g_stockBlack = Add(BrushObj{0, false});
  });
  switch (which) {
    case NULL_BRUSH: return g_stockNull;
    case WHITE_BRUSH: return g_stockWhite;
    case BLACK_BRUSH: return g_stockBlack;
    default: return 0;
  }
}

HBRUSH GetSysColorBrush(int index) { return static_cast<HBRUSH>(index + 1); }

HFONT CreateFontSimple(const char* face, int height, int weight) { return Add(FontObj{face ? face : "", height, weight}); }

std::string GetFontFace(HFONT font) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  FontObj* f = Get<FontObj>(font);
  return f ? f->face : std::string();
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  if (object == g_stockNull || object == g_stockWhite || object == g_stockBlack) return TRUE;
  return g_objects.erase(object) ? TRUE : FALSE;
}

HDC GetDC(HWND hwnd) { return Add(DcObj{hwnd}); }
int ReleaseDC(HWND, HDC dc) { return DeleteObject(dc); }

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  HDC dc = GetDC(hwnd);
  if (ps) {
    ps->hdc = dc;
    GetClientRect(hwnd, &ps->rcPaint);
  }
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  {
    std::lock_guard<std::mutex> g(Lock());
    auto w = FindLocked(hwnd);
    if (w) w->invalid = false;
  }
  if (ps) DeleteObject(ps->hdc);
  return TRUE;
}

HDC CreateCompatibleDC(HDC) { return Add(DcObj{}); }
BOOL DeleteDC(HDC dc) { return DeleteObject(dc); }

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  DcObj* d = Get<DcObj>(dc);
  if (!d) return 0;
  HGDIOBJ old = d->selected;
  d->selected = object;
  return old;
}

int SetBkMode(HDC dc, int mode) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  DcObj* d = Get<DcObj>(dc);
  if (!d) return 0;
  int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  DcObj* d = Get<DcObj>(dc);
  if (!d) return 0xFFFFFFFFu;
  COLORREF old = d->text;
  d->text = color;
  return old;
}

BOOL BitBlt(HDC, int, int, int, int, HDC, int, int, DWORD) { return TRUE; }
BOOL FillRect(HDC, const RECT*, HBRUSH) { return TRUE; }

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  RegionObj r;
  r.region.bounds = RECT{left, top, right, bottom};
  return Add(r);
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  RegionObj* d = Get<RegionObj>(dest);
  RegionObj* ra = Get<RegionObj>(a);
  RegionObj* rb = Get<RegionObj>(b);
  if (!d || !ra || !rb || mode != RGN_XOR) return ERROR_REGION;
  const RECT cut = rb->region.bounds;
  // Only single pixels inside the first region's rectangle are cut out.
  if (cut.right - cut.left != 1 || cut.bottom - cut.top != 1) return ERROR_REGION;
  // A region is cut one pixel at a time into itself: no copy then, or a
  // whole skin would cost the square of its transparent pixels.
  if (d != ra) d->region = ra->region;
  std::pair<int, int> p{cut.left, cut.top};
  if (!d->region.holes.erase(p)) d->region.holes.insert(p);
  return d->region.holes.empty() ? SIMPLEREGION : COMPLEXREGION;
}

int SetWindowRgn(HWND hwnd, HRGN region, BOOL) {
  std::unique_ptr<Region> r;
  {
    std::lock_guard<std::mutex> g(g_gdiLock);
    if (region) {
      RegionObj* o = Get<RegionObj>(region);
      if (!o) return 0;
      r = std::make_unique<Region>(o->region);
      g_objects.erase(region);
    }
  }
  std::lock_guard<std::mutex> g(Lock());
  auto w = FindLocked(hwnd);
  if (!w) return 0;
  w->region = std::move(r);
  return 1;
}

bool WindowRegionContains(HWND hwnd, int x, int y) {
  std::lock_guard<std::mutex> g(Lock());
  auto w = FindLocked(hwnd);
  if (!w) return false;
  if (!w->region) return true;
  const RECT& b = w->region->bounds;
  if (x < b.left || y < b.top || x >= b.right || y >= b.bottom) return false;
  return !w->region->holes.count({x, y});
}

bool WindowHasRegion(HWND hwnd) {
  std::lock_guard<std::mutex> g(Lock());
  auto w = FindLocked(hwnd);
  return w && w->region;
}
