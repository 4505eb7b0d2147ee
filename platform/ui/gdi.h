// The drawing objects the front end handles: pictures from the resource
// bundle, brushes, fonts, device contexts, cursors and window regions.
//
// Drawing is real, headless or not: every window that paints has a picture
// of its client area (a cairo image surface kept by this layer), device
// contexts draw into it or into a bitmap selected into a memory context,
// and a display backend shows the window's picture after EndPaint or
// ReleaseDC. BeginPaint sends WM_ERASEBKGND first when the window was
// invalidated with erasing; DefWindowProc fills with the class brush then.
// Every call takes the drawing lock for itself; the lock is never held
// while a window procedure runs.
#pragma once

#include "platform/ui/uitypes.h"

#include <functional>
#include <string>
#include <vector>

HBITMAP LoadBitmap(HINSTANCE instance, int id);
// A picture of another type from the bundle (the splash "PNG" 292).
HBITMAP LoadPicture(HINSTANCE instance, int type, int id);
HICON LoadIcon(HINSTANCE instance, int id);
constexpr int IDC_ARROW = 32512;
constexpr int IDC_WAIT = 32514;
constexpr int IDC_SIZEALL = 32646;
constexpr int IDC_HAND = 32649;
HCURSOR LoadCursor(HINSTANCE instance, int id);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
BOOL GetBitmapSize(HBITMAP bitmap, SIZE* out);
// The colour at (x, y); 0xFFFFFFFF outside the picture.
COLORREF GetBitmapPixel(HBITMAP bitmap, int x, int y);

HBRUSH CreateSolidBrush(COLORREF color);
constexpr int NULL_BRUSH = 5;
constexpr int WHITE_BRUSH = 0;
constexpr int BLACK_BRUSH = 4;
HGDIOBJ GetStockObject(int which);
HBRUSH GetSysColorBrush(int index);
HFONT CreateFontSimple(const char* face, int height, int weight);
std::string GetFontFace(HFONT font);
BOOL DeleteObject(HGDIOBJ object);

HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
struct PAINTSTRUCT {
  HDC hdc = 0;
  BOOL fErase = FALSE;
  RECT rcPaint;
};
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
int SetBkMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF color);
constexpr DWORD SRCCOPY = 0x00CC0020;
BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop);
BOOL FillRect(HDC dc, const RECT* rect, HBRUSH brush);
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
// 0xFFFFFFFF outside the picture.
COLORREF GetPixel(HDC dc, int x, int y);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
BOOL MoveToEx(HDC dc, int x, int y, POINT* old);
BOOL LineTo(HDC dc, int x, int y);
HPEN CreatePen(int style, int width, COLORREF color);
constexpr int PS_SOLID = 0;
// Text in the selected font and text colour; with OPAQUE the background
// colour fills behind it.
BOOL TextOut(HDC dc, int x, int y, const char* text, int length);
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOPREFIX = 0x800;
int DrawText(HDC dc, const char* text, int length, RECT* rect, UINT format);
BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size);
// A system colour (COLOR_WINDOW, COLOR_BTNFACE, ...).
COLORREF GetSysColor(int index);
// The colour of a solid brush, of a system-colour brush, or of a stock one;
// false for the null brush and for what is no brush.
bool GetBrushColor(HBRUSH brush, COLORREF* color);
// The face, pixel height and weight of a font.
bool GetFontInfo(HFONT font, std::string* face, int* height, int* weight);

// Regions: a rectangle from which single pixels can be cut (exclusive-or of
// a 1x1 rectangle). SetWindowRgn hands the region to the window.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
constexpr int RGN_XOR = 3;
constexpr int ERROR_REGION = 0;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
// Whether the window's region contains the point of its own coordinates
// (true everywhere without a region).
bool WindowRegionContains(HWND hwnd, int x, int y);
bool WindowHasRegion(HWND hwnd);
// The window's region as rectangles, row by row (empty without a region).
std::vector<RECT> WindowRegionRects(HWND hwnd);
// Hands the window's picture to fn under the drawing lock (for a backend
// that shows it); false when the window has never painted.
bool WithWindowPicture(HWND hwnd, const std::function<void(void* cairoSurface)>& fn);
// The same for a bitmap.
bool WithBitmapPicture(HBITMAP bitmap, const std::function<void(void* cairoSurface)>& fn);
// Forgets a destroyed window's picture.
void ForgetWindowPicture(HWND hwnd);
