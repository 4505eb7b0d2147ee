// Message boxes, file and folder dialogs, the tray icon, opening documents
// and addresses with the desktop's handler, and the console calls (which on
// this system are recorded and do nothing: standard output and error are the
// console).
#pragma once

#include "platform/msgbox.h"
#include "platform/ui/uitypes.h"

#include <string>
#include <vector>

// Message boxes take the button and icon bits of platform/msgbox.h and
// answer 1 OK, 2 Cancel, 6 Yes, 7 No. Any thread may show one.
int MessageBox(HWND owner, const char* text, const char* caption, UINT style);

// File dialogs. The filter is pairs of texts, each ended by '\0', the list
// ended by a second '\0'. A multiple selection comes back as the folder and
// the names, each ended by '\0', then '\0'.
struct OPENFILENAME {
  DWORD lStructSize = sizeof(OPENFILENAME);
  HWND hwndOwner = 0;
  const char* lpstrFilter = nullptr;
  DWORD nFilterIndex = 0;
  char* lpstrFile = nullptr;
  DWORD nMaxFile = 0;
  const char* lpstrInitialDir = nullptr;
  const char* lpstrTitle = nullptr;
  DWORD Flags = 0;
  WORD nFileOffset = 0;
  WORD nFileExtension = 0;
  const char* lpstrDefExt = nullptr;
};
constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
constexpr DWORD OFN_NOCHANGEDIR = 0x8;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
constexpr DWORD OFN_CREATEPROMPT = 0x2000;
constexpr DWORD OFN_EXPLORER = 0x80000;
BOOL GetOpenFileName(OPENFILENAME* ofn);
BOOL GetSaveFileName(OPENFILENAME* ofn);
// Why the last file dialog returned FALSE: 0 cancelled, 0x3003 buffer too
// small, 0x3002 an answer that does not satisfy the flags.
DWORD CommDlgExtendedError();
// A folder chosen by the user; "" when cancelled.
std::string BrowseForFolder(HWND owner, const char* title, const char* initialFolder);

// The tray icon.
struct NOTIFYICONDATA {
  DWORD cbSize = 508;
  HWND hWnd = 0;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = 0;
  char szTip[128] = {0};
  DWORD dwState = 0, dwStateMask = 0;
  char szInfo[256] = {0};
  UINT uTimeout = 0;
  char szInfoTitle[64] = {0};
  DWORD dwInfoFlags = 0;
};
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;
constexpr UINT NIF_INFO = 0x10;
constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr DWORD NIIF_NONE = 0;
constexpr DWORD NIIF_INFO = 1;
constexpr DWORD NIIF_NOSOUND = 0x10;
BOOL Shell_NotifyIcon(DWORD action, const NOTIFYICONDATA* data);

// Opens a document, folder or address with the desktop's handler
// (xdg-open, started directly, never through a shell). Only the verb
// "open" (or none) is known. Returns a value above 32 on success.
intptr_t ShellExecute(HWND owner, const char* verb, const char* file, const char* parameters, const char* folder,
                      int show);

// Files dropped onto a window. A window that accepts drops (the extended
// style WS_EX_ACCEPTFILES, or DragAcceptFiles) gets WM_DROPFILES with the
// drop's handle in wParam; the receiver reads it with DragQueryFile and
// frees it with DragFinish. A drop the window never receives is freed when
// its thread's queue goes.
using HDROP = uintptr_t;
void DragAcceptFiles(HWND hwnd, BOOL accept);
bool AcceptsDroppedFiles(HWND hwnd);
// index 0xFFFFFFFF: the number of names; else copies the name (at most
// size - 1 bytes) and returns its length (the length alone without buffer).
UINT DragQueryFile(HDROP drop, UINT index, char* buffer, UINT size);
// Where the drop happened, in the window's client coordinates.
BOOL DragQueryPoint(HDROP drop, POINT* point);
void DragFinish(HDROP drop);
// Acting as the user: drops the names at the point of the window (client
// coordinates); false when the window does not accept drops.
bool UiUserDropFiles(HWND hwnd, const std::vector<std::string>& names, POINT point);

// Console calls: recorded, nothing else.
BOOL AllocConsole();
BOOL FreeConsole();
HWND GetConsoleWindow();
BOOL SetConsoleTitle(const char* title);
using ConsoleCtrlHandler = BOOL (*)(DWORD);
BOOL SetConsoleCtrlHandler(ConsoleCtrlHandler handler, BOOL add);
BOOL SetConsoleMode(uintptr_t handle, DWORD mode);
// The console calls made so far ("AllocConsole", "SetConsoleTitle <title>", ...).
std::vector<std::string> ConsoleCallLog();
void ClearConsoleCallLog();
