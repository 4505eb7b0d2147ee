/*
 * Keeps dialog controls and preferences in step through tables of rows that tie a control id to a
 * preference key. OnCreate works out each control's kind and fills its list or range, and
 * UpdateControls copies preferences into the controls. The event handlers go the other way: they
 * store the user's change, mark the control as last edited and refresh the rest. A nesting counter
 * makes handlers ignore events that a refresh itself causes, and the marker keeps a refresh from
 * overwriting the control in use. The remaining functions translate window and menu texts and fill
 * lists.
 */
#include "gui/binding.h"

#include "core/logger.h"
#include "core/prefs.h"
#include "gui/frontstate.h"
#include "gui/guistrings.h"
#include "platform/text.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// One marker shared by all dialogs, so it holds the window as well as the control id.
LastEditedMarker g_lastEdited;
// A table ends at the row with id 0, so a dialog that does not override GetBindings gets a table
// with no rows to visit.
PrefBinding g_emptyBindings[] = {{0, nullptr, 0, kBindEdit}};

CLogger& BindingLog() {
  static CLogger log("GUI");
  return log;
}

// The preference type of a key; 0 when the tree does not know it.
int PrefTypeOf(const char* key) {
  int type = 0;
  if (GetPrefInfo(key, 1, &type) != 0) return 0;
  return type;
}

// Both ends stay 0 when the query writes nothing. OnEditChange takes 0 and 0 as no limit.
void PrefRange(const char* key, int* min, int* max) {
  int range[2] = {0, 0};
  GetPrefInfo(key, 3, range);
  *min = range[0];
  *max = range[1];
}

// The first row of the control with a key the tree knows. A row whose key
// is unknown is inert: it is passed over as if it did not exist.
PrefBinding* FindRow(PrefBinding* rows, int id) {
  for (PrefBinding* r = rows; r && r->id; ++r)
    if (r->id == id && r->key && PrefTypeOf(r->key)) return r;
  return nullptr;
}

// A leading underscore marks the text as a key: "_save" looks up "save". Text without one, or
// without a translation, stays as it is.
void LocalizeText(HWND hwnd) {
  char buf[128];
  GetWindowText(hwnd, buf, sizeof(buf));
  if (buf[0] != '_') return;
  const char* text = GuiStrings().Get(buf + 1);
  if (text && *text) SetWindowText(hwnd, text);
}

BOOL LocalizeChild(HWND hwnd, LPARAM) {
  LocalizeText(hwnd);
  // A true result keeps the enumeration going to the next child.
  return TRUE;
}

// Translates one menu level and gives entries without an "&" a free access letter. With "o"
// already taken, "Open\tCtrl+O" translated as "Ouvrir" becomes "O&uvrir\tCtrl+O". The part after
// the tab is not part of the key and is put back unchanged. Each submenu starts with its own set
// of letters.
void LocalizeMenuLevel(HMENU menu) {
  std::set<char> taken;
  int count = GetMenuItemCount(menu);
  for (int pos = 0; pos < count; ++pos) {
    char buf[64];
    GetMenuString(menu, static_cast<UINT>(pos), buf, sizeof(buf), MF_BYPOSITION);
    std::string text = buf;
    size_t tab = text.find('\t');
    std::string key = text.substr(0, tab);
    // Separators have no text and are passed over here.
    const char* tr = key.empty() ? nullptr : GuiStrings().Get(key.c_str());
    if (tr && *tr) {
      std::string out = tr;
      if (out.find('&') == std::string::npos) {
        for (size_t i = 0; i < out.size(); ++i) {
          unsigned char c = static_cast<unsigned char>(out[i]);
          // Bytes above 0x7F belong to multi-byte UTF-8 characters; an "&" put before one could
          // split the character.
          if (!isalpha(c) || c > 0x7F) continue;
          char lower = static_cast<char>(tolower(c));
          if (taken.count(lower)) continue;
          taken.insert(lower);
          out.insert(i, "&");
          break;
        }
      }
      if (tab != std::string::npos) out += "\t" + text.substr(tab + 1);
      SetMenuItemText(menu, static_cast<UINT>(pos), MF_BYPOSITION, out.c_str());
    }
    if (HMENU sub = GetSubMenu(menu, pos)) LocalizeMenuLevel(sub);
  }
}

}  // namespace

LastEditedMarker GetLastEdited() { return g_lastEdited; }
void SetLastEdited(HWND window, int id) { g_lastEdited = LastEditedMarker{window, id}; }

PrefBinding* CDialogWindow::GetBindings() { return g_emptyBindings; }

// Writes the kind it finds into the table row, so it must run before the first UpdateControls,
// which switches on that kind. Texts are translated first, and the dialog's own hook runs last
// with its controls ready.
bool CDialogWindow::OnCreate() {
  LocalizeWindow(this, 0);
  for (PrefBinding* r = GetBindings(); r && r->id; ++r) {
    if (!r->key) continue;
    int type = PrefTypeOf(r->key);
    if (!type) {
      BindingLog().LogString(StrPrintf("control %d of dialog %d is bound to the unknown preference \"%s\"; it stays inert",
                                       r->id, m_subclassWord, r->key));
      continue;
    }
    HWND control = GetDlgItem(m_hWnd, r->id);
    char cls[64];
    GetClassName(control, cls, sizeof(cls));
    DWORD style = static_cast<DWORD>(GetWindowLong(control, GWL_STYLE));
    if (!strcmp(cls, "ComboBox")) {
      if (type == kPrefInt) {
        SendMessage(control, CB_RESETCONTENT, 0, 0);
        int min, max;
        PrefRange(r->key, &min, &max);
        // Only small ranges are listed: 1 to 8 adds eight entries, while a maximum of 0 or of 100
        // and more leaves the list empty.
        if (max != 0 && max < 100 && min <= max)
          for (int v = min; v <= max; ++v)
            SendMessage(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(StrPrintf("%d", v).c_str()));
      } else if (type == kPrefEnum) {
        SendMessage(control, CB_RESETCONTENT, 0, 0);
        FillComboFromPrefEnum(r->key, control);
      }
      r->kind = kBindCombo;
      // Style 3 is a list without a text field. The value 1 tells the refresh and OnSelChange to
      // work with the selection instead of typed text.
      r->value = (style & 3) == 3 ? 1 : 0;
    } else if (!strcmp(cls, "msctls_trackbar32")) {
      int min, max;
      PrefRange(r->key, &min, &max);
      // A trackbar has whole positions only, so a float is held in tenths: a range of 0 to 2
      // becomes 0 to 20. OnScroll and UpdateControls use the same factor.
      if (type == kPrefFloat) min *= 10, max *= 10;
      SendMessage(control, TBM_SETRANGE, TRUE, static_cast<LPARAM>(MAKELONG(static_cast<unsigned>(min), static_cast<unsigned>(max))));
      r->kind = kBindTrackbar;
    } else if (!strcmp(cls, "Button")) {
      // The low style bits give the button type: 4 and 9 are radio buttons, 2 and 3 check boxes, 0
      // and 1 push buttons.
      if ((style & 4) || (style & 9) == 9) r->kind = kBindRadio;
      else if ((style & 2) || (style & 3) == 3) r->kind = kBindCheckBox;
      else r->kind = kBindPushButton;
    } else if (!strcmp(cls, "TextBox")) {
      // Controls of other classes keep the kind their row was declared with.
      r->kind = kBindEdit;
    }
  }
  return OnInitHook();
}

void CDialogWindow::UpdateControls() {
  if (m_refreshNesting) return;
  UpdateState();
  ++m_refreshNesting;
  for (PrefBinding* r = GetBindings(); r && r->id; ++r) {
    // An edit made in another window clears the id, and as no row has id 0, every control is then
    // refreshed. Otherwise the control being edited is skipped, so typing is not disturbed.
    if (g_lastEdited.window != m_hWnd) g_lastEdited.id = 0;
    else if (r->id == g_lastEdited.id) continue;
    if (!r->key) continue;
    int type = PrefTypeOf(r->key);
    if (!type) continue;
    const char* key = r->key;
    switch (r->kind) {
      case kBindEdit:
        if (type == kPrefInt) {
          SetItemInt(GetPrefInt(key), r->id);
        } else if (type == kPrefBool) {
          // A boolean bound to a text box switches the box on or off instead of filling it.
          EnableItem(r->id, GetPrefInt(key) != 0);
        } else if (type == kPrefFloat) {
          SetItemFloat(GetPrefFloat(key), r->value, r->id);
        } else if (type == kPrefDir) {
          std::string v = GetPrefString(key);
          // The placeholder starts with "<", which OnEditChange refuses to store, so the
          // preference stays empty.
          if (v.empty()) v = std::string("<") + GuiText("original_folder") + ">";
          SetWindowText(GetItem(r->id), v.c_str());
        } else {
          SetWindowText(GetItem(r->id), GetPrefString(key).c_str());
        }
        break;
      case kBindCombo:
        if (type == kPrefInt) {
          if (r->value == 1) SetComboSel(r->id, GetPrefInt(key));
          else SetItemInt(GetPrefInt(key), r->id);
        } else if (type == kPrefString) {
          SetWindowText(GetItem(r->id), GetPrefString(key).c_str());
        } else if (type == kPrefEnum) {
          SetComboSel(r->id, GetPrefInt(key));
        } else if (type == kPrefBool) {
          EnableItem(r->id, GetPrefInt(key) != 0);
        } else if (r->value == 1) {
          SelectComboText(r->id, GetPrefString(key).c_str());
        } else {
          SetWindowText(GetItem(r->id), GetPrefString(key).c_str());
        }
        break;
      case kBindPushButton:
        break;
      case kBindCheckBox:
        SetItemCheck(r->id, GetPrefInt(key) != 0);
        break;
      case kBindRadio:
        // Each radio button carries its own value; the one equal to the preference is checked.
        SetItemCheck(r->id, GetPrefInt(key) == r->value);
        break;
      case kBindTrackbar: {
        int pos = type == kPrefFloat ? static_cast<int>(GetPrefFloat(key) * 10.0f) : GetPrefInt(key);
        SendItemMessage(r->id, TBM_SETPOS, TRUE, pos);
        break;
      }
    }
  }
  if (GetUiMode() == 2) SetPendingRefresh(1, 0);
  --m_refreshNesting;
}

bool CDialogWindow::OnScroll(int id, int code) {
  if (m_refreshNesting) return false;
  // The hook sees every code (a live position while the thumb moves); the
  // binding stores only when the drag ends.
  if (code != TB_ENDTRACK) return OnScrollHook(id, code);
  PrefBinding* r = FindRow(GetBindings(), id);
  if (!r) {
    // Unbound trackbars still report the end of a drag to the dialog.
    OnScrollHook(id, TB_ENDTRACK);
    return false;
  }
  int pos = static_cast<int>(SendItemMessage(id, TBM_GETPOS, 0, 0));
  int type = PrefTypeOf(r->key);
  if (type == kPrefInt || type == kPrefEnum) SetPrefInt(r->key, pos);
  else if (type == kPrefFloat) SetPrefFloat(r->key, static_cast<float>(pos) * 0.1f);
  // Marked before the refresh, so the refresh leaves this control alone. The hook comes afterwards
  // and sees the stored value.
  SetLastEdited(m_hWnd, id);
  UpdateControls();
  OnScrollHook(id, TB_ENDTRACK);
  return true;
}

// Push buttons store nothing, but a bound one still triggers a refresh. The hook runs for bound
// and unbound controls alike.
bool CDialogWindow::OnCommand(int id) {
  if (m_refreshNesting) return false;
  if (PrefBinding* r = FindRow(GetBindings(), id)) {
    if (r->kind == kBindCheckBox) SetPrefInt(r->key, IsItemChecked(id) ? 1 : 0);
    else if (r->kind == kBindRadio) SetPrefInt(r->key, r->value);
    UpdateControls();
  }
  return OnCommandHook(id);
}

bool CDialogWindow::OnSelChange(int id) {
  if (m_refreshNesting) return false;
  if (PrefBinding* r = FindRow(GetBindings(), id)) {
    const char* key = r->key;
    int type = PrefTypeOf(key);
    bool dropList = r->value == 1;
    if (type == kPrefInt) {
      if (dropList) {
        SetPrefInt(key, GetComboSel(id));
      } else {
        std::string t = GetComboItemText(id, -1);
        // atoi stops at the first character that is not a digit, so "48000 Hz" is stored as 48000.
        // Empty text leaves the preference unchanged.
        if (!t.empty()) SetPrefInt(key, atoi(t.c_str()));
      }
    } else if (type == kPrefString) {
      std::string t = GetComboItemText(id, -1);
      if (!t.empty()) SetPrefString(key, t.c_str());
    } else if (type == kPrefEnum) {
      SetPrefInt(key, GetComboSel(id));
    } else if (type == kPrefFloat) {
      std::string t = GetComboItemText(id, -1);
      if (!t.empty()) SetPrefFloat(key, static_cast<float>(atof(t.c_str())));
    } else {
      std::string t = dropList ? GetComboItemText(id, -1) : GetItemText(id);
      SetPrefString(key, t.c_str());
    }
    SetLastEdited(m_hWnd, id);
    UpdateControls();
  }
  return OnSelChangeHook(id);
}

// Searches for the first row whose type can be typed in, instead of using FindRow. A text box may
// thus also have a boolean row that enables it, in either order.
bool CDialogWindow::OnEditChange(int id) {
  if (m_refreshNesting) return false;
  PrefBinding* row = nullptr;
  int type = 0;
  for (PrefBinding* r = GetBindings(); r && r->id; ++r) {
    if (r->id != id || !r->key) continue;
    int t = PrefTypeOf(r->key);
    if (t == kPrefInt || t == kPrefString || t == kPrefFile || t == kPrefDir) {
      row = r;
      type = t;
      break;
    }
  }
  if (row) {
    std::string text = GetItemText(id);
    if (type == kPrefInt) {
      // Eleven characters are enough for the longest 32-bit value, "-2147483648".
      int value = atoi(text.substr(0, 11).c_str());
      int min, max;
      PrefRange(row->key, &min, &max);
      // Numbers out of range are not stored: with 8 to 320, typing "128" stores nothing at "1",
      // then 12 and 128. A maximum of 0 beside a nonzero minimum means no upper limit.
      if ((min == 0 && max == 0) || (value >= min && (value <= max || max == 0))) SetPrefInt(row->key, value);
    } else if (text.empty() || text[0] != '<') {
      int size = GetPrefSize(row->key);
      // The size includes the terminating zero, so 256 leaves 255 bytes for text.
      if (size > 0) text = TruncateUtf8(text, static_cast<size_t>(size - 1));
      SetPrefString(row->key, text.c_str());
    }
    // Set even when the number was refused; otherwise the refresh would put the old value over
    // half-typed text.
    SetLastEdited(m_hWnd, id);
    UpdateControls();
  }
  return OnEditChangeHook(id);
}

void CDialogWindow::LocalizeMenu(HMENU menu) {
  if (menu) LocalizeMenuLevel(menu);
}

// The title is translated only through the window object. Children and menu come from the handle
// when one is given, else from the window.
void LocalizeWindow(CWindow* window, HWND handle) {
  if (window && window->m_hWnd) LocalizeText(window->m_hWnd);
  HWND h = handle ? handle : (window ? window->m_hWnd : 0);
  if (!h) return;
  EnumChildWindows(h, LocalizeChild, 0);
  if (HMENU m = GetMenu(h)) CDialogWindow::LocalizeMenu(m);
}

// Entries are added in enum order from 0 until an empty name. The list must be empty and unsorted,
// because the selected index is stored as the enum value.
int FillComboFromPrefEnum(const char* key, HWND combo) {
  int added = 0;
  for (int n = 0;; ++n) {
    std::string name = GetPrefEnumText(key, n);
    if (name.empty()) break;
    if (name[0] == '\t' || name[0] == ' ') name.erase(0, 1);
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ++added;
  }
  return added;
}

// Entries are added to whatever control 1067 already holds, and the first one is selected.
void FillSampleRateCombo(const char* list, CWindow* page) {
  if (!page) return;
  for (const auto& rate : SplitList(list))
    page->SendItemMessage(1067, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((rate + " Hz").c_str()));
  page->SendItemMessage(1067, CB_SETCURSEL, 0, 0);
}
