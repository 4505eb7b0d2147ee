// Where windows are and how big: placement, moving and sizing (with the
// WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE they send), rectangles in screen
// and client coordinates, frame sizes and the screen. The model's frame is
// fixed: a caption of 20 pixels, a menu bar of 20, borders of 1, 3 or 4.
// Every call takes the layer's lock for itself and none holds it while a
// window procedure runs.
#pragma once

#include "platform/ui/uitypes.h"

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* out);
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* in);

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int width, int height, UINT flags);
// Screen coordinates.
BOOL GetWindowRect(HWND hwnd, RECT* out);
BOOL GetClientRect(HWND hwnd, RECT* out);
BOOL ScreenToClient(HWND hwnd, POINT* p);
BOOL ClientToScreen(HWND hwnd, POINT* p);
BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL hasMenu);
int GetSystemMetrics(int index);
BOOL GetWorkArea(RECT* out);
// The headless screen (1920x1080 unless a backend or test says otherwise).
void SetScreenSize(int width, int height);

