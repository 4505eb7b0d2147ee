// The drawing objects the front end handles: pictures from the resource
// bundle, brushes, fonts, device contexts, cursors and window regions. The
// headless model keeps what each object is; nothing is drawn.
#pragma once

#include "platform/ui/uitypes.h"

#include <string>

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
BOOL BitBlt(HDC dest, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop);
BOOL FillRect(HDC dc, const RECT* rect, HBRUSH brush);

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
