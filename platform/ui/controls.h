// The simple built-in controls: button, edit, combo box, list box, static,
// track bar and progress bar, with the messages the front end sends them and
// the notifications they send to their parent. Their classes are registered
// by the layer itself. The Ui* calls at the end act as the user would (a
// click, typed text, a chosen item, a finished drag) and send the same
// notifications; tests and the headless backend drive the controls with them.
#pragma once

#include "platform/ui/uitypes.h"

#include <string>

// Class names.
#define WC_BUTTON "Button"
#define WC_EDIT "Edit"
#define WC_COMBOBOX "ComboBox"
#define WC_LISTBOX "ListBox"
#define WC_STATIC "Static"
#define TRACKBAR_CLASS "msctls_trackbar32"
#define PROGRESS_CLASS "msctls_progress32"
#define DIALOG_CLASS "#32770"

constexpr int CB_ERR = -1, LB_ERR = -1;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;
constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;

// Buttons.
constexpr UINT BM_GETCHECK = 0x1000;
constexpr UINT BM_SETCHECK = BM_GETCHECK + 1;
constexpr UINT BM_CLICK = BM_SETCHECK + 1;
constexpr UINT BM_SETIMAGE = BM_CLICK + 1;
constexpr UINT BM_GETIMAGE = BM_SETIMAGE + 1;
constexpr UINT BM_SETSTYLE = BM_GETIMAGE + 1;
// Edits.
constexpr UINT EM_GETSEL = 0x1020;
constexpr UINT EM_SETSEL = EM_GETSEL + 1;
constexpr UINT EM_REPLACESEL = EM_SETSEL + 1;
constexpr UINT EM_SETREADONLY = EM_REPLACESEL + 1;
constexpr UINT EM_LIMITTEXT = EM_SETREADONLY + 1;
constexpr UINT EM_GETLIMITTEXT = EM_LIMITTEXT + 1;
constexpr UINT EM_CHARFROMPOS = EM_GETLIMITTEXT + 1;
constexpr UINT EM_GETLINECOUNT = EM_CHARFROMPOS + 1;
constexpr UINT EM_SCROLLCARET = EM_GETLINECOUNT + 1;
// Combo boxes.
constexpr UINT CB_ADDSTRING = 0x1040;
constexpr UINT CB_INSERTSTRING = CB_ADDSTRING + 1;
constexpr UINT CB_DELETESTRING = CB_INSERTSTRING + 1;
constexpr UINT CB_RESETCONTENT = CB_DELETESTRING + 1;
constexpr UINT CB_GETCOUNT = CB_RESETCONTENT + 1;
constexpr UINT CB_GETCURSEL = CB_GETCOUNT + 1;
constexpr UINT CB_SETCURSEL = CB_GETCURSEL + 1;
constexpr UINT CB_GETLBTEXT = CB_SETCURSEL + 1;
constexpr UINT CB_GETLBTEXTLEN = CB_GETLBTEXT + 1;
constexpr UINT CB_FINDSTRINGEXACT = CB_GETLBTEXTLEN + 1;
constexpr UINT CB_SELECTSTRING = CB_FINDSTRINGEXACT + 1;
constexpr UINT CB_SETITEMDATA = CB_SELECTSTRING + 1;
constexpr UINT CB_GETITEMDATA = CB_SETITEMDATA + 1;
constexpr UINT CB_SHOWDROPDOWN = CB_GETITEMDATA + 1;
constexpr UINT CB_GETDROPPEDSTATE = CB_SHOWDROPDOWN + 1;
// List boxes.
constexpr UINT LB_ADDSTRING = 0x1060;
constexpr UINT LB_INSERTSTRING = LB_ADDSTRING + 1;
constexpr UINT LB_DELETESTRING = LB_INSERTSTRING + 1;
constexpr UINT LB_RESETCONTENT = LB_DELETESTRING + 1;
constexpr UINT LB_SETCURSEL = LB_RESETCONTENT + 1;
constexpr UINT LB_GETCURSEL = LB_SETCURSEL + 1;
constexpr UINT LB_GETSEL = LB_GETCURSEL + 1;
constexpr UINT LB_SETSEL = LB_GETSEL + 1;
constexpr UINT LB_GETCOUNT = LB_SETSEL + 1;
constexpr UINT LB_GETTEXT = LB_GETCOUNT + 1;
constexpr UINT LB_GETTEXTLEN = LB_GETTEXT + 1;
constexpr UINT LB_GETCARETINDEX = LB_GETTEXTLEN + 1;
constexpr UINT LB_SETCARETINDEX = LB_GETCARETINDEX + 1;
constexpr UINT LB_GETSELCOUNT = LB_SETCARETINDEX + 1;
constexpr UINT LB_GETSELITEMS = LB_GETSELCOUNT + 1;
constexpr UINT LB_SETITEMDATA = LB_GETSELITEMS + 1;
constexpr UINT LB_GETITEMDATA = LB_SETITEMDATA + 1;
constexpr UINT LB_FINDSTRINGEXACT = LB_GETITEMDATA + 1;
constexpr UINT LB_SETTOPINDEX = LB_FINDSTRINGEXACT + 1;
constexpr UINT LB_GETTOPINDEX = LB_SETTOPINDEX + 1;
// Statics.
constexpr UINT STM_SETIMAGE = 0x1080;
constexpr UINT STM_GETIMAGE = STM_SETIMAGE + 1;
// Track bars.
constexpr UINT TBM_GETPOS = 0x10A0;
constexpr UINT TBM_SETPOS = TBM_GETPOS + 1;
constexpr UINT TBM_SETRANGE = TBM_SETPOS + 1;
constexpr UINT TBM_SETRANGEMIN = TBM_SETRANGE + 1;
constexpr UINT TBM_SETRANGEMAX = TBM_SETRANGEMIN + 1;
constexpr UINT TBM_GETRANGEMIN = TBM_SETRANGEMAX + 1;
constexpr UINT TBM_GETRANGEMAX = TBM_GETRANGEMIN + 1;
constexpr UINT TBM_SETPAGESIZE = TBM_GETRANGEMAX + 1;
constexpr UINT TBM_GETPAGESIZE = TBM_SETPAGESIZE + 1;
// Progress bars.
constexpr UINT PBM_SETRANGE = 0x10C0;
constexpr UINT PBM_SETRANGE32 = PBM_SETRANGE + 1;
constexpr UINT PBM_GETRANGE = PBM_SETRANGE32 + 1;
constexpr UINT PBM_SETPOS = PBM_GETRANGE + 1;
constexpr UINT PBM_GETPOS = PBM_SETPOS + 1;
constexpr UINT PBM_DELTAPOS = PBM_GETPOS + 1;
constexpr UINT PBM_SETSTEP = PBM_DELTAPOS + 1;
constexpr UINT PBM_STEPIT = PBM_SETSTEP + 1;

// Notification of a clicked static with SS_NOTIFY and of an edit or combo's
// edit part.
constexpr UINT STN_CLICKED = 0;
constexpr UINT CBN_EDITCHANGE = 5;

// Acting as the user. Each returns false when the control cannot take the
// action (disabled, read-only, wrong kind, index out of range).
bool UiUserClick(HWND control);
bool UiUserType(HWND control, const std::string& text);
bool UiUserSelect(HWND control, int index);
// Moves a track bar's thumb and ends the drag (scroll codes 5 then 8).
bool UiUserTrack(HWND trackbar, int position);
// Posts a key press (WM_KEYDOWN, then WM_KEYUP) to the window, so that the
// message loop (accelerators, Enter and Escape of dialogs) sees it.
bool UiUserKey(HWND hwnd, int virtualKey);
