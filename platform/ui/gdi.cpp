/*
 * Implements GDI-style drawing on cairo surfaces, with Pango for text. Handles are numbers that
 * index g_objects, and a device context there points at a window's kept picture or at a selected
 * bitmap. Drawing calls go through Draw, which looks up the context and gives the callback a new
 * cairo context; ReleaseDC then reports the window as painted. g_gdiLock guards the objects and
 * pictures, while Lock() guards the window records, including their regions. Where both are held,
 * g_gdiLock is taken first.
 */
#include "platform/ui/gdi.h"

#include "platform/ui/backend.h"
#include "platform/ui/message.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "platform/ui/windowrec.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <variant>

using namespace ui_internal;

namespace {

// A cairo image surface held by one owner.
struct Surface {
  cairo_surface_t* s = nullptr;
  Surface() = default;
  // Takes over the caller's reference and adds none.
  explicit Surface(cairo_surface_t* surface) : s(surface) {}
  // A copy shares the same pixels through one more reference, so drawing through either one shows
  // in both.
  Surface(const Surface& o) : s(o.s ? cairo_surface_reference(o.s) : nullptr) {}
  // The parameter is already a copy; after the swap it holds the old surface and releases it on
  // return, which also makes self-assignment harmless.
  Surface& operator=(Surface o) {
    std::swap(s, o.s);
    return *this;
  }
  ~Surface() {
    if (s) cairo_surface_destroy(s);
  }
  int Width() const { return s ? cairo_image_surface_get_width(s) : 0; }
  int Height() const { return s ? cairo_image_surface_get_height(s) : 0; }
};

// Sizes are raised to at least 1, so an empty picture still gets a surface that can be drawn on. A
// new one starts out black.
Surface NewSurface(int w, int h) {
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(1, w), std::max(1, h)));
}
// A window's picture starts transparent: what the window never paints
// shows the display's own background.
Surface NewWindowSurface(int w, int h) {
  return Surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, w), std::max(1, h)));
}

// Rows are found by stride, as cairo may pad them: with a stride of 40, pixel (3, 2) is at byte 2
// * 40 + 3 * 4 = 92. Nothing is checked here: callers keep x and y in range, flush the surface
// first and mark it dirty after writing.
uint32_t& PixelAt(const Surface& s, int x, int y) {
  unsigned char* data = cairo_image_surface_get_data(s.s);
  int stride = cairo_image_surface_get_stride(s.s);
  return *reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride) +
                                      static_cast<size_t>(x) * 4);
}

// cairo keeps 0xRRGGBB in a native 32-bit word; COLORREF is 0x00BBGGRR.
uint32_t ToCairo(COLORREF c) { return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }
// The alpha byte is dropped: 0xFFFF8000 becomes red 255, green 128, blue 0.
COLORREF FromCairo(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

void SourceColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

struct BitmapObj {
  Surface surface;
};
// A null brush paints nothing: BrushColorLocked reports no colour for it and the fill is skipped.
struct BrushObj {
  COLORREF color = 0;
  bool null = false;
};
struct PenObj {
  COLORREF color = 0;
  int width = 1;
};
// An empty face or a zero height or weight means the default, which TextLayout fills in when text
// is laid out.
struct FontObj {
  std::string face;
  int height = 0, weight = 0;
};
// The region is a bounding rectangle minus a set of single-pixel holes.
struct RegionObj {
  Region region;
};
// Pens, brushes and fonts are kept as handles and looked up at each draw, so a deleted pen or font
// falls back to the default. The target is a shared reference instead, so a deleted bitmap can
// still be drawn into while selected.
struct DcObj {
  HWND hwnd = 0;       // a window's context
  Surface target;      // what it draws into (the window's picture or a bitmap)
  HBITMAP bitmap = 0;  // the bitmap selected into a memory context
  HBRUSH brush = 0;
  HPEN pen = 0;
  HFONT font = 0;
  int bkMode = OPAQUE;
  COLORREF text = 0;
  COLORREF background = RGB(255, 255, 255);
  POINT pos;
};
using GdiObj = std::variant<BitmapObj, BrushObj, FontObj, RegionObj, DcObj, PenObj>;

// Not recursive: functions that lock it, such as Add and DeleteObject, must not be called while it
// is held.
std::mutex g_gdiLock;
std::map<uintptr_t, GdiObj> g_objects;
std::map<HWND, Surface> g_windowPictures;
// Handles count up in steps of 4 and are not reused, so a stale one finds nothing instead of a
// newer object. They start far above the small numbers that stand for system-colour brushes.
uintptr_t g_nextObject = 0x40000000;
std::atomic<HCURSOR> g_cursor{0};
HBRUSH g_stockNull = 0, g_stockWhite = 0, g_stockBlack = 0;

// System-colour brushes are the colour index plus one.
constexpr HBRUSH kLastSysColorBrush = 64;

uintptr_t Add(GdiObj obj) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  uintptr_t h = g_nextObject;
  g_nextObject += 4;
  g_objects.emplace(h, std::move(obj));
  return h;
}

// Needs g_gdiLock held. A handle of another kind gives null just like an unknown one. The pointer
// stays good while objects are added, until this one is erased.
template <class T>
T* Get(uintptr_t h) {
  auto it = g_objects.find(h);
  if (it == g_objects.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

// Handles 1 to 64 are colour index plus one, so 6 asks for system colour 5 without a table lookup.
// On false the output is left unset.
bool BrushColorLocked(HBRUSH brush, COLORREF* color) {
  if (brush >= 1 && brush <= kLastSysColorBrush) {
    *color = GetSysColor(static_cast<int>(brush) - 1);
    return true;
  }
  BrushObj* b = Get<BrushObj>(brush);
  if (!b || b->null) return false;
  *color = b->color;
  return true;
}

// The picture of a window's client area, grown or shrunk to its size with
// what was drawn kept (lock held).
Surface WindowPictureLocked(HWND hwnd) {
  RECT r{};
  {
    // This nests Lock() inside g_gdiLock, so no code may take g_gdiLock while holding Lock(), or
    // two threads could block each other.
    std::lock_guard<std::mutex> g(Lock());
    auto w = FindLocked(hwnd);
    // Leaving before the map is touched keeps dead windows from gaining an entry.
    if (!w) return Surface();
  }
  GetClientRect(hwnd, &r);
  Surface& pic = g_windowPictures[hwnd];
  // The size is compared after the same raise to 1 that NewWindowSurface applies; otherwise a
  // window with an empty client area would get a new picture on each call.
  if (!pic.s || pic.Width() != std::max<LONG>(1, r.right) || pic.Height() != std::max<LONG>(1, r.bottom)) {
    Surface fresh = NewWindowSurface(r.right, r.bottom);
    if (pic.s) {
      cairo_t* cr = cairo_create(fresh.s);
      // The old picture goes to the top left corner: growth leaves the added strip transparent,
      // and shrinking crops.
      cairo_set_source_surface(cr, pic.s, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
    }
    // Contexts opened earlier keep the old image alive through their own reference and go on
    // drawing into that one.
    pic = fresh;
  }
  return pic;
}

// Runs fn with a cairo context on the context's target (lock held).
template <class F>
BOOL Draw(HDC dc, F fn) {
  // The callback runs with the lock held, so it may use Get and BrushColorLocked but not
  // GetBrushColor or Add. TRUE means the context had a target, even if the callback then drew
  // nothing.
  std::lock_guard<std::mutex> g(g_gdiLock);
  DcObj* d = Get<DcObj>(dc);
  if (!d || !d->target.s) return FALSE;
  // A new cairo context per call means that clips and scaling set by one drawing call do not reach
  // the next.
  cairo_t* cr = cairo_create(d->target.s);
  fn(*d, cr);
  cairo_destroy(cr);
  cairo_surface_flush(d->target.s);
  return TRUE;
}

// The caller must hold g_gdiLock for the font lookup and must unref the layout it gets.
PangoLayout* TextLayout(cairo_t* cr, const DcObj& d, const char* text, int length) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  std::string face = "Sans";
  int height = 12, weight = 400;
  if (FontObj* f = Get<FontObj>(d.font)) {
    if (!f->face.empty()) face = f->face;
    // The sign is dropped, so heights -13 and 13 both give 13 pixels.
    if (f->height) height = std::abs(f->height);
    if (f->weight) weight = f->weight;
  }
  // Windows' fixed-pitch faces are the desktop's monospace font here.
  if (face == "Courier New" || face == "Courier" || face == "Fixedsys") face = "Monospace";
  PangoFontDescription* desc = pango_font_description_from_string(face.c_str());
  pango_font_description_set_absolute_size(desc, height * PANGO_SCALE);
  // Both systems use the same weight scale, with 400 as normal and 700 as bold, so a cast is
  // enough.
  pango_font_description_set_weight(desc, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  // A negative length means the text ends at its terminator; otherwise the length counts bytes,
  // not characters.
  std::string t = length < 0 ? std::string(text ? text : "") : std::string(text ? text : "", static_cast<size_t>(length));
  pango_layout_set_text(layout, t.c_str(), -1);
  return layout;
}

}  // namespace

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    default: return RGB(192, 192, 192);
  }
}

// Each call builds a new object, so loading the same id twice gives two handles to delete. Icons
// and bitmaps are stored alike.
HBITMAP LoadPicture(HINSTANCE instance, int type, int id) {
  auto b = BundleFor(instance);
  const PictureResource* p = b ? b->FindPicture(static_cast<ResourceType>(type), id) : nullptr;
  if (!p) return 0;
  Surface s = NewSurface(p->width, p->height);
  // cairo requires a flush before its pixels are touched directly and a dirty mark afterwards, or
  // it may work from stale contents.
  cairo_surface_flush(s.s);
  for (int y = 0; y < p->height; ++y)
    for (int x = 0; x < p->width; ++x) PixelAt(s, x, y) = ToCairo(p->At(x, y));
  cairo_surface_mark_dirty(s.s);
  return Add(BitmapObj{s});
}

HBITMAP LoadBitmap(HINSTANCE instance, int id) { return LoadPicture(instance, kResBitmap, id); }
HICON LoadIcon(HINSTANCE instance, int id) { return LoadPicture(instance, kResIcon, id); }

// Cursor handles are computed from the id and have no entry in g_objects, so there is nothing to
// free.
HCURSOR LoadCursor(HINSTANCE, int id) {
  switch (id) {
    case IDC_ARROW:
    case IDC_WAIT:
    case IDC_SIZEALL:
    case IDC_HAND: return static_cast<HCURSOR>(0x50000000u + static_cast<unsigned>(id));
    default: return 0;
  }
}

// The exchange is atomic, so no lock is needed, and setting the same cursor again reports no
// change.
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = g_cursor.exchange(cursor);
  if (old != cursor) ReportChange(0, kUiChangeCursor);
  return old;
}
HCURSOR GetCursor() { return g_cursor; }

BOOL GetBitmapSize(HBITMAP bitmap, SIZE* out) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  BitmapObj* b = Get<BitmapObj>(bitmap);
  if (!b || !out) return FALSE;
  out->cx = b->surface.Width();
  out->cy = b->surface.Height();
  return TRUE;
}

// The failure value cannot be mistaken for a pixel, since real colours have a zero top byte.
COLORREF GetBitmapPixel(HBITMAP bitmap, int x, int y) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  BitmapObj* b = Get<BitmapObj>(bitmap);
  if (!b || x < 0 || y < 0 || x >= b->surface.Width() || y >= b->surface.Height()) return 0xFFFFFFFFu;
  cairo_surface_flush(b->surface.s);
  return FromCairo(PixelAt(b->surface, x, y));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  // At the limit, 16384 by 16384 pixels of 4 bytes already take 1 GiB.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  Surface s = NewSurface(width, height);
  return Add(BitmapObj{s});
}

HBRUSH CreateSolidBrush(COLORREF color) { return Add(BrushObj{color, false}); }
// The style is ignored, and a width of 0 becomes 1.
HPEN CreatePen(int, int width, COLORREF color) { return Add(PenObj{color, std::max(1, width)}); }

HGDIOBJ GetStockObject(int which) {
  static std::once_flag once;
  // The brushes are made on first use, once for all threads. Add takes g_gdiLock, so this must not
  // be called with that lock held.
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

// The plus one keeps colour index 0 apart from the null handle; BrushColorLocked subtracts it
// again.
HBRUSH GetSysColorBrush(int index) { return static_cast<HBRUSH>(index + 1); }

bool GetBrushColor(HBRUSH brush, COLORREF* color) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  return color && BrushColorLocked(brush, color);
}

HFONT CreateFontSimple(const char* face, int height, int weight) { return Add(FontObj{face ? face : "", height, weight}); }

std::string GetFontFace(HFONT font) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  FontObj* f = Get<FontObj>(font);
  return f ? f->face : std::string();
}

bool GetFontInfo(HFONT font, std::string* face, int* height, int* weight) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  FontObj* f = Get<FontObj>(font);
  if (!f) return false;
  if (face) *face = f->face;
  if (height) *height = f->height;
  if (weight) *weight = f->weight;
  return true;
}

BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  // Stock brushes are shared, so deleting one reports success but leaves it in place.
  if (object == g_stockNull || object == g_stockWhite || object == g_stockBlack) return TRUE;
  return g_objects.erase(object) ? TRUE : FALSE;
}

HDC GetDC(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  DcObj d;
  d.hwnd = hwnd;
  {
    std::lock_guard<std::mutex> g(g_gdiLock);
    d.target = WindowPictureLocked(hwnd);
  }
  // Add locks g_gdiLock itself, which is why the scope above ends first. Each call makes a
  // separate context that has to be released.
  return Add(d);
}

int ReleaseDC(HWND hwnd, HDC dc) {
  BOOL ok = DeleteObject(dc);
  // Drawing calls do not announce themselves; releasing the context is what reports the window's
  // new contents.
  if (ok && hwnd) ReportChange(hwnd, kUiChangePainted);
  return ok;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  HDC dc = GetDC(hwnd);
  bool erase = false;
  {
    std::lock_guard<std::mutex> g(Lock());
    auto w = FindLocked(hwnd);
    if (w) {
      // The erase flag is taken and cleared in one locked step, so a pending erase is done once.
      erase = w->eraseNeeded;
      w->eraseNeeded = false;
      w->invalid = false;
    }
  }
  // Sent with no lock held, because the handler draws through this context and that needs
  // g_gdiLock.
  if (dc && erase) SendMessage(hwnd, WM_ERASEBKGND, static_cast<WPARAM>(dc), 0);
  if (ps) {
    ps->hdc = dc;
    // The erase has already been sent by now. The paint rectangle is the whole client area, as no
    // smaller dirty area is used here.
    ps->fErase = FALSE;
    GetClientRect(hwnd, &ps->rcPaint);
  }
  return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  {
    std::lock_guard<std::mutex> g(Lock());
    auto w = FindLocked(hwnd);
    // Cleared again, so an invalidation raised since BeginPaint does not stand.
    if (w) w->invalid = false;
  }
  if (ps) ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

// A new memory context has no target, so drawing into it returns FALSE until a bitmap is selected.
HDC CreateCompatibleDC(HDC) { return Add(DcObj{}); }
BOOL DeleteDC(HDC dc) { return DeleteObject(dc); }

// The object's kind decides which slot it replaces, and the old handle of that slot is returned.
// The first selection returns 0, and passing that 0 back later changes nothing.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  DcObj* d = Get<DcObj>(dc);
  if (!d) return 0;
  auto it = g_objects.find(object);
  // System-colour brushes have no table entry, so they must be handled before the not-found exit.
  if (object >= 1 && object <= kLastSysColorBrush) {
    HGDIOBJ old = d->brush;
    d->brush = object;
    return old;
  }
  if (it == g_objects.end()) return 0;
  HGDIOBJ old = 0;
  if (auto* b = std::get_if<BitmapObj>(&it->second)) {
    old = d->bitmap;
    d->bitmap = object;
    // The target shares the bitmap's surface, so drawing into the context changes the bitmap
    // itself.
    d->target = b->surface;
  } else if (std::holds_alternative<BrushObj>(it->second)) {
    old = d->brush;
    d->brush = object;
  } else if (std::holds_alternative<FontObj>(it->second)) {
    old = d->font;
    d->font = object;
  } else if (std::holds_alternative<PenObj>(it->second)) {
    old = d->pen;
    d->pen = object;
  }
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

namespace {
// Sets one colour of a context; the old one, or 0xFFFFFFFF for no context.
COLORREF SwapColor(HDC dc, COLORREF DcObj::*which, COLORREF color) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  DcObj* d = Get<DcObj>(dc);
  if (!d) return 0xFFFFFFFFu;
  COLORREF old = d->*which;
  d->*which = color;
  return old;
}
}  // namespace

COLORREF SetTextColor(HDC dc, COLORREF color) { return SwapColor(dc, &DcObj::text, color); }
COLORREF SetBkColor(HDC dc, COLORREF color) { return SwapColor(dc, &DcObj::background, color); }

// The raster operation is ignored and the source is painted as it is.
BOOL StretchBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD) {
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return FALSE;
  Surface from;
  {
    // The source is referenced and the lock released before Draw, which takes the same lock. The
    // reference keeps the pixels alive if the source is deleted in between.
    std::lock_guard<std::mutex> g(g_gdiLock);
    DcObj* s = Get<DcObj>(src);
    if (!s || !s->target.s) return FALSE;
    from = s->target;
  }
  return Draw(dest, [&](DcObj& d, cairo_t* cr) {
    if (from.s == d.target.s) {
      // Drawing a picture onto itself goes through a copy.
      Surface copy = NewSurface(from.Width(), from.Height());
      cairo_t* c = cairo_create(copy.s);
      cairo_set_source_surface(c, from.s, 0, 0);
      cairo_paint(c);
      cairo_destroy(c);
      from = copy;
    }
    // The clip is set before the scaling, so it is in destination pixels and stops the source from
    // spilling past the target rectangle.
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    // With w 40 and sw 20 the scale is 2; if sx is 5, source column 5 lands at x and column 6 at x
    // + 2.
    cairo_scale(cr, static_cast<double>(w) / sw, static_cast<double>(h) / sh);
    cairo_set_source_surface(cr, from.s, -sx, -sy);
    // Nearest keeps pixel edges sharp when scaling. The filter belongs to the source pattern, so
    // it has to be set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
  });
}

BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  return StretchBlt(dest, x, y, w, h, src, sx, sy, w, h, rop);
}

// Right and bottom are exclusive: left 10 and right 14 fill columns 10 to 13. A null or unknown
// brush draws nothing but still returns TRUE.
BOOL FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return FALSE;
  return Draw(dc, [&](DcObj&, cairo_t* cr) {
    COLORREF c;
    if (!BrushColorLocked(brush, &c)) return;
    SourceColor(cr, c);
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_fill(cr);
  });
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
  COLORREF result = 0xFFFFFFFFu;
  Draw(dc, [&](DcObj& d, cairo_t*) {
    if (x < 0 || y < 0 || x >= d.target.Width() || y >= d.target.Height()) return;
    cairo_surface_flush(d.target.s);
    // ToCairo sets full alpha, so the pixel also becomes opaque in a window picture that started
    // transparent.
    PixelAt(d.target, x, y) = ToCairo(color);
    cairo_surface_mark_dirty(d.target.s);
    result = color;
  });
  return result;
}

// A window pixel that was never painted reads as black, since its alpha is ignored.
COLORREF GetPixel(HDC dc, int x, int y) {
  COLORREF result = 0xFFFFFFFFu;
  Draw(dc, [&](DcObj& d, cairo_t*) {
    if (x < 0 || y < 0 || x >= d.target.Width() || y >= d.target.Height()) return;
    cairo_surface_flush(d.target.s);
    result = FromCairo(PixelAt(d.target, x, y));
  });
  return result;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  return Draw(dc, [&](DcObj& d, cairo_t* cr) {
    COLORREF c;
    if (BrushColorLocked(d.brush ? d.brush : g_stockWhite, &c)) {
      SourceColor(cr, c);
      cairo_rectangle(cr, left, top, right - left, bottom - top);
      cairo_fill(cr);
    }
    PenObj* p = Get<PenObj>(d.pen);
    // The outline goes over the fill. Without a valid pen it is black and 1 wide.
    SourceColor(cr, p ? p->color : 0);
    cairo_set_line_width(cr, p ? p->width : 1);
    // The half pixel centres the line on whole pixels: left 10 and right 20 stroke from 10.5 to
    // 19.5, which at width 1 covers columns 10 to 19 and keeps right exclusive.
    cairo_rectangle(cr, left + 0.5, top + 0.5, right - left - 1, bottom - top - 1);
    cairo_stroke(cr);
  });
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* old) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  DcObj* d = Get<DcObj>(dc);
  if (!d) return FALSE;
  if (old) *old = d->pos;
  d->pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
  return Draw(dc, [&](DcObj& d, cairo_t* cr) {
    PenObj* p = Get<PenObj>(d.pen);
    SourceColor(cr, p ? p->color : 0);
    cairo_set_line_width(cr, p ? p->width : 1);
    cairo_move_to(cr, d.pos.x + 0.5, d.pos.y + 0.5);
    cairo_line_to(cr, x + 0.5, y + 0.5);
    cairo_stroke(cr);
    // The end point becomes the start of the next line, so repeated calls draw a connected path.
    d.pos = POINT{x, y};
  });
}

BOOL TextOut(HDC dc, int x, int y, const char* text, int length) {
  return Draw(dc, [&](DcObj& d, cairo_t* cr) {
    PangoLayout* layout = TextLayout(cr, d, text, length);
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    if (d.bkMode == OPAQUE) {
      SourceColor(cr, d.background);
      cairo_rectangle(cr, x, y, w, h);
      cairo_fill(cr);
    }
    SourceColor(cr, d.text);
    // Pango draws the layout with its top left corner at the current point, and the fill above has
    // cleared that point.
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  });
}

// Returns the height of the text, which may exceed the rectangle, or 0 without a usable context.
// No layout width is set, so long lines are clipped rather than wrapped.
int DrawText(HDC dc, const char* text, int length, RECT* rect, UINT format) {
  if (!rect) return 0;
  int height = 0;
  Draw(dc, [&](DcObj& d, cairo_t* cr) {
    PangoLayout* layout = TextLayout(cr, d, text, length);
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    height = h;
    int x = rect->left, y = rect->top;
    // In a rectangle from 0 to 100, text 40 wide starts at 30 when centred and at 60 when
    // right-aligned. Text 120 wide and centred starts at -10 and loses both ends to the clip.
    if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - w) / 2;
    else if (format & DT_RIGHT) x = rect->right - w;
    if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - h) / 2;
    else if (format & DT_BOTTOM) y = rect->bottom - h;
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_clip(cr);
    if (d.bkMode == OPAQUE) {
      SourceColor(cr, d.background);
      // Opaque mode fills the whole rectangle here, whereas TextOut fills just the box around the
      // text.
      cairo_paint(cr);
    }
    SourceColor(cr, d.text);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  });
  return height;
}

// Measuring goes through Draw, so a memory context needs a bitmap selected first; otherwise the
// size is left unchanged.
BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size) {
  if (!size) return FALSE;
  return Draw(dc, [&](DcObj& d, cairo_t* cr) {
    PangoLayout* layout = TextLayout(cr, d, text, length);
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    size->cx = w;
    size->cy = h;
    g_object_unref(layout);
  });
}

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
  // Copied by value, because the destination may be the second region and would then be
  // overwritten before the cut is used.
  const RECT cut = rb->region.bounds;
  // Only single pixels inside the first region's rectangle are cut out.
  if (cut.right - cut.left != 1 || cut.bottom - cut.top != 1) return ERROR_REGION;
  // A region is cut one pixel at a time into itself: no copy then, or a
  // whole skin would cost the square of its transparent pixels.
  if (d != ra) d->region = ra->region;
  std::pair<int, int> p{cut.left, cut.top};
  // Exclusive-or toggles the pixel: cutting (3, 4) once makes a hole, and cutting it again fills
  // it.
  if (!d->region.holes.erase(p)) d->region.holes.insert(p);
  return d->region.holes.empty() ? SIMPLEREGION : COMPLEXREGION;
}

// A valid region handle is used up, even if the window turns out not to exist, so the caller must
// not use or delete it afterwards. A region of 0 removes the window's shape. The two locks are
// taken one after the other, not nested.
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
  {
    std::lock_guard<std::mutex> g(Lock());
    auto w = FindLocked(hwnd);
    if (!w) return 0;
    w->region = std::move(r);
  }
  ReportChange(hwnd, kUiChangeRegion);
  return 1;
}

bool WindowRegionContains(HWND hwnd, int x, int y) {
  std::lock_guard<std::mutex> g(Lock());
  auto w = FindLocked(hwnd);
  if (!w) return false;
  // A window without a region is hit everywhere.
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

// Splits the region into rectangles that do not overlap. Bounds 0, 0, 4, 3 with a hole at (1, 1)
// give one full row, then columns 0 to 1 and 2 to 4 of row 1, then another full row. An empty list
// also results when the window has no region.
std::vector<RECT> WindowRegionRects(HWND hwnd) {
  std::vector<RECT> out;
  std::lock_guard<std::mutex> g(Lock());
  auto w = FindLocked(hwnd);
  if (!w || !w->region) return out;
  const Region& r = *w->region;
  // The holes are ordered by (x, y); walk them row by row.
  std::map<int, std::vector<int>> rows;
  for (const auto& [x, y] : r.holes)
    if (y >= r.bounds.top && y < r.bounds.bottom && x >= r.bounds.left && x < r.bounds.right) rows[y].push_back(x);
  for (int y = r.bounds.top; y < r.bounds.bottom; ++y) {
    auto it = rows.find(y);
    if (it == rows.end()) {
      // Rows without holes merge into the rectangle above when it spans
      // the whole width too.
      if (!out.empty() && out.back().bottom == y && out.back().left == r.bounds.left &&
          out.back().right == r.bounds.right)
        out.back().bottom = y + 1;
      else
        out.push_back(RECT{r.bounds.left, y, r.bounds.right, y + 1});
      continue;
    }
    std::vector<int>& xs = it->second;
    std::sort(xs.begin(), xs.end());
    int start = r.bounds.left;
    for (int x : xs) {
      // Neighbouring holes leave no gap, so no empty rectangle is added: after hole 1 the start is
      // 2, and a hole at 2 just moves it to 3.
      if (x > start) out.push_back(RECT{start, y, x, y + 1});
      start = x + 1;
    }
    if (start < r.bounds.right) out.push_back(RECT{start, y, r.bounds.right, y + 1});
  }
  return out;
}

// The callback gets the cairo surface with g_gdiLock held, so it must not call drawing functions
// here or keep the pointer. False means that no context was ever opened for the window, or that
// its picture was dropped.
bool WithWindowPicture(HWND hwnd, const std::function<void(void*)>& fn) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  auto it = g_windowPictures.find(hwnd);
  if (it == g_windowPictures.end() || !it->second.s) return false;
  cairo_surface_flush(it->second.s);
  fn(it->second.s);
  return true;
}

bool WithBitmapPicture(HBITMAP bitmap, const std::function<void(void*)>& fn) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  BitmapObj* b = Get<BitmapObj>(bitmap);
  if (!b || !b->surface.s) return false;
  cairo_surface_flush(b->surface.s);
  fn(b->surface.s);
  return true;
}

// Nothing else here removes a window's picture, so this must be called when a window goes away.
// Contexts still open keep their own reference.
void ForgetWindowPicture(HWND hwnd) {
  std::lock_guard<std::mutex> g(g_gdiLock);
  g_windowPictures.erase(hwnd);
}
