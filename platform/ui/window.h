// Windows of the windowing layer: classes, creation and destruction, and the
// properties of a window (text, style, placement, show state, focus,
// rectangles, parents). A window belongs to the thread that created it;
// its procedure always runs on that thread.
#pragma once

#include "platform/ui/uitypes.h"
#include "platform/ui/windowpos.h"

#include <string>

// The program's own module; resource lookups through it fall back to the
// loaded resource bundle.
constexpr HINSTANCE kProgramInstance = 0x400000;
HINSTANCE GetModuleHandle(const char* name);

ATOM RegisterClass(const WNDCLASS* cls);
BOOL UnregisterClass(const char* name, HINSTANCE instance);
// Class lookup by name (case does not matter).
BOOL GetClassInfo(HINSTANCE instance, const char* name, WNDCLASS* out);

// menuOrId is the control id for a child window.
HWND CreateWindowEx(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menuOrId, HINSTANCE instance, void* param);
// Destroys owned windows and children too; from another thread the call
// runs on the window's own thread.
BOOL DestroyWindow(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

BOOL IsWindow(HWND hwnd);
HWND GetDlgItem(HWND parent, int id);
int GetDlgCtrlID(HWND hwnd);
int GetClassName(HWND hwnd, char* buffer, int size);
std::string GetClassNameString(HWND hwnd);

LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
inline LONG GetWindowLong(HWND hwnd, int index) { return static_cast<LONG>(GetWindowLongPtr(hwnd, index)); }
inline LONG SetWindowLong(HWND hwnd, int index, LONG value) { return static_cast<LONG>(SetWindowLongPtr(hwnd, index, value)); }
constexpr int GCLP_HICON = -14;
constexpr int GCL_STYLE = -26;
constexpr int GCLP_HCURSOR = -12;
constexpr int GCLP_HBRBACKGROUND = -10;
uintptr_t SetClassLongPtr(HWND hwnd, int index, uintptr_t value);
uintptr_t GetClassLongPtr(HWND hwnd, int index);

// Every descendant, in creation order; stops when the callback returns FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lp);

// Text through WM_GETTEXT / WM_SETTEXT, as controls expect.
int GetWindowText(HWND hwnd, char* buffer, int size);
int GetWindowTextLength(HWND hwnd);
std::string GetWindowTextString(HWND hwnd);
BOOL SetWindowText(HWND hwnd, const char* text);
BOOL SetDlgItemText(HWND dlg, int id, const char* text);
UINT GetDlgItemText(HWND dlg, int id, char* buffer, int size);

// Returns whether the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// Returns whether the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsZoomed(HWND hwnd);
BOOL IsIconic(HWND hwnd);
HWND SetParent(HWND child, HWND parent);
HWND GetParent(HWND hwnd);
HWND GetWindow(HWND hwnd, UINT relation);
HWND FindWindow(const char* className, const char* title);

BOOL SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
BOOL BringWindowToTop(HWND hwnd);
HWND SetActiveWindow(HWND hwnd);
HWND GetActiveWindow();
HWND SetFocus(HWND hwnd);
HWND GetFocus();

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
constexpr UINT RDW_INVALIDATE = 0x1;
constexpr UINT RDW_ERASE = 0x4;
constexpr UINT RDW_UPDATENOW = 0x100;
constexpr UINT RDW_ALLCHILDREN = 0x80;
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);

// Opacity of a layered window (255 opaque).
constexpr DWORD LWA_ALPHA = 0x2;
BOOL SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
int GetWindowAlpha(HWND hwnd);

// The thread that owns the window.
bool IsWindowOfCurrentThread(HWND hwnd);

// Number of live windows (for tests and leak checks).
size_t LiveWindowCount();

// The pointer position on the screen (a backend or a test moves it).
BOOL GetCursorPos(POINT* p);
BOOL SetCursorPos(int x, int y);
