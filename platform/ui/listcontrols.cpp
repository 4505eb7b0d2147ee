/*
 * Window procedures for five in-memory controls (status bar, tabs, tree, list view, tooltips),
 * plus helpers that act as the user on them. Each procedure switches on the message, casts lParam
 * to the matching struct and runs a lambda through WithCtl, which supplies the window's
 * ControlData; tab pages and list rows both sit in its items vector. Messages that change tabs or
 * rows notify nobody, so the UiUser helpers send the message first and then tell the parent
 * through NotifyParent. Tree selection differs: TVM_SELECTITEM itself notifies the parent once the
 * lambda has finished. Unhandled messages go to DefWindowProc.
 */
#include "platform/ui/listcontrols.h"

#include "platform/text.h"
#include "platform/ui/message.h"
#include "platform/ui/window.h"
#include "platform/ui/windowrec.h"

#include <algorithm>
#include <cstring>

using namespace ui_internal;

namespace {


// With a null buffer or a size of zero or less nothing is written and the full text length comes
// back, so a caller can measure first. Otherwise the result is whatever CopyBounded returns.
LRESULT CopyBoundedOut(char* buf, int size, const std::string& text) {
  if (!buf || size <= 0) return static_cast<LRESULT>(text.size());
  return static_cast<LRESULT>(CopyBounded(buf, text.c_str(), static_cast<size_t>(size)));
}

// Shared by tabs and list rows, which both index items. The sign test comes first, and an empty
// control rejects every index.
bool ValidRow(const ControlData& c, int row) { return row >= 0 && row < static_cast<int>(c.items.size()); }

// Column 0 is the row's own text and column n sits in sub[n - 1], so column 2 reads sub[1]. Rows
// hold sub texts just as far as SetCell has grown them, so a cell beyond that reads as empty.
std::string CellText(const ControlItem& it, int column) {
  if (column <= 0) return it.text;
  size_t k = static_cast<size_t>(column - 1);
  return k < it.sub.size() ? it.sub[k] : std::string();
}

// Null text clears the cell here, whereas tab and tree items keep their text when given a null
// pointer.
void SetCell(ControlItem& it, int column, const char* text) {
  if (column <= 0) {
    it.text = text ? text : "";
    return;
  }
  size_t k = static_cast<size_t>(column - 1);
  // Grows to fit the cell: column 3 on a fresh row gives k = 2 and a size of 3, with sub[0] and
  // sub[1] left empty. It never shrinks, so cells further right survive.
  if (it.sub.size() <= k) it.sub.resize(k + 1);
  it.sub[k] = text ? text : "";
}

// Linear search by handle. The index is good just until the next insert or erase in the vector, so
// look it up again after either.
int IndexOfTree(const ControlData& c, HTREEITEM h) {
  for (size_t i = 0; i < c.tree.size(); ++i)
    if (c.tree[i].handle == h) return static_cast<int>(i);
  return -1;
}

// Removes a node and its whole subtree, depth first. Nodes refer to their parent by handle, so
// erasing the node alone would leave children pointing at nothing.
void DeleteTreeItemLocked(ControlData& c, HTREEITEM h) {
  // Child handles are gathered before the recursion because each nested call erases from c.tree,
  // which would invalidate a running loop over it.
  std::vector<HTREEITEM> kids;
  for (auto& t : c.tree)
    if (t.parent == h) kids.push_back(t.handle);
  for (HTREEITEM k : kids) DeleteTreeItemLocked(c, k);
  // Looked up after the children are gone, since their removal may have shifted this node.
  int i = IndexOfTree(c, h);
  if (i >= 0) c.tree.erase(c.tree.begin() + i);
  // A deleted selection becomes 0, meaning none. Each recursion level checks its own handle, so a
  // selected descendant is covered too; the parent window gets no notification.
  if (c.treeSel == h) c.treeSel = 0;
}

// One counter serves all trees, so two trees do not share a handle and a deleted handle is not
// given out again while the counter keeps rising. Starting above 0 keeps 0 free to mean "no item".
HTREEITEM g_nextTreeItem = 0x100;

}  // namespace

namespace ui_internal {

// parts, partTexts and partStyles run in parallel, one entry per part; code that changes the
// length of one must resize all three.
LRESULT StatusBarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case SB_SETPARTS:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        int n = static_cast<int>(wp);
        // The count and pointer are checked before the caller's array is read. The text messages
        // carry the part number in one byte, so more than 256 parts could not be addressed.
        if (n <= 0 || n > 256 || !lp) return FALSE;
        const int* edges = reinterpret_cast<const int*>(lp);
        c.parts.assign(edges, edges + n);
        // Resizing keeps the texts and styles of the parts that remain; added parts start empty.
        c.partTexts.resize(static_cast<size_t>(n));
        c.partStyles.resize(static_cast<size_t>(n));
        return TRUE;
      });
    case SB_GETPARTS:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        int* out = reinterpret_cast<int*>(lp);
        // Copies at most wp edges but returns the full part count, so a null lParam asks for the
        // count alone.
        if (out)
          for (size_t i = 0; i < c.parts.size() && i < wp; ++i) out[i] = c.parts[i];
        return static_cast<LRESULT>(c.parts.size());
      });
    case SB_SETTEXT:
      return WithCtl(hwnd, FALSE, [&](WindowRec& w, ControlData& c) -> LRESULT {
        size_t part = wp & 0xFF;
        // Part 0xFF means the window's own text, not a part; the style bits are ignored for it.
        if (part == 0xFF) {
          w.text = lp ? reinterpret_cast<const char*>(lp) : "";
          return TRUE;
        }
        // A bar that was never divided gets a single part on its first text, with -1 as its edge
        // (reaching to the right border). Any other part number on such a bar fails the range
        // check below.
        if (c.parts.empty() && part == 0) c.parts.push_back(-1), c.partTexts.resize(1), c.partStyles.resize(1);
        if (part >= c.partTexts.size()) return FALSE;
        c.partTexts[part] = lp ? reinterpret_cast<const char*>(lp) : "";
        // The style stays in bits 8 to 15, unshifted: wParam 0x0201 sets part 1 with style 0x200,
        // which is SBT_POPOUT.
        c.partStyles[part] = static_cast<UINT>(wp & 0xFF00);
        return TRUE;
      });
    case SB_GETTEXT:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) -> LRESULT {
        size_t part = wp & 0xFF;
        if (part >= c.partTexts.size()) return 0;
        const std::string& t = c.partTexts[part];
        if (lp) memcpy(reinterpret_cast<char*>(lp), t.c_str(), t.size() + 1);
        // Length in the low word, style in the high word: five characters with SBT_POPOUT give
        // 0x02000005. Callers have to mask off the high word to get the length.
        return static_cast<LRESULT>(MAKELONG(static_cast<unsigned>(t.size()), c.partStyles[part]));
      });
    case SB_GETTEXTLENGTH:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) -> LRESULT {
        size_t part = wp & 0xFF;
        if (part >= c.partTexts.size()) return 0;
        return static_cast<LRESULT>(MAKELONG(static_cast<unsigned>(c.partTexts[part].size()), c.partStyles[part]));
      });
    case SB_SIMPLE:
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

// cursel is -1 or an index into items, so inserts and deletes have to move it along with the tab
// it refers to.
LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case TCM_GETITEMCOUNT:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.items.size()); });
    case TCM_INSERTITEM:
      return WithCtl(hwnd, -1, [&](WindowRec&, ControlData& c) -> LRESULT {
        const TCITEM* it = reinterpret_cast<const TCITEM*>(lp);
        if (!it) return -1;
        ControlItem item;
        if ((it->mask & TCIF_TEXT) && it->pszText) item.text = it->pszText;
        if (it->mask & TCIF_PARAM) item.data = it->lParam;
        if (it->mask & TCIF_IMAGE) item.image = it->iImage;
        // Out-of-range positions are pulled in: a negative index inserts at the front, one past
        // the end appends. The index actually used is returned.
        int i = std::clamp(static_cast<int>(wp), 0, static_cast<int>(c.items.size()));
        c.items.insert(c.items.begin() + i, item);
        // With nothing selected, the tab at index 0 becomes current. Otherwise the selection
        // sticks to its tab: with cursel 2, an insert at 1 makes it 3.
        if (c.cursel < 0) c.cursel = 0;
        else if (c.cursel >= i && c.items.size() > 1) ++c.cursel;
        return i;
      });
    case TCM_DELETEITEM:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        int i = static_cast<int>(wp);
        if (!ValidRow(c, i)) return FALSE;
        c.items.erase(c.items.begin() + i);
        // Removing the current tab leaves no selection until TCM_SETCURSEL or the next insert.
        // Removing an earlier one shifts it: cursel 3 becomes 2 when tab 1 goes.
        if (c.cursel == i) c.cursel = -1;
        else if (c.cursel > i) --c.cursel;
        return TRUE;
      });
    case TCM_DELETEALLITEMS:
      return WithCtl(hwnd, FALSE, [](WindowRec&, ControlData& c) {
        c.items.clear();
        c.cursel = -1;
        return TRUE;
      });
    case TCM_GETCURSEL:
      return WithCtl(hwnd, -1, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.cursel); });
    case TCM_SETCURSEL:
      return WithCtl(hwnd, -1, [&](WindowRec&, ControlData& c) -> LRESULT {
        int i = static_cast<int>(wp);
        if (!ValidRow(c, i)) return -1;
        // The previous index is the result, so -1 can mean either that nothing was selected before
        // or that the new index was rejected.
        int old = c.cursel;
        c.cursel = i;
        return old;
      });
    case TCM_GETITEM:
    case TCM_SETITEM:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        TCITEM* it = reinterpret_cast<TCITEM*>(lp);
        int i = static_cast<int>(wp);
        if (!it || !ValidRow(c, i)) return FALSE;
        ControlItem& item = c.items[static_cast<size_t>(i)];
        if (msg == TCM_GETITEM) {
          if (it->mask & TCIF_TEXT) CopyBoundedOut(it->pszText, it->cchTextMax, item.text);
          if (it->mask & TCIF_PARAM) it->lParam = item.data;
          if (it->mask & TCIF_IMAGE) it->iImage = item.image;
        } else {
          // A null pointer leaves the text alone even when TCIF_TEXT is set; pass an empty string
          // to clear it.
          if ((it->mask & TCIF_TEXT) && it->pszText) item.text = it->pszText;
          if (it->mask & TCIF_PARAM) item.data = it->lParam;
          if (it->mask & TCIF_IMAGE) item.image = it->iImage;
        }
        return TRUE;
      });
    case TCM_ADJUSTRECT: {
      RECT* r = reinterpret_cast<RECT*>(lp);
      if (!r) return 0;
      // The tabs take 24 pixels at the top, the frame 2 on each side.
      if (wp) {
        // Nonzero wParam turns a page area into the tab control rectangle around it, and zero does
        // the reverse. Top moves by 26, the 24 of the tabs plus 2 of frame: a control of
        // 0,0,100,100 (left, top, right, bottom) has the page area 2,26,98,98.
        r->left -= 2, r->right += 2, r->top -= 26, r->bottom += 2;
      } else {
        r->left += 2, r->right -= 2, r->top += 26, r->bottom -= 2;
      }
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

// The tree is one flat vector whose nodes name their parent by handle. The order of siblings is
// their relative order in that vector; nodes of other branches may lie between them.
LRESULT TreeViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case TVM_INSERTITEM:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) -> LRESULT {
        const TVINSERTSTRUCT* is = reinterpret_cast<const TVINSERTSTRUCT*>(lp);
        if (!is) return 0;
        TreeItem t;
        t.handle = g_nextTreeItem++;
        // Top-level nodes are stored with parent 0, whether the caller passed TVI_ROOT or 0, so
        // the lookups below need to test for just one value.
        t.parent = (is->hParent == TVI_ROOT) ? 0 : is->hParent;
        // A parent has to be in the tree before its children; otherwise nothing is inserted and 0
        // comes back.
        if (t.parent && IndexOfTree(c, t.parent) < 0) return 0;
        if ((is->item.mask & TVIF_TEXT) && is->item.pszText) t.text = is->item.pszText;
        if (is->item.mask & TVIF_PARAM) t.data = is->item.lParam;
        if (is->hInsertAfter == TVI_FIRST) {
          // Goes in front of the first sibling. Without siblings find_if returns end(), and the
          // insert appends.
          auto pos = std::find_if(c.tree.begin(), c.tree.end(), [&](const TreeItem& x) { return x.parent == t.parent; });
          c.tree.insert(pos, t);
        } else {
          // TVI_LAST and a handle that is not found both give -1 and append. After a known node
          // the new one goes directly behind it, even ahead of that node's children, which is
          // harmless because sibling lookups filter by parent.
          int after = is->hInsertAfter == TVI_LAST ? -1 : IndexOfTree(c, is->hInsertAfter);
          if (after >= 0) c.tree.insert(c.tree.begin() + after + 1, t);
          else c.tree.push_back(t);
        }
        return static_cast<LRESULT>(t.handle);
      });
    case TVM_DELETEITEM:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        HTREEITEM h = static_cast<HTREEITEM>(lp);
        // Handle 0 empties the whole tree just as TVI_ROOT does, so a caller must not pass 0
        // expecting nothing to happen.
        if (h == TVI_ROOT || h == 0) {
          c.tree.clear();
          c.treeSel = 0;
          return TRUE;
        }
        if (IndexOfTree(c, h) < 0) return FALSE;
        DeleteTreeItemLocked(c, h);
        return TRUE;
      });
    case TVM_GETITEM:
    case TVM_SETITEM:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        TVITEM* it = reinterpret_cast<TVITEM*>(lp);
        if (!it) return FALSE;
        // The item is found by hItem alone, whatever the mask says. The mask then picks text and
        // lParam; other fields of the struct stay untouched.
        int i = IndexOfTree(c, it->hItem);
        if (i < 0) return FALSE;
        TreeItem& t = c.tree[static_cast<size_t>(i)];
        if (msg == TVM_GETITEM) {
          if (it->mask & TVIF_TEXT) CopyBoundedOut(it->pszText, it->cchTextMax, t.text);
          if (it->mask & TVIF_PARAM) it->lParam = t.data;
        } else {
          if ((it->mask & TVIF_TEXT) && it->pszText) t.text = it->pszText;
          if (it->mask & TVIF_PARAM) t.data = it->lParam;
        }
        return TRUE;
      });
    case TVM_GETCOUNT:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.tree.size()); });
    case TVM_GETNEXTITEM:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) -> LRESULT {
        HTREEITEM h = static_cast<HTREEITEM>(lp);
        switch (static_cast<UINT>(wp)) {
          case TVGN_ROOT:
            for (auto& t : c.tree)
              if (!t.parent) return static_cast<LRESULT>(t.handle);
            return 0;
          case TVGN_CARET:
            return static_cast<LRESULT>(c.treeSel);
          case TVGN_PARENT: {
            int i = IndexOfTree(c, h);
            return i < 0 ? 0 : static_cast<LRESULT>(c.tree[static_cast<size_t>(i)].parent);
          }
          // Because top-level nodes have parent 0, asking for the child of 0 yields the first of
          // them.
          case TVGN_CHILD:
            for (auto& t : c.tree)
              if (t.parent == h) return static_cast<LRESULT>(t.handle);
            return 0;
          case TVGN_NEXT: {
            int i = IndexOfTree(c, h);
            if (i < 0) return 0;
            // Scans forward from the node for the next one with the same parent, stepping over
            // nodes of other branches. 0 marks the last sibling.
            for (size_t k = static_cast<size_t>(i) + 1; k < c.tree.size(); ++k)
              if (c.tree[k].parent == c.tree[static_cast<size_t>(i)].parent) return static_cast<LRESULT>(c.tree[k].handle);
            return 0;
          }
          default:
            return 0;
        }
      });
    // The lambda fills nm and sets changed; the parent is told after WithCtl returns. That way its
    // handler, which may send messages back to this tree, does not run while the lambda holds
    // references into the control's data.
    case TVM_SELECTITEM: {
      NMTREEVIEW nm;
      bool changed = false;
      WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        HTREEITEM h = static_cast<HTREEITEM>(lp);
        // Handle 0 passes this test and clears the selection; nm.itemNew.lParam then keeps its
        // default of 0.
        if (h && IndexOfTree(c, h) < 0) return FALSE;
        if (c.treeSel == h) return TRUE;
        nm.itemOld.hItem = c.treeSel;
        nm.itemNew.hItem = h;
        int i = IndexOfTree(c, h);
        if (i >= 0) nm.itemNew.lParam = c.tree[static_cast<size_t>(i)].data;
        c.treeSel = h;
        changed = true;
        return TRUE;
      });
      if (!changed) return IsWindow(hwnd);
      // MAKEWPARAM(TVGN_CARET, TVC_BYMOUSE) is 0x00010009, so the shift yields 1, TVC_BYMOUSE. The
      // low word is not looked at in this case.
      nm.action = static_cast<UINT>(wp >> 16);  // the layer's own: the cause travels in the high word
      NotifyParent(hwnd, TVN_SELCHANGED, &nm.hdr);
      return TRUE;
    }
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

// Selection and focus are state bits inside each row, not indexes kept beside the rows, so they
// move with their row when others are inserted or deleted.
LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case LVM_INSERTCOLUMN:
      return WithCtl(hwnd, -1, [&](WindowRec&, ControlData& c) -> LRESULT {
        const LVCOLUMN* col = reinterpret_cast<const LVCOLUMN*>(lp);
        if (!col) return -1;
        int i = std::clamp(static_cast<int>(wp), 0, static_cast<int>(c.columns.size()));
        // Each column is a pair of title and width; whatever the mask leaves out becomes an empty
        // title or width 0.
        c.columns.insert(c.columns.begin() + i,
                         {(col->mask & LVCF_TEXT) && col->pszText ? col->pszText : "", (col->mask & LVCF_WIDTH) ? col->cx : 0});
        return i;
      });
    case LVM_DELETECOLUMN:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        // wParam is unsigned, so a negative index arrives as a huge number and this single
        // comparison rejects it.
        if (wp >= c.columns.size()) return FALSE;
        c.columns.erase(c.columns.begin() + static_cast<long>(wp));
        return TRUE;
      });
    case LVM_GETCOLUMNWIDTH:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) -> LRESULT {
        return wp < c.columns.size() ? c.columns[wp].second : 0;
      });
    case LVM_SETCOLUMNWIDTH:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (wp >= c.columns.size()) return FALSE;
        c.columns[wp].second = static_cast<int>(lp);
        return TRUE;
      });
    case LVM_GETCOLUMNCOUNT:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.columns.size()); });
    case LVM_INSERTITEM:
      return WithCtl(hwnd, -1, [&](WindowRec&, ControlData& c) -> LRESULT {
        const LVITEM* it = reinterpret_cast<const LVITEM*>(lp);
        // An insert creates a whole row, so a sub-item is refused. Further cells are filled
        // afterwards with LVM_SETITEM or LVM_SETITEMTEXT.
        if (!it || it->iSubItem != 0) return -1;
        ControlItem row;
        if ((it->mask & LVIF_TEXT) && it->pszText) row.text = it->pszText;
        if (it->mask & LVIF_PARAM) row.data = it->lParam;
        // State bits count just where stateMask has them set; with a mask of 0 the new row gets no
        // state at all.
        if (it->mask & LVIF_STATE) row.state = it->state & it->stateMask;
        if (it->mask & LVIF_IMAGE) row.image = it->iImage;
        int i = std::clamp(it->iItem, 0, static_cast<int>(c.items.size()));
        c.items.insert(c.items.begin() + i, row);
        return i;
      });
    case LVM_SETITEM:
    case LVM_GETITEM:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        LVITEM* it = reinterpret_cast<LVITEM*>(lp);
        if (!it || !ValidRow(c, it->iItem)) return FALSE;
        ControlItem& row = c.items[static_cast<size_t>(it->iItem)];
        if (msg == LVM_SETITEM) {
          if (it->mask & LVIF_TEXT) SetCell(row, it->iSubItem, it->pszText);
          if (it->mask & LVIF_PARAM) row.data = it->lParam;
          // Bits outside stateMask are kept: old state 3 with mask 1 and new state 0 becomes 2, so
          // focus goes and selection stays.
          if (it->mask & LVIF_STATE) row.state = (row.state & ~it->stateMask) | (it->state & it->stateMask);
          if (it->mask & LVIF_IMAGE) row.image = it->iImage;
        } else {
          if (it->mask & LVIF_TEXT) CopyBoundedOut(it->pszText, it->cchTextMax, CellText(row, it->iSubItem));
          if (it->mask & LVIF_PARAM) it->lParam = row.data;
          if (it->mask & LVIF_STATE) it->state = row.state & it->stateMask;
          if (it->mask & LVIF_IMAGE) it->iImage = row.image;
        }
        return TRUE;
      });
    case LVM_SETITEMTEXT:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        const LVITEM* it = reinterpret_cast<const LVITEM*>(lp);
        int row = static_cast<int>(wp);
        if (!it || !ValidRow(c, row)) return FALSE;
        // Column 0 can be written even when no columns exist, hence the minimum of 1. With three
        // columns, sub-items 1 and 2 pass and 3 is refused, so a stray index cannot grow the row.
        if (it->iSubItem < 0 || (it->iSubItem > 0 && it->iSubItem >= static_cast<int>(std::max<size_t>(c.columns.size(), 1))))
          return FALSE;
        SetCell(c.items[static_cast<size_t>(row)], it->iSubItem, it->pszText);
        return TRUE;
      });
    case LVM_GETITEMTEXT:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) -> LRESULT {
        LVITEM* it = reinterpret_cast<LVITEM*>(lp);
        int row = static_cast<int>(wp);
        if (!it || !ValidRow(c, row)) return 0;
        // Returns a length, and a null pszText gives the full length without copying. A cell that
        // was never set counts as 0.
        return CopyBoundedOut(it->pszText, it->cchTextMax, CellText(c.items[static_cast<size_t>(row)], it->iSubItem));
      });
    case LVM_DELETEITEM:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        int row = static_cast<int>(wp);
        if (!ValidRow(c, row)) return FALSE;
        c.items.erase(c.items.begin() + row);
        return TRUE;
      });
    case LVM_DELETEALLITEMS:
      return WithCtl(hwnd, FALSE, [](WindowRec&, ControlData& c) {
        c.items.clear();
        return TRUE;
      });
    case LVM_GETITEMCOUNT:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.items.size()); });
    case LVM_SETITEMSTATE:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        const LVITEM* it = reinterpret_cast<const LVITEM*>(lp);
        // Casting through the signed type brings back the -1 that callers pass as a WPARAM.
        int row = static_cast<int>(static_cast<intptr_t>(wp));
        if (!it) return FALSE;
        auto apply = [&](ControlItem& r) { r.state = (r.state & ~it->stateMask) | (it->state & it->stateMask); };
        // Has to come before the ValidRow test, which would reject -1. It succeeds on an empty
        // list too.
        if (row == -1) {
          for (auto& r : c.items) apply(r);
          return TRUE;
        }
        if (!ValidRow(c, row)) return FALSE;
        // One row holds the focus.
        if ((it->stateMask & LVIS_FOCUSED) && (it->state & LVIS_FOCUSED))
          for (auto& r : c.items) r.state &= ~LVIS_FOCUSED;
        // Runs after focus was cleared from every row, so the target ends up as the one that has
        // it.
        apply(c.items[static_cast<size_t>(row)]);
        return TRUE;
      });
    case LVM_GETITEMSTATE:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) -> LRESULT {
        int row = static_cast<int>(wp);
        if (!ValidRow(c, row)) return 0;
        return static_cast<LRESULT>(c.items[static_cast<size_t>(row)].state & static_cast<UINT>(lp));
      });
    case LVM_GETNEXTITEM:
      return WithCtl(hwnd, -1, [&](WindowRec&, ControlData& c) -> LRESULT {
        int start = static_cast<int>(static_cast<intptr_t>(wp));
        UINT flags = static_cast<UINT>(lp);
        // The search begins after start, so -1 covers the list from row 0 and passing back each
        // result walks all matches. With both flags set a row must be selected and focused; with
        // LVNI_ALL the very next row matches.
        for (int i = start + 1; i < static_cast<int>(c.items.size()); ++i) {
          UINT st = c.items[static_cast<size_t>(i)].state;
          if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
          if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
          return i;
        }
        return -1;
      });
    case LVM_GETSELECTEDCOUNT:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) -> LRESULT {
        return std::count_if(c.items.begin(), c.items.end(), [](const ControlItem& r) { return (r.state & LVIS_SELECTED) != 0; });
      });
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) -> LRESULT {
        DWORD old = c.extStyle;
        // A mask of 0 stands for all bits. With old style 0x1 and new bits 0x20, mask 0x20 gives
        // 0x21, while mask 0 replaces the lot and gives 0x20.
        DWORD mask = wp ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
        c.extStyle = (c.extStyle & ~mask) | (static_cast<DWORD>(lp) & mask);
        return old;
      });
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.extStyle); });
    case LVM_REDRAWITEMS:
      return WithCtl(hwnd, FALSE, [](WindowRec&, ControlData& c) {
        // A redraw request is counted, not painted; the row range in wParam and lParam is ignored.
        ++c.redrawCount;
        return TRUE;
      });
    case LVM_SCROLL:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) {
        // Both values are signed distances added to the running position, with no clamping to the
        // content.
        c.scrollX += static_cast<int>(static_cast<intptr_t>(wp));
        c.scrollY += static_cast<int>(lp);
        return TRUE;
      });
    case LVM_ENSUREVISIBLE:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        if (!ValidRow(c, static_cast<int>(wp))) return FALSE;
        // Just remembers the row that was asked for; scrollX and scrollY do not move.
        c.ensureVisible = static_cast<int>(wp);
        return TRUE;
      });
    // Accepted without storing the count: LVM_GETITEMCOUNT keeps reporting the rows actually
    // inserted.
    case LVM_SETITEMCOUNT:
      return TRUE;
    // A key press is passed to the parent as a notification and goes no further; it moves neither
    // selection nor focus.
    case WM_KEYDOWN: {
      NMLVKEYDOWN nm;
      nm.wVKey = static_cast<WORD>(wp);
      NotifyParent(hwnd, LVN_KEYDOWN, &nm.hdr);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

LRESULT ToolTipProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A tool is identified by its window and id together, so the same id may be used under different
  // windows.
  auto same = [](const ToolEntry& t, const TOOLINFO* ti) { return t.hwnd == ti->hwnd && t.id == ti->uId; };
  switch (msg) {
    case TTM_ADDTOOL:
      return WithCtl(hwnd, FALSE, [&](WindowRec&, ControlData& c) -> LRESULT {
        const TOOLINFO* ti = reinterpret_cast<const TOOLINFO*>(lp);
        if (!ti) return FALSE;
        // With TTF_IDISHWND the id is itself a window handle, so the tool is refused when that
        // window cannot be found. Without the flag the id is just a number and is not checked.
        if ((ti->uFlags & TTF_IDISHWND) && !FindLocked(static_cast<HWND>(ti->uId))) return FALSE;
        ToolEntry e;
        e.flags = ti->uFlags;
        e.hwnd = ti->hwnd;
        e.id = ti->uId;
        e.rect = ti->rect;
        e.text = ti->lpszText ? ti->lpszText : "";
        // Adding a known tool replaces its entry, flags, rectangle and text included, so the list
        // holds no two tools with the same identity.
        for (auto& t : c.tools)
          if (same(t, ti)) {
            t = e;
            return TRUE;
          }
        c.tools.push_back(e);
        return TRUE;
      });
    case TTM_DELTOOL:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        const TOOLINFO* ti = reinterpret_cast<const TOOLINFO*>(lp);
        // An unknown tool or a null lParam removes nothing, and the result is 0 either way.
        if (ti) c.tools.erase(std::remove_if(c.tools.begin(), c.tools.end(), [&](const ToolEntry& t) { return same(t, ti); }), c.tools.end());
        return 0;
      });
    case TTM_UPDATETIPTEXT:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        const TOOLINFO* ti = reinterpret_cast<const TOOLINFO*>(lp);
        if (ti)
          for (auto& t : c.tools)
            if (same(t, ti)) t.text = ti->lpszText ? ti->lpszText : "";
        return 0;
      });
    case TTM_GETTOOLCOUNT:
      return WithCtl(hwnd, 0, [](WindowRec&, ControlData& c) { return static_cast<LRESULT>(c.tools.size()); });
    case TTM_SETDELAYTIME:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        // wParam is one of the four TTDT_ values, 0 to 3, and indexes delays directly; the test
        // keeps larger values from writing past it.
        if (wp < 4) c.delays[wp] = static_cast<int>(lp);
        return 0;
      });
    case TTM_GETDELAYTIME:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) { return static_cast<LRESULT>(wp < 4 ? c.delays[wp] : 0); });
    case TTM_SETMAXTIPWIDTH:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        LRESULT old = c.maxTipWidth;
        c.maxTipWidth = static_cast<int>(lp);
        return old;
      });
    case TTM_ACTIVATE:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        c.active = wp != 0;
        return 0;
      });
    case TTM_GETTEXT:
      return WithCtl(hwnd, 0, [&](WindowRec&, ControlData& c) {
        TOOLINFO* ti = reinterpret_cast<TOOLINFO*>(lp);
        // The buffer size comes in wParam, not in the struct. If no tool matches, the buffer is
        // left as it was, so a caller should clear it first.
        if (ti)
          for (auto& t : c.tools)
            if (same(t, ti)) CopyBoundedOut(ti->lpszText, static_cast<int>(wp), t.text);
        return 0;
      });
    default:
      return DefWindowProc(hwnd, msg, wp, lp);
  }
}

}  // namespace ui_internal

// Plays a user's tab change in order: ask the parent, switch, then report. TCM_SETCURSEL sends no
// notifications, so both come from here, even when the tab is already current. False means a
// missing or disabled control, a bad index or a refusal.
bool UiUserSelectTab(HWND tab, int index) {
  if (!IsWindow(tab) || !IsWindowEnabled(tab)) return false;
  int n = static_cast<int>(SendMessage(tab, TCM_GETITEMCOUNT, 0, 0));
  if (index < 0 || index >= n) return false;
  if (NotifyParent(tab, TCN_SELCHANGING, nullptr)) return false;  // the parent refused
  SendMessage(tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  NotifyParent(tab, TCN_SELCHANGE, nullptr);
  return true;
}

// Plays a click in the order the parent sees it: the row states change first, then
// LVN_ITEMCHANGED, then the click code. A handler that queries the list therefore finds the new
// selection in place.
bool UiUserClickRow(HWND listView, int row, int button) {
  if (!IsWindow(listView) || !IsWindowEnabled(listView)) return false;
  int n = static_cast<int>(SendMessage(listView, LVM_GETITEMCOUNT, 0, 0));
  if (row < 0 || row >= n) return false;
  // Setting state on one row does not deselect the others, so all rows are cleared first. The
  // clicked row ends up as the sole selection.
  LVITEM clear;
  clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  clear.state = 0;
  SendMessage(listView, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  LVITEM set;
  set.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  set.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(listView, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&set));
  // One change is reported, for the clicked row; rows that lost their selection are not announced,
  // and uOldState stays 0.
  NMLISTVIEW changed;
  changed.iItem = row;
  changed.uNewState = LVIS_SELECTED | LVIS_FOCUSED;
  changed.uChanged = LVIF_STATE;
  NotifyParent(listView, LVN_ITEMCHANGED, &changed.hdr);
  NMITEMACTIVATE nm;
  nm.iItem = row;
  // Any button value other than 1 or 2 counts as a left click.
  UINT code = button == 1 ? NM_RCLICK : button == 2 ? NM_DBLCLK : NM_CLICK;
  NotifyParent(listView, code, &nm.hdr);
  // A double click sends a second notification, LVN_ITEMACTIVATE, after NM_DBLCLK. It uses a fresh
  // struct, so nothing a handler wrote into the first one carries over.
  if (button == 2) {
    NMITEMACTIVATE act;
    act.iItem = row;
    NotifyParent(listView, LVN_ITEMACTIVATE, &act.hdr);
  }
  return true;
}

// TVM_SELECTITEM does both the selecting and the notifying, so nothing is sent from here. Passing
// item 0 clears the selection.
bool UiUserSelectTreeItem(HWND tree, HTREEITEM item) {
  if (!IsWindow(tree)) return false;
  return SendMessage(tree, TVM_SELECTITEM, MAKEWPARAM(TVGN_CARET, TVC_BYMOUSE), static_cast<LPARAM>(item)) != 0;
}

// The parent writes into the local buffer while NotifyParent runs. Since buf itself is returned, a
// handler has to fill it in place; pointing pszText elsewhere has no effect.
std::string UiRequestInfoTip(HWND tree, HTREEITEM item) {
  char buf[1024] = {0};
  NMTVGETINFOTIP nm;
  nm.pszText = buf;
  nm.cchTextMax = sizeof(buf);
  nm.hItem = item;
  TVITEM it;
  it.mask = TVIF_PARAM;
  it.hItem = item;
  // Fetches the item's lParam for the parent and also proves that the item exists; for an unknown
  // item the parent is not asked.
  if (!SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it))) return "";
  nm.lParam = it.lParam;
  NotifyParent(tree, TVN_GETINFOTIP, &nm.hdr);
  // Ends the text even if the handler filled all 1024 bytes. If it wrote nothing, the zeroed
  // buffer gives an empty string.
  buf[sizeof(buf) - 1] = 0;
  return buf;
}
