/*
 * Turns window messages into reads and writes of a control's ControlData and window record, with
 * one window procedure per control class and DefWindowProc for the messages it leaves alone. The
 * classes share the same record fields, so pageSize is the page of a track bar but the step of a
 * progress bar. Setting a selection or a position by message changes state silently, while button
 * clicks and edit text changes notify the parent once the record has been updated. The UiUser
 * calls sit on top: they check the window, send those same messages and add the notifications the
 * messages leave out. RegisterBuiltinClasses ties the class names to the procedures.
 */
#include "platform/ui/controls.h"

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/listcontrols.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/ui/windowrec.h"

#include <algorithm>
#include <cstring>

using namespace ui_internal;

namespace ui_internal {
// Expects Lock() to be held by the caller, as RegisterBuiltinClasses does for its whole list.
void RegisterBuiltinClassLocked(const char* name, WNDPROC proc);
LRESULT StatusBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT TabProc(HWND, UINT, WPARAM, LPARAM);
LRESULT TreeViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ToolTipProc(HWND, UINT, WPARAM, LPARAM);
}  // namespace ui_internal

namespace {


// A null lParam reads as an empty string, so the string messages below never hand a null pointer
// to the text helpers.
const char* TextArg(LPARAM lp) { return lp ? reinterpret_cast<const char*>(lp) : ""; }

// The length returned leaves out the terminator, but the copy includes it: "Open" writes 5 bytes
// and returns 4. The caller's buffer must therefore hold text.size() + 1 bytes, since no size is
// passed with the message. A null buffer only asks for the length.
LRESULT CopyOut(LPARAM lp, const std::string& text) {
  if (!lp) return static_cast<LRESULT>(text.size());
  memcpy(reinterpret_cast<char*>(lp), text.c_str(), text.size() + 1);
  return static_cast<LRESULT>(text.size());
}

// An index below zero or past the end appends, which is how the ADDSTRING messages use it with -1.
// The index returned is where the item really went.
int InsertItem(ControlData& c, int index, const char* text) {
  ControlItem it;
  it.text = text;
  if (index < 0 || index > static_cast<int>(c.items.size())) index = static_cast<int>(c.items.size());
  c.items.insert(c.items.begin() + index, it);
  // Keeps the selection on the same item, not the same position: with item 1 selected, an insert
  // at 1 moves cursel to 2. An empty selection (-1) is below any valid index and stays as it is.
  if (c.cursel >= index) ++c.cursel;
  return index;
}

// Returns false and changes nothing when the index is out of range.
bool DeleteItem(ControlData& c, int index) {
  if (index < 0 || index >= static_cast<int>(c.items.size())) return false;
  c.items.erase(c.items.begin() + index);
  // Deleting the selected item leaves nothing selected; deleting one before it shifts cursel down.
  // With cursel 3, deleting 1 gives 2 and deleting 5 leaves 3.
  if (c.cursel == index) c.cursel = -1;
  else if (c.cursel > index) --c.cursel;
  return true;
}

// Case is ignored, and prefix accepts items that merely begin with the text. The search starts
// after start, wraps round and tests start itself last: with 4 items and start 1 the order is 2,
// 3, 0, 1. An empty list skips the loop, so the modulo never sees zero.
int FindExact(const ControlData& c, int start, const char* text, bool prefix) {
  int n = static_cast<int>(c.items.size());
  for (int k = 0; k < n; ++k) {
    int i = (start + 1 + k) % n;
    // A negative start means the whole list from the top. Without this line a start below -1 could
    // give a negative remainder and so a negative index.
    if (start < 0) i = k;
    const std::string& t = c.items[static_cast<size_t>(i)].text;
    if (prefix ? StartsWithNoCase(t.c_str(), text) : EqualsNoCase(t.c_str(), text)) return i;
  }
  return -1;
}

// The button types are numbers within the masked bits, not separate flags, so callers compare the
// result with == rather than testing bits.
DWORD ButtonType(DWORD style) { return style & BS_TYPEMASK; }

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case BM_GETCHECK:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return c.check; });
    case BM_SETCHECK:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        c.check = static_cast<int>(wp);
        return 0;
      });
    case BM_SETIMAGE:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        // The old handle goes back to the sender, which can then release it; the control itself
        // does not free it.
        LRESULT old = static_cast<LRESULT>(c.image);
        c.image = static_cast<HGDIOBJ>(lp);
        c.imageType = static_cast<UINT>(wp);
        return old;
      });
    case BM_GETIMAGE:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.image); });
    case BM_SETSTYLE:
      return WithCtl(hwnd, 0, [&](WindowRec& w, ControlData&) {
        // Only the type bits change. Others, such as WS_GROUP, which radio buttons rely on,
        // survive, and stray bits in wParam are dropped.
        w.style = (w.style & ~BS_TYPEMASK) | (static_cast<DWORD>(wp) & BS_TYPEMASK);
        return 0;
      });
    case BM_CLICK: {
      // A disabled button neither changes its check nor tells its parent, even when the message is
      // sent directly rather than through UiUserClick.
      if (!IsWindowEnabled(hwnd)) return 0;
      HWND parent = 0;
      DWORD type = 0;
      WithCtl(hwnd, 0, [&](WindowRec& w, ControlData& c) {
        type = ButtonType(w.style);
        parent = w.parent;
        // Any nonzero check becomes 0 here, while the three-state type cycles 0, 1, 2, 0. Types
        // that are not automatic keep their check, and the parent's BN_CLICKED handler has to
        // change it.
        if (type == BS_AUTOCHECKBOX) c.check = c.check ? 0 : 1;
        else if (type == BS_AUTO3STATE) c.check = (c.check + 1) % 3;
        return 0;
      });
      // Collects the buttons touched under the lock so that their changes can be reported after it
      // is released.
      std::vector<HWND> group;
      if (type == BS_AUTORADIOBUTTON && parent) {
        // Choose this one and clear the other automatic radio buttons of its group.
        std::lock_guard<std::mutex> g(Lock());
        auto p = FindLocked(parent);
        if (p) {
          auto& kids = p->children;
          auto me = std::find(kids.begin(), kids.end(), hwnd);
          size_t pos = static_cast<size_t>(me - kids.begin());
          size_t start = pos;
          // Walks back to the child that opens the group: the nearest one with WS_GROUP, counting
          // the clicked button itself, or else the first child. For children R1 (WS_GROUP), R2,
          // R3, OK (WS_GROUP), a click on R3 walks from 2 to 0.
          while (start > 0) {
            auto w = FindLocked(kids[start]);
            if (w && (w->style & WS_GROUP)) break;
            --start;
          }
          for (size_t i = start; i < kids.size(); ++i) {
            auto w = FindLocked(kids[i]);
            if (!w) continue;
            // The i > start test lets the group's own first child through although it carries
            // WS_GROUP. In the example above the loop handles 0 to 2 and stops at OK.
            if (i > start && (w->style & WS_GROUP)) break;
            // Other controls inside the group are passed over without ending it, and so are radio
            // buttons that are not automatic.
            if (w->ctl && w->cls->name == WC_BUTTON && ButtonType(w->style) == BS_AUTORADIOBUTTON) {
              w->ctl->check = kids[i] == hwnd ? 1 : 0;
              group.push_back(kids[i]);
            }
          }
        }
      }
      // By now the lock is released and the whole group is consistent, so a parent that asks for
      // the checks while handling BN_CLICKED sees just one button chosen.
      for (HWND b : group) ReportChange(b, kUiChangeContent);
      NotifyParentCommand(hwnd, BN_CLICKED);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETTEXT: {
      // Default handling comes first because the caret is then placed at the end of w.text, which
      // must already be the new text.
      DefWindowProc(hwnd, msg, wp, lp);
      WithCtl(hwnd, 0, [](WindowRec& w, ControlData& c) {
        c.selStart = c.selEnd = static_cast<int>(w.text.size());
        return 0;
      });
      // Sent for text set by the program as well as by UiUserType, so a parent that sets this
      // edit's text from its EN_CHANGE handler gets another EN_CHANGE.
      NotifyParentCommand(hwnd, EN_CHANGE);
      return TRUE;
    }
    case EM_SETREADONLY:
      return WithCtl(hwnd, 0, [&](WindowRec& w, ControlData& c) {
        // The flag and the ES_READONLY style must stay in step, because UiUserType looks at the
        // style to decide whether the user may type.
        c.readOnly = wp != 0;
        if (c.readOnly) w.style |= ES_READONLY;
        else w.style &= ~ES_READONLY;
        return 1;
      });
    case EM_SETSEL:
      return WithCtl(hwnd, 0, [&](WindowRec& w, ControlData& c) {
        int n = static_cast<int>(w.text.size());
        int s = static_cast<int>(static_cast<intptr_t>(wp)), e = static_cast<int>(lp);
        // A negative start drops the selection and puts the caret at the end of the text, whatever
        // the end value is.
        if (s < 0) {
          c.selStart = c.selEnd = n;
          return 0;
        }
        // A negative end means the end of the text. With 10 characters, (0, -1) selects 0 to 10,
        // (7, 3) becomes 3 to 7 after the swap below, and (12, 4) becomes 4 to 10.
        if (e < 0 || e > n) e = n;
        c.selStart = std::min(s, n);
        c.selEnd = e;
        if (c.selStart > c.selEnd) std::swap(c.selStart, c.selEnd);
        return 0;
      });
    case EM_GETSEL:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(c.selStart);
        if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(c.selEnd);
        // The packed result has only 16 bits for each end, so positions above 65535 need the
        // pointer arguments. Either pointer may be null.
        return static_cast<LRESULT>(MAKELONG(static_cast<unsigned>(c.selStart), static_cast<unsigned>(c.selEnd)));
      });
    case EM_REPLACESEL: {
      WithCtl(hwnd, 0, [&](WindowRec& w, ControlData& c) {
        int n = static_cast<int>(w.text.size());
        // The stored selection may be older than the text, so both ends are clamped to its present
        // length. Using s as the lower bound for e keeps the count e - s from going negative.
        int s = std::clamp(c.selStart, 0, n), e = std::clamp(c.selEnd, s, n);
        std::string ins = TextArg(lp);
        w.text.replace(static_cast<size_t>(s), static_cast<size_t>(e - s), ins);
        // The caret ends up behind the inserted text with nothing selected. Replacing 6 to 11 of
        // "hello world" with "you" gives "hello you" and a caret at 9; with an empty selection the
        // text is simply inserted.
        c.selStart = c.selEnd = s + static_cast<int>(ins.size());
        return 0;
      });
      NotifyParentCommand(hwnd, EN_CHANGE);
      return 0;
    }
    case EM_LIMITTEXT:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        c.limit = static_cast<int>(wp);
        return 0;
      });
    case EM_GETLIMITTEXT:
      // A stored limit of 0 reads back as 30000.
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.limit ? c.limit : 30000); });
    case EM_CHARFROMPOS:
      return 0;
    case EM_GETLINECOUNT:
      return WithCtl(hwnd, 1, [](WindowRec& w, ControlData&) {
        // Lines are counted by '\n' alone, so "a\r\nb" has 2. Empty text still counts as one line,
        // and a trailing newline adds an empty last line.
        return static_cast<LRESULT>(1 + std::count(w.text.begin(), w.text.end(), '\n'));
      });
    case EM_SCROLLCARET:
      return 1;
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

// CBS_DROPDOWNLIST shares its bits with the other combo styles, so all of them must be set; a
// plain nonzero test would also match an editable combo.
bool IsDropList(const WindowRec& w) { return (w.style & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST; }

LRESULT ComboProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case CB_ADDSTRING:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec&, ControlData& c) { return InsertItem(c, -1, TextArg(lp)); });
    case CB_INSERTSTRING:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec&, ControlData& c) {
        // Going through intptr_t keeps -1 negative, so it appends just as CB_ADDSTRING does.
        return InsertItem(c, static_cast<int>(static_cast<intptr_t>(wp)), TextArg(lp));
      });
    case CB_DELETESTRING:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec&, ControlData& c) {
        // Success returns the number of items left, not the index removed.
        return DeleteItem(c, static_cast<int>(wp)) ? static_cast<LRESULT>(c.items.size()) : CB_ERR;
      });
    case CB_RESETCONTENT:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec& w, ControlData& c) {
        c.items.clear();
        c.cursel = -1;
        // A drop-down list can only show one of its items, so its text goes with them. An editable
        // combo keeps what was typed.
        if (IsDropList(w)) w.text.clear();
        return 0;
      });
    case CB_GETCOUNT:
      return WithCtl(hwnd, CB_ERR, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.items.size()); });
    case CB_GETCURSEL:
      return WithCtl(hwnd, CB_ERR, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.cursel); });
    case CB_SETCURSEL:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec& w, ControlData& c) -> LRESULT {
        int i = static_cast<int>(static_cast<intptr_t>(wp));
        if (i < 0 || i >= static_cast<int>(c.items.size())) {
          // An index of -1 is the way to clear the selection, yet it returns CB_ERR like any other
          // index out of range. Senders that clear on purpose should not treat that result as a
          // failure.
          c.cursel = -1;
          w.text.clear();
          return CB_ERR;
        }
        c.cursel = i;
        // The window text mirrors the chosen item, so reading the combo's text gives the
        // selection. No CBN_SELCHANGE is sent from here; UiUserSelect adds it.
        w.text = c.items[static_cast<size_t>(i)].text;
        return i;
      });
    case CB_GETLBTEXT:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        int i = static_cast<int>(static_cast<intptr_t>(wp));
        if (i < 0 || i >= static_cast<int>(c.items.size())) return CB_ERR;
        return CopyOut(lp, c.items[static_cast<size_t>(i)].text);
      });
    case CB_GETLBTEXTLEN:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        int i = static_cast<int>(static_cast<intptr_t>(wp));
        if (i < 0 || i >= static_cast<int>(c.items.size())) return CB_ERR;
        return static_cast<LRESULT>(c.items[static_cast<size_t>(i)].text.size());
      });
    case CB_FINDSTRINGEXACT:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec&, ControlData& c) {
        return FindExact(c, static_cast<int>(static_cast<intptr_t>(wp)), TextArg(lp), false);
      });
    case CB_SELECTSTRING:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec& w, ControlData& c) -> LRESULT {
        // Matches by prefix, unlike CB_FINDSTRINGEXACT: "gre" selects "Green". When nothing
        // matches, the old selection and text stay.
        int i = FindExact(c, static_cast<int>(static_cast<intptr_t>(wp)), TextArg(lp), true);
        if (i < 0) return CB_ERR;
        c.cursel = i;
        w.text = c.items[static_cast<size_t>(i)].text;
        return i;
      });
    case CB_SETITEMDATA:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        // wParam is unsigned, so an index of -1 turns into a huge value and this one test rejects
        // it too.
        if (wp >= c.items.size()) return CB_ERR;
        c.items[wp].data = lp;
        return 0;
      });
    case CB_GETITEMDATA:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (wp >= c.items.size()) return CB_ERR;
        return c.items[wp].data;
      });
    case CB_SHOWDROPDOWN:
      // No list is opened, which is why CB_GETDROPPEDSTATE below answers FALSE at all times.
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return FALSE;
    case WM_SETTEXT:
      return WithCtl(hwnd, CB_ERR, [&](WindowRec& w, ControlData& c) -> LRESULT {
        const char* t = TextArg(lp);
        // The two kinds of combo use this match differently. With an item "Red", setting "red" on
        // a drop-down list selects it and shows "Red", while an editable combo keeps "red" and has
        // no selection, because there the case must match as well.
        int i = FindExact(c, -1, t, false);
        if (IsDropList(w)) {
          // Text that is not in the list is refused, and the current selection stays.
          if (i < 0) return CB_ERR;
          c.cursel = i;
          w.text = c.items[static_cast<size_t>(i)].text;
          return TRUE;
        }
        w.text = t;
        c.cursel = (i >= 0 && c.items[static_cast<size_t>(i)].text == t) ? i : -1;
        return TRUE;
      });
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

// Either style makes the list box multi-selection. Then the state of each item holds the selection
// and cursel is not used; otherwise cursel and the state of one item are kept together.
bool MultiSel(const WindowRec& w) { return (w.style & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) != 0; }

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case LB_ADDSTRING:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) { return InsertItem(c, -1, TextArg(lp)); });
    case LB_INSERTSTRING:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) {
        return InsertItem(c, static_cast<int>(static_cast<intptr_t>(wp)), TextArg(lp));
      });
    case LB_DELETESTRING:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) {
        return DeleteItem(c, static_cast<int>(wp)) ? static_cast<LRESULT>(c.items.size()) : LB_ERR;
      });
    case LB_RESETCONTENT:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        c.items.clear();
        c.cursel = -1;
        c.caret = 0;
        return 0;
      });
    case LB_SETCURSEL:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec& w, ControlData& c) -> LRESULT {
        int i = static_cast<int>(static_cast<intptr_t>(wp));
        if (MultiSel(w)) return LB_ERR;
        // The old selection is cleared before the range check, so an index out of range also
        // leaves nothing selected.
        for (auto& it : c.items) it.state = 0;
        if (i < 0 || i >= static_cast<int>(c.items.size())) {
          c.cursel = -1;
          // A negative index is a successful request to clear and returns 0, unlike CB_SETCURSEL;
          // only an index past the end is an error.
          return i < 0 ? 0 : LB_ERR;
        }
        c.cursel = c.caret = i;
        c.items[static_cast<size_t>(i)].state = 1;
        return i;
      });
    case LB_GETCURSEL:
      return WithCtl(hwnd, LB_ERR, [](WindowRec& w, ControlData& c) -> LRESULT {
        // With multiple selection this reports the caret item, which need not be selected.
        // LB_GETSEL or LB_GETSELITEMS tell what is.
        if (MultiSel(w)) return c.items.empty() ? LB_ERR : c.caret;
        return c.cursel;
      });
    case LB_GETSEL:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (wp >= c.items.size()) return LB_ERR;
        return c.items[wp].state ? 1 : 0;
      });
    case LB_SETSEL:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec& w, ControlData& c) -> LRESULT {
        // Here lParam carries the index and wParam the on or off flag, the reverse of most index
        // messages.
        int i = static_cast<int>(lp);
        if (!MultiSel(w)) return LB_ERR;
        // Index -1 selects or clears every item at once and leaves the caret where it was; a
        // single item takes the caret with it.
        if (i == -1) {
          for (auto& it : c.items) it.state = wp ? 1 : 0;
          return 0;
        }
        if (i < 0 || i >= static_cast<int>(c.items.size())) return LB_ERR;
        c.items[static_cast<size_t>(i)].state = wp ? 1 : 0;
        c.caret = i;
        return 0;
      });
    case LB_GETCOUNT:
      return WithCtl(hwnd, LB_ERR, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.items.size()); });
    case LB_GETTEXT:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (wp >= c.items.size()) return LB_ERR;
        return CopyOut(lp, c.items[wp].text);
      });
    case LB_GETTEXTLEN:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (wp >= c.items.size()) return LB_ERR;
        return static_cast<LRESULT>(c.items[wp].text.size());
      });
    case LB_GETCARETINDEX:
      return WithCtl(hwnd, LB_ERR, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.caret); });
    case LB_SETCARETINDEX:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (wp >= c.items.size()) return LB_ERR;
        c.caret = static_cast<int>(wp);
        return 0;
      });
    case LB_GETSELCOUNT:
      return WithCtl(hwnd, LB_ERR, [](WindowRec& w, ControlData& c) -> LRESULT {
        if (!MultiSel(w)) return LB_ERR;
        // Counts the item states afresh on each call, so no separate total has to be kept when
        // items come and go.
        return std::count_if(c.items.begin(), c.items.end(), [](const ControlItem& i) { return i.state != 0; });
      });
    case LB_GETSELITEMS:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec& w, ControlData& c) -> LRESULT {
        if (!MultiSel(w) || !lp) return LB_ERR;
        int* out = reinterpret_cast<int*>(lp);
        int n = 0;
        // wParam is the number of ints the buffer can hold. With items 1, 3 and 4 selected and
        // room for 2, it writes 1 and 3 and returns 2. LB_GETSELCOUNT gives the size needed.
        for (size_t i = 0; i < c.items.size() && n < static_cast<int>(wp); ++i)
          if (c.items[i].state) out[n++] = static_cast<int>(i);
        return n;
      });
    case LB_SETITEMDATA:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (wp >= c.items.size()) return LB_ERR;
        c.items[wp].data = lp;
        return 0;
      });
    case LB_GETITEMDATA:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (wp >= c.items.size()) return LB_ERR;
        return c.items[wp].data;
      });
    case LB_FINDSTRINGEXACT:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) {
        return FindExact(c, static_cast<int>(static_cast<intptr_t>(wp)), TextArg(lp), false);
      });
    case LB_SETTOPINDEX:
      return WithCtl(hwnd, LB_ERR, [&](WindowRec&, ControlData& c) {
        c.topIndex = static_cast<int>(wp);
        return 0;
      });
    case LB_GETTOPINDEX:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.topIndex); });
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case STM_SETIMAGE:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        // Works as BM_SETIMAGE does: the previous handle is returned and not released here.
        LRESULT old = static_cast<LRESULT>(c.image);
        c.image = static_cast<HGDIOBJ>(lp);
        c.imageType = static_cast<UINT>(wp);
        return old;
      });
    case STM_GETIMAGE:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.image); });
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

LRESULT TrackbarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case TBM_GETPOS:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.pos); });
    case TBM_SETPOS:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        // std::clamp needs its upper bound to be no lower than the lower one, and std::max ensures
        // that even if the range is reversed. With range 0 to 100, 150 becomes 100; with minimum
        // 10 and maximum 5, any position becomes 10.
        c.pos = std::clamp(static_cast<int>(lp), c.rangeMin, std::max(c.rangeMin, c.rangeMax));
        return 0;
      });
    case TBM_SETRANGE:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        // Each half is read as a signed 16-bit number, so a range such as -50 to 50 works. Wider
        // limits need the separate minimum and maximum messages.
        c.rangeMin = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lp)));
        c.rangeMax = static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lp)));
        c.pos = std::clamp(c.pos, c.rangeMin, std::max(c.rangeMin, c.rangeMax));
        return 0;
      });
    case TBM_SETRANGEMIN:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        // Unlike TBM_SETRANGE, the single-limit messages leave pos alone, so the passing state
        // between setting one limit and the other does not move the thumb. The next TBM_SETPOS or
        // TBM_SETRANGE brings pos into range.
        c.rangeMin = static_cast<int>(lp);
        return 0;
      });
    case TBM_SETRANGEMAX:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        c.rangeMax = static_cast<int>(lp);
        return 0;
      });
    case TBM_GETRANGEMIN:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.rangeMin); });
    case TBM_GETRANGEMAX:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.rangeMax); });
    case TBM_SETPAGESIZE:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        LRESULT old = c.pageSize;
        c.pageSize = static_cast<int>(lp);
        return old;
      });
    case TBM_GETPAGESIZE:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.pageSize); });
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

LRESULT ProgressProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case PBM_SETRANGE:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        LRESULT old = static_cast<LRESULT>(MAKELONG(static_cast<unsigned>(c.rangeMin), static_cast<unsigned>(c.rangeMax)));
        // Here the halves are unsigned, 0 to 65535, unlike those of a track bar. Negative or
        // larger limits need PBM_SETRANGE32, which returns 0 instead of the old range.
        c.rangeMin = LOWORD(static_cast<uintptr_t>(lp));
        c.rangeMax = HIWORD(static_cast<uintptr_t>(lp));
        return old;
      });
    case PBM_SETRANGE32:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        c.rangeMin = static_cast<int>(wp);
        c.rangeMax = static_cast<int>(lp);
        return 0;
      });
    case PBM_GETRANGE:
      // A nonzero wParam asks for the minimum, zero for the maximum.
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) { return static_cast<LRESULT>(wp ? c.rangeMin : c.rangeMax); });
    case PBM_SETPOS:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        LRESULT old = c.pos;
        c.pos = std::clamp(static_cast<int>(wp), c.rangeMin, std::max(c.rangeMin, c.rangeMax));
        return old;
      });
    case PBM_GETPOS:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.pos); });
    case PBM_DELTAPOS:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        LRESULT old = c.pos;
        // The delta may be negative. The bar stops at either end of the range, whereas PBM_STEPIT
        // starts over.
        c.pos = std::clamp(c.pos + static_cast<int>(wp), c.rangeMin, std::max(c.rangeMin, c.rangeMax));
        return old;
      });
    case PBM_SETSTEP:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        LRESULT old = c.pageSize;
        // The step is kept in pageSize, where PBM_STEPIT picks it up.
        c.pageSize = static_cast<int>(wp);
        return old;
      });
    case PBM_STEPIT:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        LRESULT old = c.pos;
        c.pos += c.pageSize;
        // A step past the maximum restarts at the minimum and drops the excess: with range 0 to
        // 100 and step 10, 95 goes to 0, while 90 goes to 100 and stays there until the next step.
        if (c.pos > c.rangeMax) c.pos = c.rangeMin;
        return old;
      });
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

// The same test as MultiSel for callers that hold only a window handle; it reads the style through
// GetWindowLong.
bool MultiSelOf(HWND h) { return (GetWindowLong(h, GWL_STYLE) & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) != 0; }

}  // namespace

namespace ui_internal {

// True for messages that only read a control. Messages that select, such as CB_SELECTSTRING, are
// left out although they also return an index. A new getter has to be added to the list, or it
// will be taken for a change.
bool IsControlQuery(UINT msg) {
  static const UINT kQueries[] = {
      BM_GETCHECK, BM_GETIMAGE, EM_GETSEL, EM_GETLIMITTEXT, EM_CHARFROMPOS, EM_GETLINECOUNT, CB_GETCOUNT,
      CB_GETCURSEL, CB_GETLBTEXT, CB_GETLBTEXTLEN, CB_FINDSTRINGEXACT, CB_GETITEMDATA, CB_GETDROPPEDSTATE,
      LB_GETCURSEL, LB_GETSEL, LB_GETCOUNT, LB_GETTEXT, LB_GETTEXTLEN, LB_GETCARETINDEX, LB_GETSELCOUNT,
      LB_GETSELITEMS, LB_GETITEMDATA, LB_FINDSTRINGEXACT, LB_GETTOPINDEX, STM_GETIMAGE, TBM_GETPOS,
      TBM_GETRANGEMIN, TBM_GETRANGEMAX, TBM_GETPAGESIZE, PBM_GETRANGE, PBM_GETPOS, SB_GETPARTS, SB_GETTEXT,
      SB_GETTEXTLENGTH, TCM_GETITEMCOUNT, TCM_GETCURSEL, TCM_GETITEM, TCM_ADJUSTRECT, TVM_GETITEM, TVM_GETCOUNT,
      TVM_GETNEXTITEM, LVM_GETCOLUMNWIDTH, LVM_GETCOLUMNCOUNT, LVM_GETITEM, LVM_GETITEMTEXT, LVM_GETITEMCOUNT,
      LVM_GETITEMSTATE, LVM_GETNEXTITEM, LVM_GETSELECTEDCOUNT, LVM_GETEXTENDEDLISTVIEWSTYLE, TTM_GETTOOLCOUNT,
      TTM_GETDELAYTIME, TTM_GETTEXT,
  };
  return std::find(std::begin(kQueries), std::end(kQueries), msg) != std::end(kQueries);
}

void RegisterBuiltinClasses() {
  static std::once_flag once;
  // Later calls do nothing, and a call from another thread meanwhile waits until the registration
  // is complete. The lock is taken once for the whole list because each registration expects it
  // held.
  std::call_once(once, [] {
    std::lock_guard<std::mutex> g(Lock());
    RegisterBuiltinClassLocked(WC_BUTTON, ButtonProc);
    RegisterBuiltinClassLocked(WC_EDIT, EditProc);
    // A second name for the same edit behaviour. UiUserType compares class names, so it has to
    // accept both.
    RegisterBuiltinClassLocked("TextBox", EditProc);
    RegisterBuiltinClassLocked(WC_COMBOBOX, ComboProc);
    RegisterBuiltinClassLocked(WC_LISTBOX, ListBoxProc);
    RegisterBuiltinClassLocked(WC_STATIC, StaticProc);
    RegisterBuiltinClassLocked(TRACKBAR_CLASS, TrackbarProc);
    RegisterBuiltinClassLocked(PROGRESS_CLASS, ProgressProc);
    RegisterBuiltinClassLocked(STATUSCLASSNAME, StatusBarProc);
    RegisterBuiltinClassLocked(WC_TABCONTROL, TabProc);
    RegisterBuiltinClassLocked(WC_TREEVIEW, TreeViewProc);
    RegisterBuiltinClassLocked(WC_LISTVIEW, ListViewProc);
    RegisterBuiltinClassLocked(TOOLTIPS_CLASS, ToolTipProc);
    RegisterBuiltinClassLocked(DIALOG_CLASS, DialogWindowProc);
  });
}

}  // namespace ui_internal

// The parent hears of the click before this returns, since the messages are sent rather than
// posted.
bool UiUserClick(HWND control) {
  if (!IsWindow(control) || !IsWindowEnabled(control)) return false;
  std::string cls = GetClassNameString(control);
  if (EqualsNoCase(cls.c_str(), WC_BUTTON)) {
    SendMessage(control, BM_CLICK, 0, 0);
    return true;
  }
  if (EqualsNoCase(cls.c_str(), WC_STATIC)) {
    // A static without SS_NOTIFY does not report clicks, so the click counts as not taken.
    if (!(GetWindowLong(control, GWL_STYLE) & SS_NOTIFY)) return false;
    NotifyParentCommand(control, STN_CLICKED);
    return true;
  }
  // Other classes get a left press and release at position 0, 0, and their own procedure decides
  // what that means.
  SendMessage(control, WM_LBUTTONDOWN, 0, 0);
  SendMessage(control, WM_LBUTTONUP, 0, 0);
  return true;
}

// Replaces the whole text instead of adding to it.
bool UiUserType(HWND control, const std::string& text) {
  if (!IsWindow(control) || !IsWindowEnabled(control)) return false;
  std::string cls = GetClassNameString(control);
  if (EqualsNoCase(cls.c_str(), WC_EDIT) || EqualsNoCase(cls.c_str(), "TextBox")) {
    if (GetWindowLong(control, GWL_STYLE) & ES_READONLY) return false;
    // EditProc sends EN_CHANGE itself on WM_SETTEXT, so a notification here would reach the parent
    // twice.
    SetWindowText(control, text.c_str());
    return true;
  }
  if (EqualsNoCase(cls.c_str(), WC_COMBOBOX)) {
    if ((GetWindowLong(control, GWL_STYLE) & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST) return false;
    SetWindowText(control, text.c_str());
    // ComboProc changes its text silently, so both edit notifications are sent here, after the new
    // text is in place for the parent to read.
    NotifyParentCommand(control, CBN_EDITUPDATE);
    NotifyParentCommand(control, CBN_EDITCHANGE);
    return true;
  }
  return false;
}

bool UiUserSelect(HWND control, int index) {
  if (!IsWindow(control) || !IsWindowEnabled(control)) return false;
  std::string cls = GetClassNameString(control);
  if (EqualsNoCase(cls.c_str(), WC_COMBOBOX)) {
    // Since CB_SETCURSEL answers CB_ERR for -1, clearing a combo this way returns false and sends
    // no notification. A single-selection list box accepts -1 and does notify.
    if (SendMessage(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR) return false;
    NotifyParentCommand(control, CBN_SELCHANGE);
    return true;
  }
  if (EqualsNoCase(cls.c_str(), WC_LISTBOX)) {
    if (MultiSelOf(control)) {
      // A plain click replaces the selection, so all items are cleared before the one at index is
      // selected.
      SendMessage(control, LB_SETSEL, FALSE, -1);
      if (SendMessage(control, LB_SETSEL, TRUE, index) == LB_ERR) return false;
    } else if (SendMessage(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0) == LB_ERR) {
      return false;
    }
    NotifyParentCommand(control, LBN_SELCHANGE);
    return true;
  }
  if (EqualsNoCase(cls.c_str(), WC_TABCONTROL)) return UiUserSelectTab(control, index);
  // A list view row is clicked in column 0.
  if (EqualsNoCase(cls.c_str(), WC_LISTVIEW)) return UiUserClickRow(control, index, 0);
  return false;
}

bool UiUserTrack(HWND trackbar, int position) {
  if (!IsWindow(trackbar) || !IsWindowEnabled(trackbar)) return false;
  if (!EqualsNoCase(GetClassNameString(trackbar).c_str(), TRACKBAR_CLASS)) return false;
  SendMessage(trackbar, TBM_SETPOS, TRUE, position);
  // Reads the position back because TBM_SETPOS clamps it: asking for 150 on a range of 0 to 100
  // tells the parent 100.
  int pos = static_cast<int>(SendMessage(trackbar, TBM_GETPOS, 0, 0));
  HWND parent = GetParent(trackbar);
  // The track bar's direction decides which scroll message the parent gets; its handle in lParam
  // tells the parent which control moved.
  UINT msg = (GetWindowLong(trackbar, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  SendMessage(parent, msg, MAKEWPARAM(TB_THUMBTRACK, static_cast<unsigned>(pos)), static_cast<LPARAM>(trackbar));
  // The closing message carries position 0, so a handler that needs the final value must ask with
  // TBM_GETPOS.
  SendMessage(parent, msg, MAKEWPARAM(TB_ENDTRACK, 0), static_cast<LPARAM>(trackbar));
  return true;
}

// Returns as soon as both messages are posted, so the effect shows only after the message loop has
// run. Unlike the calls above it does not check whether the window is enabled.
bool UiUserKey(HWND hwnd, int virtualKey) {
  if (!IsWindow(hwnd)) return false;
  PostMessage(hwnd, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 0);
  PostMessage(hwnd, WM_KEYUP, static_cast<WPARAM>(virtualKey), 0);
  return true;
}
