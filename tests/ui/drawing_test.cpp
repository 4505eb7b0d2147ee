// Drawing through device contexts: what a window paints lands in its
// picture, which a display backend shows.
#include "platform/ui/ui.h"

#include <cairo.h>
#include <gtest/gtest.h>

namespace {

LRESULT PaintingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // A bitmap of the bundle blitted to the left, a red bar drawn at the right.
    HBITMAP b = LoadBitmap(GetResourceInstance(), 268);
    HDC mem = CreateCompatibleDC(dc);
    SelectObject(mem, b);
    BitBlt(dc, 0, 0, 4, 4, mem, 0, 0, SRCCOPY);
    DeleteDC(mem);
    DeleteObject(b);
    RECT bar{30, 0, 40, 10};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(dc, &bar, red);
    DeleteObject(red);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    TextOut(dc, 5, 20, "Wg", 2);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

COLORREF PictureAt(HWND hwnd, int x, int y) {
  COLORREF c = 0xFFFFFFFFu;
  WithWindowPicture(hwnd, [&](void* s) {
    auto* surface = static_cast<cairo_surface_t*>(s);
    auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    uint32_t p = reinterpret_cast<uint32_t*>(row)[x];
    c = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  });
  return c;
}

TEST(UiDrawing, PaintingLandsInTheWindowsPicture) {
  std::string err;
  HINSTANCE inst = LoadResourceBundleText("bitmap 268 4 4 00FF00\npixels bitmap 268 0 0 1 1 0000FF\n", &err);
  ASSERT_NE(inst, 0u) << err;
  WNDCLASS wc;
  wc.lpszClassName = "PaintingWindow";
  wc.lpfnWndProc = PaintingProc;
  wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  RegisterClass(&wc);
  HWND h = CreateWindowEx(0, "PaintingWindow", "", WS_POPUP, 0, 0, 50, 40, 0, 0, 0, nullptr);
  ASSERT_NE(h, 0u);
  EXPECT_FALSE(WithWindowPicture(h, [](void*) {}));  // nothing painted yet
  InvalidateRect(h, nullptr, TRUE);
  UpdateWindow(h);
  EXPECT_EQ(PictureAt(h, 0, 0), RGB(0, 0, 255));   // the bitmap's own corner
  EXPECT_EQ(PictureAt(h, 3, 3), RGB(0, 255, 0));
  EXPECT_EQ(PictureAt(h, 35, 5), RGB(255, 0, 0));  // the bar
  EXPECT_EQ(PictureAt(h, 45, 35), RGB(255, 255, 255));  // the class brush erased the rest
  // The text left some dark pixels in its box.
  int dark = 0;
  for (int y = 20; y < 38; ++y)
    for (int x = 5; x < 28; ++x) dark += (PictureAt(h, x, y) & 0xFF) < 128;
  EXPECT_GT(dark, 5);
  DestroyWindow(h);
  EXPECT_FALSE(WithWindowPicture(h, [](void*) {}));
  FreeResourceBundle();
}

}  // namespace
