// The richer built-in controls: status bar, tab control, tree view, list view
// (report mode) and tooltips, with the messages and notifications the front
// end uses.
#pragma once

#include "platform/ui/uitypes.h"

#include <string>

// These strings are the class names of the Windows common controls, so code that spells out a
// literal name means the same class.
#define STATUSCLASSNAME "msctls_statusbar32"
#define WC_TABCONTROL "SysTabControl32"
#define WC_TREEVIEW "SysTreeView32"
#define WC_LISTVIEW "SysListView32"
#define TOOLTIPS_CLASS "tooltips_class32"

// Status bar: wParam of SB_SETTEXT is the part in the low byte and style
// bits above it.
constexpr UINT SB_SETPARTS = 0x1100;
// Each message is the previous one plus 1, so inserting one in the middle renumbers all that
// follow in its block. The values are not those of the Windows SDK; use the names, never literal
// SDK numbers.
constexpr UINT SB_GETPARTS = SB_SETPARTS + 1;
constexpr UINT SB_SETTEXT = SB_GETPARTS + 1;
constexpr UINT SB_GETTEXT = SB_SETTEXT + 1;
constexpr UINT SB_GETTEXTLENGTH = SB_GETTEXT + 1;
constexpr UINT SB_SIMPLE = SB_GETTEXTLENGTH + 1;
// Tab control.
constexpr UINT TCM_GETITEMCOUNT = 0x1120;
constexpr UINT TCM_INSERTITEM = TCM_GETITEMCOUNT + 1;
constexpr UINT TCM_DELETEITEM = TCM_INSERTITEM + 1;
constexpr UINT TCM_DELETEALLITEMS = TCM_DELETEITEM + 1;
constexpr UINT TCM_GETCURSEL = TCM_DELETEALLITEMS + 1;
constexpr UINT TCM_SETCURSEL = TCM_GETCURSEL + 1;
constexpr UINT TCM_GETITEM = TCM_SETCURSEL + 1;
constexpr UINT TCM_SETITEM = TCM_GETITEM + 1;
constexpr UINT TCM_ADJUSTRECT = TCM_SETITEM + 1;
// Tree view.
constexpr UINT TVM_INSERTITEM = 0x1140;
constexpr UINT TVM_DELETEITEM = TVM_INSERTITEM + 1;
constexpr UINT TVM_GETITEM = TVM_DELETEITEM + 1;
constexpr UINT TVM_SETITEM = TVM_GETITEM + 1;
constexpr UINT TVM_GETCOUNT = TVM_SETITEM + 1;
constexpr UINT TVM_GETNEXTITEM = TVM_GETCOUNT + 1;
constexpr UINT TVM_SELECTITEM = TVM_GETNEXTITEM + 1;
// List view.
constexpr UINT LVM_INSERTCOLUMN = 0x1160;
// This block runs up to 0x1176 and the tooltips start at 0x1190, which leaves room for 25 more
// messages before the two would collide in meaning.
constexpr UINT LVM_DELETECOLUMN = LVM_INSERTCOLUMN + 1;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_DELETECOLUMN + 1;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_GETCOLUMNWIDTH + 1;
constexpr UINT LVM_GETCOLUMNCOUNT = LVM_SETCOLUMNWIDTH + 1;
constexpr UINT LVM_INSERTITEM = LVM_GETCOLUMNCOUNT + 1;
constexpr UINT LVM_SETITEM = LVM_INSERTITEM + 1;
constexpr UINT LVM_GETITEM = LVM_SETITEM + 1;
constexpr UINT LVM_SETITEMTEXT = LVM_GETITEM + 1;
constexpr UINT LVM_GETITEMTEXT = LVM_SETITEMTEXT + 1;
constexpr UINT LVM_DELETEITEM = LVM_GETITEMTEXT + 1;
constexpr UINT LVM_DELETEALLITEMS = LVM_DELETEITEM + 1;
constexpr UINT LVM_GETITEMCOUNT = LVM_DELETEALLITEMS + 1;
constexpr UINT LVM_SETITEMSTATE = LVM_GETITEMCOUNT + 1;
constexpr UINT LVM_GETITEMSTATE = LVM_SETITEMSTATE + 1;
constexpr UINT LVM_GETNEXTITEM = LVM_GETITEMSTATE + 1;
constexpr UINT LVM_GETSELECTEDCOUNT = LVM_GETNEXTITEM + 1;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_GETSELECTEDCOUNT + 1;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_SETEXTENDEDLISTVIEWSTYLE + 1;
constexpr UINT LVM_REDRAWITEMS = LVM_GETEXTENDEDLISTVIEWSTYLE + 1;
constexpr UINT LVM_SCROLL = LVM_REDRAWITEMS + 1;
constexpr UINT LVM_ENSUREVISIBLE = LVM_SCROLL + 1;
constexpr UINT LVM_SETITEMCOUNT = LVM_ENSUREVISIBLE + 1;
// Tooltips.
constexpr UINT TTM_ADDTOOL = 0x1190;
constexpr UINT TTM_DELTOOL = TTM_ADDTOOL + 1;
constexpr UINT TTM_UPDATETIPTEXT = TTM_DELTOOL + 1;
constexpr UINT TTM_GETTOOLCOUNT = TTM_UPDATETIPTEXT + 1;
constexpr UINT TTM_SETDELAYTIME = TTM_GETTOOLCOUNT + 1;
constexpr UINT TTM_GETDELAYTIME = TTM_SETDELAYTIME + 1;
constexpr UINT TTM_SETMAXTIPWIDTH = TTM_GETDELAYTIME + 1;
constexpr UINT TTM_ACTIVATE = TTM_SETMAXTIPWIDTH + 1;
constexpr UINT TTM_GETTEXT = TTM_ACTIVATE + 1;

// Notification codes (WM_NOTIFY).
constexpr UINT NM_CLICK = 0xFFFFFFFEu;
// Notification codes are negative numbers held as unsigned: 0xFFFFFFFD is -3. Compare them as
// UINT, or the sign gets in the way.
constexpr UINT NM_DBLCLK = 0xFFFFFFFDu;
constexpr UINT NM_RCLICK = 0xFFFFFFFBu;
constexpr UINT TCN_SELCHANGE = 0xFFFFFDD9u;
constexpr UINT TCN_SELCHANGING = 0xFFFFFDD8u;
constexpr UINT TVN_SELCHANGED = 0xFFFFFE6Du;
constexpr UINT TVN_GETINFOTIP = 0xFFFFFE6Cu;
constexpr UINT LVN_ITEMCHANGED = 0xFFFFFF9Bu;
constexpr UINT LVN_KEYDOWN = 0xFFFFFF65u;
constexpr UINT LVN_ITEMACTIVATE = 0xFFFFFF8Eu;

// Sits above the part byte so both fit in one wParam: part 2 with SBT_NOBORDERS is 0x102.
constexpr UINT SBT_NOBORDERS = 0x100;
constexpr UINT SBT_POPOUT = 0x200;

// Serves both directions, with mask choosing the fields. On insert and set, pszText is read and
// copied into the control; on get it is the caller's buffer and cchTextMax its size.
struct TCITEM {
  UINT mask = 0;
  DWORD state = 0, stateMask = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = -1;
  LPARAM lParam = 0;
};
constexpr UINT TCIF_TEXT = 0x1;
constexpr UINT TCIF_IMAGE = 0x2;
constexpr UINT TCIF_PARAM = 0x8;

// hItem selects the node for get and set and needs no mask bit. On insert it is ignored, as the
// tree assigns the handle itself.
struct TVITEM {
  UINT mask = 0;
  HTREEITEM hItem = 0;
  UINT state = 0, stateMask = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0, iSelectedImage = 0, cChildren = 0;
  LPARAM lParam = 0;
};
// The defaults give a top-level node at the end: parent 0 counts as the root, and an hInsertAfter
// of 0 matches no node, so the item is appended.
struct TVINSERTSTRUCT {
  HTREEITEM hParent = 0;
  HTREEITEM hInsertAfter = 0;
  TVITEM item;
};
constexpr UINT TVIF_TEXT = 0x1;
constexpr UINT TVIF_PARAM = 0x4;
constexpr UINT TVIF_HANDLE = 0x10;
// The TVI_ markers come from negative numbers, far away from real handles, which count up from
// 0x100.
constexpr HTREEITEM TVI_ROOT = static_cast<HTREEITEM>(-0x10000);
constexpr HTREEITEM TVI_FIRST = static_cast<HTREEITEM>(-0xFFFF);
constexpr HTREEITEM TVI_LAST = static_cast<HTREEITEM>(-0xFFFE);
constexpr UINT TVGN_ROOT = 0;
constexpr UINT TVGN_NEXT = 1;
constexpr UINT TVGN_PARENT = 3;
constexpr UINT TVGN_CHILD = 4;
constexpr UINT TVGN_CARET = 9;
// The TVC_ cause goes in the high word of wParam in TVM_SELECTITEM and comes back in
// NMTREEVIEW::action.
constexpr UINT TVC_UNKNOWN = 0;
constexpr UINT TVC_BYMOUSE = 1;
constexpr UINT TVC_BYKEYBOARD = 2;
// For TVN_SELCHANGED the tree fills hItem in both items and lParam in itemNew; text is not
// supplied. As in the other NM structs, hdr has to stay first, because a handler gets the address
// of hdr and casts it to the whole struct.
struct NMTREEVIEW {
  NMHDR hdr;
  UINT action = 0;
  TVITEM itemOld, itemNew;
  POINT ptDrag;
};
// A request for text: the handler writes into pszText, at most cchTextMax bytes with the
// terminator. lParam is the value stored with the item, so the handler can find its own data
// without asking the tree.
struct NMTVGETINFOTIP {
  NMHDR hdr;
  char* pszText = nullptr;
  int cchTextMax = 0;
  HTREEITEM hItem = 0;
  LPARAM lParam = 0;
};

// Inserting a column reads just the title and cx, each under its mask bit; its position comes from
// wParam.
struct LVCOLUMN {
  UINT mask = 0;
  int fmt = 0;
  int cx = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iSubItem = 0;
};
// For LVM_INSERTITEM, LVM_SETITEM and LVM_GETITEM the row is iItem; the text and state messages
// take it from wParam and ignore iItem. stateMask names the state bits that are to be changed or
// read.
struct LVITEM {
  UINT mask = 0;
  int iItem = 0, iSubItem = 0;
  UINT state = 0, stateMask = 0;
  char* pszText = nullptr;
  int cchTextMax = 0;
  int iImage = 0;
  LPARAM lParam = 0;
};
constexpr UINT LVCF_FMT = 0x1;
constexpr UINT LVCF_WIDTH = 0x2;
constexpr UINT LVCF_TEXT = 0x4;
constexpr UINT LVCF_SUBITEM = 0x8;
constexpr UINT LVIF_TEXT = 0x1;
constexpr UINT LVIF_IMAGE = 0x2;
constexpr UINT LVIF_PARAM = 0x4;
constexpr UINT LVIF_STATE = 0x8;
constexpr UINT LVIS_FOCUSED = 0x1;
constexpr UINT LVIS_SELECTED = 0x2;
// Zero sets no condition, so LVM_GETNEXTITEM simply steps to the following row.
constexpr UINT LVNI_ALL = 0x0;
constexpr UINT LVNI_FOCUSED = 0x1;
constexpr UINT LVNI_SELECTED = 0x2;
constexpr DWORD LVS_ICON = 0x0;
constexpr DWORD LVS_REPORT = 0x1;
constexpr DWORD LVS_SMALLICON = 0x2;
constexpr DWORD LVS_LIST = 0x3;
constexpr DWORD LVS_SINGLESEL = 0x4;
constexpr DWORD LVS_SHOWSELALWAYS = 0x8;
constexpr DWORD LVS_SORTASCENDING = 0x10;
constexpr DWORD LVS_NOLABELWRAP = 0x80;
constexpr DWORD LVS_AUTOARRANGE = 0x100;
constexpr DWORD LVS_EDITLABELS = 0x200;
constexpr DWORD LVS_OWNERDATA = 0x1000;
constexpr DWORD LVS_NOSCROLL = 0x2000;
constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
constexpr DWORD LVS_EX_GRIDLINES = 0x1;
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1, iSubItem = 0;
  UINT uNewState = 0, uOldState = 0, uChanged = 0;
  POINT ptAction;
  LPARAM lParam = 0;
};
// UiUserClickRow sends this for the clicks and for LVN_ITEMACTIVATE, with iItem as the one field
// it sets beyond the defaults.
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem = -1, iSubItem = 0;
  UINT uNewState = 0, uOldState = 0, uChanged = 0;
  POINT ptAction;
  LPARAM lParam = 0;
  UINT uKeyFlags = 0;
};
struct NMLVKEYDOWN {
  NMHDR hdr;
  WORD wVKey = 0;
  UINT flags = 0;
};

// hwnd and uId together are the key by which every tool message finds its entry. lpszText is input
// when adding or updating, but the receiving buffer for TTM_GETTEXT.
struct TOOLINFO {
  UINT cbSize = sizeof(TOOLINFO);
  UINT uFlags = 0;
  HWND hwnd = 0;
  UINT_PTR uId = 0;
  RECT rect;
  HINSTANCE hinst = 0;
  char* lpszText = nullptr;
  LPARAM lParam = 0;
};
constexpr UINT TTF_IDISHWND = 0x1;
constexpr UINT TTF_SUBCLASS = 0x10;
constexpr DWORD TTS_ALWAYSTIP = 0x1;
constexpr DWORD TTS_NOPREFIX = 0x2;
constexpr DWORD TTS_NOANIMATE = 0x10;
constexpr DWORD TTS_NOFADE = 0x20;
constexpr DWORD TTS_BALLOON = 0x40;
// The TTDT_ values index the control's delay array directly, so a new one also needs a larger
// array and a higher bound in both delay messages.
constexpr int TTDT_AUTOMATIC = 0;
constexpr int TTDT_RESHOW = 1;
constexpr int TTDT_AUTOPOP = 2;
constexpr int TTDT_INITIAL = 3;

// Acting as the user.
bool UiUserSelectTab(HWND tab, int index);
// button 0 left click, 1 right click, 2 double click.
bool UiUserClickRow(HWND listView, int row, int button);
// Selects a tree item with the mouse (TVN_SELCHANGED, action by mouse).
bool UiUserSelectTreeItem(HWND tree, HTREEITEM item);
// Asks the tree's parent for an item's info tip; returns the text.
std::string UiRequestInfoTip(HWND tree, HTREEITEM item);
