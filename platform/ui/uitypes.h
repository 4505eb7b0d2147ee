// Types and constants of the windowing layer. The shape follows the calls the
// front end makes; every value here is the layer's own, except the few the
// front end depends on (WM_APP, the tray callback, the command notification
// codes, the message-box answers, the button and combo style bits it tests).
#pragma once

#include "platform/handles.h"

#include <cstdint>

using UINT = unsigned int;
using DWORD = uint32_t;
using BOOL = int;
using WORD = uint16_t;
using BYTE = uint8_t;
using LONG = int32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using COLORREF = uint32_t;
using ATOM = uint16_t;

// Other handles are integers too; 0 is none.
using HMENU = uintptr_t;
using HACCEL = uintptr_t;
using HINSTANCE = uintptr_t;
using HICON = uintptr_t;
using HCURSOR = uintptr_t;
using HBITMAP = uintptr_t;
using HBRUSH = uintptr_t;
using HFONT = uintptr_t;
using HDC = uintptr_t;
using HRGN = uintptr_t;
using HGDIOBJ = uintptr_t;
using HPEN = uintptr_t;
using HTREEITEM = uintptr_t;

#ifndef FALSE
// Defined only where no earlier header has done so, which avoids a clash with another definition.
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// LOWORD takes bits 0 to 15 and HIWORD bits 16 to 31; anything higher is dropped. For 0x03000005
// they give 5 and 0x0300.
inline WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The cast through int16_t keeps the sign, which points left of or above the origin need: a low
// half of 0xFFFF gives -1, where LOWORD would give 65535.
inline int GET_X_LPARAM(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
inline int GET_Y_LPARAM(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }
// Both halves are masked, so a negative id passed as unsigned cannot spill into the code: low -1
// and high 0x0300 give 0x0300FFFF.
inline WPARAM MAKEWPARAM(unsigned lo, unsigned hi) { return (static_cast<WPARAM>(hi & 0xFFFF) << 16) | (lo & 0xFFFF); }
// Packed as 32 unsigned bits before widening, so a 64-bit result is not sign-extended. The point
// (-1, -1) becomes 0xFFFFFFFF, from which GET_X_LPARAM and GET_Y_LPARAM recover -1 each.
inline LPARAM MAKELPARAM(unsigned lo, unsigned hi) { return static_cast<LPARAM>((static_cast<uint32_t>(hi & 0xFFFF) << 16) | (lo & 0xFFFF)); }
inline uint32_t MAKELONG(unsigned lo, unsigned hi) { return (static_cast<uint32_t>(hi & 0xFFFF) << 16) | (lo & 0xFFFF); }
// Red is in the lowest byte and blue in the third, so RGB(255, 128, 0) is 0x0080FF. Only the low
// eight bits of each part count: 256 becomes 0.
inline COLORREF RGB(unsigned r, unsigned g, unsigned b) { return (r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16); }

struct POINT {
  LONG x = 0, y = 0;
};
struct SIZE {
  LONG cx = 0, cy = 0;
};
// Right and bottom lie just outside the area, so the width is right - left. CreateWindowEx stores
// a 640 by 480 window at (100, 100) as 100, 100, 740, 580.
struct RECT {
  LONG left = 0, top = 0, right = 0, bottom = 0;
};

// The first four fields are the arguments a window procedure receives; time and pt describe the
// message itself.
struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

// CreateWindowEx fills one on its stack and passes its address in the lParam of WM_CREATE. The two
// text pointers are the creator's own arguments, so a procedure that needs the texts or this
// record later must copy them.
struct CREATESTRUCT {
  // The creator's last argument, passed through untouched; it is the way to hand an object to the
  // procedure.
  void* lpCreateParams = nullptr;
  HINSTANCE hInstance = 0;
  // For a WS_CHILD window this carries the control id, as the same argument of CreateWindowEx
  // does.
  HMENU hMenu = 0;
  HWND hwndParent = 0;
  // Height comes before width and y before x, so fill these by name: a positional initialiser in
  // the usual order would swap them.
  int cy = 0, cx = 0, y = 0, x = 0;
  LONG style = 0;
  const char* lpszName = nullptr;
  const char* lpszClass = nullptr;
  DWORD dwExStyle = 0;
};

// RegisterClass copies what it keeps, so the record may be temporary. It needs a class name that
// is not empty; with a null procedure the windows' messages go to DefWindowProc.
struct WNDCLASS {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0, cbWndExtra = 0;
  HINSTANCE hInstance = 0;
  HICON hIcon = 0;
  HCURSOR hCursor = 0;
  HBRUSH hbrBackground = 0;
  const char* lpszMenuName = nullptr;
  const char* lpszClassName = nullptr;
};

struct WINDOWPLACEMENT {
  // Preset to the record's own size, so a caller need not set it.
  UINT length = sizeof(WINDOWPLACEMENT);
  UINT flags = 0;
  UINT showCmd = 0;
  POINT ptMinPosition, ptMaxPosition;
  RECT rcNormalPosition;
};

// Stands first in longer notification records, so one lParam can be read as the header and, once
// the code is known, as the full record. NotifyParent fills all three fields.
struct NMHDR {
  HWND hwndFrom = 0;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
// Sent while the window can already be found by its handle. An answer of -1 refuses the creation:
// the window is destroyed and CreateWindowEx returns 0.
constexpr UINT WM_CREATE = 0x0001;
// Sent before the children are destroyed, so a procedure can still read its controls here.
// WM_NCDESTROY follows once they have been destroyed.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
// wParam holds one of the SIZE_ kinds and lParam the client size.
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
// The text is passed as a pointer in lParam; null sets an empty text. For WM_GETTEXT, wParam is
// the size of the buffer in lParam, while WM_GETTEXTLENGTH counts without the terminator, so a
// buffer needs one byte more.
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_PAINT = 0x000F;
// A request only: DefWindowProc answers it with DestroyWindow, so a procedure that wants to keep
// its window must handle it.
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
// wParam is the device context to fill. DefWindowProc uses the background brush of the class and
// answers 1 even when there is none.
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_SETFONT = 0x0030;
constexpr UINT WM_GETFONT = 0x0031;
constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
// lParam points to an NMHDR; see NotifyParent.
constexpr UINT WM_NOTIFY = 0x004E;
// The new icon is in lParam, and DefWindowProc answers with the one it replaces.
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_INITMENUPOPUP = 0x0117;
constexpr UINT WM_CTLCOLOREDIT = 0x0133;
constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORDLG = 0x0136;
constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
// Tells a parent that a child was created or destroyed: the low half of wParam is WM_CREATE or
// WM_DESTROY, the high half the child's id.
constexpr UINT WM_PARENTNOTIFY = 0x0210;
constexpr UINT WM_ENTERMENULOOP = 0x0211;
constexpr UINT WM_EXITMENULOOP = 0x0212;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_TRAYNOTIFY = 0x0464;
// the tray icon's callback message
constexpr UINT WM_APP = 0x8000;
// The layer's own internal messages (never seen by window procedures).
constexpr UINT WM_UI_FIRST_INTERNAL = 0x7F00;
// Takes DestroyWindow over to the window's own thread. CallProc catches it before the procedure.
constexpr UINT WM_UI_DESTROY = 0x7F01;
// lParam is the address of a std::function<void()> that must stay alive until CallProc has run it.
constexpr UINT WM_UI_CALL = 0x7F02;
constexpr UINT WM_UI_POSTED_CALL = 0x7F03;

// WM_COMMAND notification codes the front end tells apart.
constexpr UINT BN_CLICKED = 0;
// The same number as LBN_SELCHANGE and ACCEL_COMMAND_CODE, so the code alone does not tell what
// sent a WM_COMMAND; the id has to be looked at too.
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT LBN_DBLCLK = 2;
constexpr UINT CBN_EDITUPDATE = 6;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT EN_SETFOCUS = 0x0100;
constexpr UINT ACCEL_COMMAND_CODE = 1;

// Dialog button ids.
constexpr int IDOK_BUTTON = 1, IDCANCEL_BUTTON = 2;

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
// Uses bit 31, so the style turns negative when held in a LONG or returned by GetWindowLongPtr.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
// WS_BORDER and WS_DLGFRAME together. Testing for a caption means comparing both bits, since a
// window with only a border has one of them.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
// WS_GROUP and WS_TABSTOP share their bits with WS_MINIMIZEBOX and WS_MAXIMIZEBOX, so these mean
// one thing for a control and another for a framed window.
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// The sum of WS_CAPTION, WS_SYSMENU, WS_THICKFRAME and the two box bits: 0xC00000 + 0x80000 +
// 0x40000 + 0x20000 + 0x10000.
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
// Keeps CreateWindowEx and DestroyWindow from sending WM_PARENTNOTIFY.
constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
// SetLayeredWindowAttributes refuses a window without this bit, and GetWindowAlpha then answers
// 255.
constexpr DWORD WS_EX_LAYERED = 0x00080000;
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
// Extended edges and behaviours of templates.
constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;
// Dialog styles.
constexpr DWORD DS_ABSALIGN = 0x01;
constexpr DWORD DS_SYSMODAL = 0x02;
constexpr DWORD DS_3DLOOK = 0x04;
constexpr DWORD DS_FIXEDSYS = 0x08;
constexpr DWORD DS_NOFAILCREATE = 0x10;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_SETFOREGROUND = 0x200;
constexpr DWORD DS_CONTROL = 0x400;
constexpr DWORD DS_CENTER = 0x800;
constexpr DWORD DS_CENTERMOUSE = 0x1000;
// Class styles: vertical redraw, horizontal redraw, double clicks (together 11).
constexpr UINT CS_VREDRAW = 0x1;
constexpr UINT CS_HREDRAW = 0x2;
constexpr UINT CS_DBLCLKS = 0x8;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_BTNFACE = 15;
// The smallest int, which no real coordinate is likely to be. CreateWindowEx replaces it with a
// fixed position or size.
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Control styles the front end reads back.
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_CHECKBOX = 0x2;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_RADIOBUTTON = 0x4;
constexpr DWORD BS_3STATE = 0x5;
constexpr DWORD BS_AUTO3STATE = 0x6;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
// The button kind is a number in the low four bits, not a set of flags: BS_AUTOCHECKBOX (3)
// contains the bits of BS_DEFPUSHBUTTON and BS_CHECKBOX. Mask first, then compare.
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD BS_OWNERDRAW = 0xB;
constexpr DWORD BS_ICON = 0x40;
constexpr DWORD BS_BITMAP = 0x80;
constexpr DWORD BS_LEFT = 0x100;
constexpr DWORD BS_RIGHT = 0x200;
// Centre is both sides at once, BS_LEFT | BS_RIGHT, and BS_VCENTER is BS_TOP | BS_BOTTOM, so a
// test for one side must look at both bits.
constexpr DWORD BS_CENTER = 0x300;
constexpr DWORD BS_TOP = 0x400;
constexpr DWORD BS_BOTTOM = 0x800;
constexpr DWORD BS_VCENTER = 0xC00;
constexpr DWORD BS_PUSHLIKE = 0x1000;
constexpr DWORD BS_MULTILINE = 0x2000;
constexpr DWORD BS_NOTIFY = 0x4000;
constexpr DWORD BS_FLAT = 0x8000;
constexpr DWORD CBS_SIMPLE = 0x1;
constexpr DWORD CBS_DROPDOWN = 0x2;
// Contains the bits of CBS_SIMPLE and CBS_DROPDOWN, so the three kinds have to be told apart by
// comparing both low bits.
constexpr DWORD CBS_DROPDOWNLIST = 0x3;
constexpr DWORD CBS_OWNERDRAWFIXED = 0x10;
constexpr DWORD CBS_AUTOHSCROLL = 0x40;
constexpr DWORD CBS_SORT = 0x100;
constexpr DWORD CBS_HASSTRINGS = 0x200;
constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x400;
constexpr DWORD CBS_DISABLENOSCROLL = 0x800;
constexpr DWORD ES_LEFT = 0x0;
constexpr DWORD ES_CENTER = 0x1;
constexpr DWORD ES_RIGHT = 0x2;
// ES_LEFT is 0 and can only be recognised by masking with this and finding nothing.
constexpr DWORD ES_ALIGNMASK = 0x3;
constexpr DWORD ES_MULTILINE = 0x4;
constexpr DWORD ES_UPPERCASE = 0x8;
constexpr DWORD ES_LOWERCASE = 0x10;
constexpr DWORD ES_PASSWORD = 0x20;
constexpr DWORD ES_AUTOVSCROLL = 0x40;
constexpr DWORD ES_AUTOHSCROLL = 0x80;
constexpr DWORD ES_NOHIDESEL = 0x100;
constexpr DWORD ES_READONLY = 0x800;
constexpr DWORD ES_WANTRETURN = 0x1000;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr DWORD LBS_NOTIFY = 0x1;
constexpr DWORD LBS_SORT = 0x2;
constexpr DWORD LBS_NOREDRAW = 0x4;
constexpr DWORD LBS_MULTIPLESEL = 0x8;
constexpr DWORD LBS_OWNERDRAWFIXED = 0x10;
constexpr DWORD LBS_HASSTRINGS = 0x40;
constexpr DWORD LBS_USETABSTOPS = 0x80;
constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x100;
constexpr DWORD LBS_MULTICOLUMN = 0x200;
constexpr DWORD LBS_WANTKEYBOARDINPUT = 0x400;
constexpr DWORD LBS_EXTENDEDSEL = 0x800;
constexpr DWORD LBS_DISABLENOSCROLL = 0x1000;
constexpr DWORD LBS_NOSEL = 0x4000;
// Statics: the kind in the low five bits, then options.
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr DWORD SS_RIGHT = 0x2;
constexpr DWORD SS_ICON = 0x3;
constexpr DWORD SS_BLACKRECT = 0x4;
constexpr DWORD SS_GRAYRECT = 0x5;
constexpr DWORD SS_WHITERECT = 0x6;
constexpr DWORD SS_BLACKFRAME = 0x7;
constexpr DWORD SS_SIMPLE = 0xB;
constexpr DWORD SS_LEFTNOWORDWRAP = 0xC;
constexpr DWORD SS_OWNERDRAW = 0xD;
constexpr DWORD SS_BITMAP = 0xE;
constexpr DWORD SS_ETCHEDHORZ = 0x10;
constexpr DWORD SS_ETCHEDVERT = 0x11;
constexpr DWORD SS_ETCHEDFRAME = 0x12;
// Needed before comparing a kind: SS_ICON (3), for example, contains the bits of SS_CENTER and
// SS_RIGHT.
constexpr DWORD SS_TYPEMASK = 0x1F;
constexpr DWORD SS_NOPREFIX = 0x80;
constexpr DWORD SS_NOTIFY = 0x100;
constexpr DWORD SS_CENTERIMAGE = 0x200;
constexpr DWORD SS_REALSIZEIMAGE = 0x800;
constexpr DWORD SS_SUNKEN = 0x1000;
constexpr DWORD SS_ENDELLIPSIS = 0x4000;
constexpr DWORD SS_PATHELLIPSIS = 0x8000;
// Track bars: orientation, where the ticks go, and options.
constexpr DWORD TBS_AUTOTICKS = 0x1;
constexpr DWORD TBS_HORZ = 0x0;
constexpr DWORD TBS_VERT = 0x2;
// Bottom and right share the value 0, and top and left the value 4; TBS_VERT decides which pair is
// meant.
constexpr DWORD TBS_BOTTOM = 0x0;
constexpr DWORD TBS_RIGHT = 0x0;
constexpr DWORD TBS_TOP = 0x4;
constexpr DWORD TBS_LEFT = 0x4;
constexpr DWORD TBS_BOTH = 0x8;
constexpr DWORD TBS_NOTICKS = 0x10;
constexpr DWORD TBS_ENABLESELRANGE = 0x20;
constexpr DWORD TBS_FIXEDLENGTH = 0x40;
constexpr DWORD TBS_NOTHUMB = 0x80;
constexpr DWORD TBS_TOOLTIPS = 0x100;
// Progress bars.
constexpr DWORD PBS_SMOOTH = 0x1;
constexpr DWORD PBS_VERTICAL = 0x4;
constexpr DWORD PBS_MARQUEE = 0x8;
// Status bars.
constexpr DWORD SBARS_SIZEGRIP = 0x100;
// Tab controls.
constexpr DWORD TCS_TABS = 0x0;
constexpr DWORD TCS_SINGLELINE = 0x0;
constexpr DWORD TCS_BOTTOM = 0x2;
constexpr DWORD TCS_FLATBUTTONS = 0x8;
constexpr DWORD TCS_HOTTRACK = 0x40;
constexpr DWORD TCS_BUTTONS = 0x100;
constexpr DWORD TCS_MULTILINE = 0x200;
constexpr DWORD TCS_FIXEDWIDTH = 0x400;
constexpr DWORD TCS_TOOLTIPS = 0x4000;
constexpr DWORD TCS_FOCUSNEVER = 0x8000;
// Tree views.
constexpr DWORD TVS_HASBUTTONS = 0x1;
constexpr DWORD TVS_HASLINES = 0x2;
constexpr DWORD TVS_LINESATROOT = 0x4;
constexpr DWORD TVS_EDITLABELS = 0x8;
constexpr DWORD TVS_DISABLEDRAGDROP = 0x10;
constexpr DWORD TVS_SHOWSELALWAYS = 0x20;
constexpr DWORD TVS_NOTOOLTIPS = 0x80;
constexpr DWORD TVS_TRACKSELECT = 0x200;
constexpr DWORD TVS_SINGLEEXPAND = 0x400;
constexpr DWORD TVS_INFOTIP = 0x800;
constexpr DWORD TVS_FULLROWSELECT = 0x1000;

// Window long indices.
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWL_ID = -12;
// A value for the program's own use; GetWindowLongPtr and SetWindowLongPtr just store and return
// it.
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;

// Show commands; 2 is the minimised state of a placement.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
// Equal to SW_SHOWMAXIMIZED, so the single case in ShowWindow serves both names.
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
// WM_SIZE kinds.
constexpr int SIZE_RESTORED = 0;
constexpr int SIZE_MINIMIZED = 1;
constexpr int SIZE_MAXIMIZED = 2;

// SetWindowPos.
constexpr UINT SWP_NOSIZE = 0x1;
constexpr UINT SWP_NOMOVE = 0x2;
constexpr UINT SWP_NOZORDER = 0x4;
constexpr UINT SWP_NOACTIVATE = 0x10;
constexpr UINT SWP_SHOWWINDOW = 0x40;
constexpr UINT SWP_HIDEWINDOW = 0x80;
constexpr HWND HWND_TOP = 0;
// This and HWND_NOTOPMOST are places in the stacking order, not windows.
constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);
// Sending or posting to this handle reaches every top-level window.
constexpr HWND HWND_BROADCAST = 0xFFFF;

// PeekMessage.
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;

// GetWindow.
constexpr UINT GW_OWNER = 4;
constexpr UINT GW_CHILD = 5;
constexpr UINT GW_HWNDNEXT = 2;

// System metrics of the headless screen.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;

// Mouse key flags of the mouse messages.
constexpr WPARAM MK_LBUTTON = 0x1;
// The flags combine: the left button with Shift held gives 0x5.
constexpr WPARAM MK_RBUTTON = 0x2;
constexpr WPARAM MK_SHIFT = 0x4;
constexpr WPARAM MK_CONTROL = 0x8;
constexpr WPARAM MK_MBUTTON = 0x10;
constexpr int WHEEL_DELTA = 120;

// Virtual keys the layer itself interprets.
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_F1 = 0x70;
constexpr int VK_F6 = 0x75;

// Trackbar scroll codes: 8 ends a drag.
constexpr int TB_LINEUP = 0;
constexpr int TB_LINEDOWN = 1;
constexpr int TB_THUMBPOSITION = 4;
constexpr int TB_THUMBTRACK = 5;
constexpr int TB_ENDTRACK = 8;
