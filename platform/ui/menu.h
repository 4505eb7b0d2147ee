// Menus and accelerator tables.
#pragma once

#include "platform/ui/uitypes.h"

#include <functional>
#include <string>

constexpr UINT MF_STRING = 0x0;
constexpr UINT MF_ENABLED = 0x0;
constexpr UINT MF_UNCHECKED = 0x0;
constexpr UINT MF_BYCOMMAND = 0x0;
constexpr UINT MF_GRAYED = 0x1;
constexpr UINT MF_DISABLED = 0x2;
constexpr UINT MF_CHECKED = 0x8;
constexpr UINT MF_POPUP = 0x10;
constexpr UINT MF_BYPOSITION = 0x400;
constexpr UINT MF_SEPARATOR = 0x800;
constexpr UINT TPM_LEFTALIGN = 0x0;
constexpr UINT TPM_RIGHTBUTTON = 0x2;
constexpr UINT TPM_NONOTIFY = 0x80;
constexpr UINT TPM_RETURNCMD = 0x100;

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its sub-menus.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);
// A menu of the resource bundle; 0 when there is none.
HMENU LoadMenu(HINSTANCE instance, int id);
HMENU GetMenu(HWND hwnd);
BOOL SetMenu(HWND hwnd, HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// -1 for a sub-menu or a missing item.
UINT GetMenuItemID(HMENU menu, int position);
// Copies the item's text (at most size - 1 bytes); returns its length.
int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags);
// Replaces an item's text, keeping its kind, command and sub-menu.
BOOL SetMenuItemText(HMENU menu, UINT item, UINT flags, const char* text);
// For MF_POPUP, idOrSubMenu is the sub-menu.
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrSubMenu, const char* text);
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubMenu, const char* text);
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSubMenu, const char* text);
// DeleteMenu destroys a sub-menu it removes; RemoveMenu does not.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// By command (searched in sub-menus too) or by position; the previous
// state, or -1 when the item does not exist.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// The window menu (restore, move, size, minimise, maximise, separator, close).
HMENU GetSystemMenu(HWND hwnd, BOOL revert);

// Shows a popup menu: WM_ENTERMENULOOP, WM_INITMENUPOPUP, the choice, then
// WM_EXITMENULOOP; the chosen command is posted as WM_COMMAND (code 0) to
// the window, or returned with TPM_RETURNCMD.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND hwnd, const RECT* rect);

// Accelerators.
HACCEL LoadAccelerators(HINSTANCE instance, int id);
BOOL DestroyAcceleratorTable(HACCEL table);
int AcceleratorCount(HACCEL table);
// A key press matching the table becomes WM_COMMAND with notification code
// 1, sent to the window whatever window has the focus; returns TRUE then.
int TranslateAccelerator(HWND hwnd, HACCEL table, MSG* msg);
// The modifier keys held down (FSHIFT, FCONTROL, FALT of resources.h), as
// a backend or a test reports them.
void SetKeyModifiers(UINT modifiers);
short GetKeyState(int virtualKey);
