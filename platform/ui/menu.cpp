/*
 * Keeps menus and accelerator tables as plain records in maps keyed by numeric handles, and leaves
 * drawing and picking to the UI backend. A menu item names its sub-menu by handle, so a tree is
 * walked by looking each handle up again under g_menuLock. Functions that edit a menu find the
 * item through FindItem, change it under that lock, and let a MenuChangeReport tell the backend
 * afterwards. Choices from a tracked popup and matching key presses both end as WM_COMMAND, posted
 * in the first case and sent in the second. Window menus are read and set under the separate
 * window lock.
 */
#include "platform/ui/menu.h"

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "platform/ui/windowrec.h"

#include <atomic>

namespace {

// An item has either an id or a sub-menu handle, chosen by MF_POPUP in MakeItem; the other field
// stays 0. The sub-menu is a handle and not a pointer, so destroying that menu elsewhere leaves a
// handle that MenuOf no longer finds.
struct MenuItemRec {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
  HMENU sub = 0;
};
struct MenuRec {
  bool popup = false;
  std::vector<MenuItemRec> items;
};

// Recursive because functions that hold it call each other: DestroyMenu descends into sub-menus,
// InsertMenu calls itself for a nested owner, and GetSystemMenu fills its menu through AppendMenu.
std::recursive_mutex g_menuLock;
std::map<HMENU, std::shared_ptr<MenuRec>> g_menus;
// Filled on demand by GetSystemMenu. An entry may outlive its menu, so the handle is checked with
// MenuOf before it is reused.
std::map<HWND, HMENU> g_systemMenus;
// Handles rise by 4 and are not handed out again after a destroy: the first menu is 0x20000000,
// the second 0x20000004. A stale handle therefore misses in g_menus and does not reach a newer
// menu.
HMENU g_nextMenu = 0x20000000;

std::mutex g_accelLock;
std::map<HACCEL, std::vector<AccelEntry>> g_accels;
HACCEL g_nextAccel = 0x30000000;
// Atomic because SetKeyModifiers writes it and the readers load it without sharing a lock.
std::atomic<UINT> g_modifiers{0};

// Tells the backend about a menu's change once the menu lock is released
// (declared before the lock, it goes after it).
struct MenuChangeReport {
  HMENU menu;
  explicit MenuChangeReport(HMENU m) : menu(m) {}
  // Runs on failing returns too, and after DestroyMenu has erased the record, so the handle passed
  // on need not name a live menu.
  ~MenuChangeReport() { UiBackend()->MenuChanged(menu); }
};

// The caller must hold g_menuLock for as long as it uses the pointer, since erasing the map entry
// can free the record.
MenuRec* MenuOf(HMENU m) {
  auto it = g_menus.find(m);
  return it == g_menus.end() ? nullptr : it->second.get();
}

HMENU NewMenu(bool popup) {
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  HMENU h = g_nextMenu;
  g_nextMenu += 4;
  auto m = std::make_shared<MenuRec>();
  m->popup = popup;
  g_menus[h] = m;
  return h;
}

// The item by position, or by command anywhere below the menu.
MenuItemRec* FindItem(HMENU menu, UINT item, UINT flags, HMENU* owner = nullptr) {
  // The result points into the items vector, so it is good only under g_menuLock and until that
  // vector is next changed. An unknown menu gives null, which also lets the search pass over a
  // sub-menu handle that has been destroyed.
  MenuRec* m = MenuOf(menu);
  if (!m) return nullptr;
  // A position counts within this menu alone and may land on a separator or a sub-menu entry; the
  // search by command skips both as matches.
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (owner) *owner = menu;
    return &m->items[item];
  }
  for (auto& it : m->items) {
    if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == item) {
      if (owner) *owner = menu;
      return &it;
    }
    // Depth first, in item order: a match inside an earlier sub-menu wins over a later item of
    // this menu with the same id. The owner is set by the level that finds the item.
    if (it.sub)
      if (MenuItemRec* r = FindItem(it.sub, item, flags, owner)) return r;
  }
  return nullptr;
}

// Recursion builds the inner menu completely before its handle is appended to the outer one. The
// nested call passes true, so sub-menus are popups even when the top level is a menu bar.
HMENU BuildMenu(const MenuTemplateItem& t, bool popup) {
  HMENU h = NewMenu(popup);
  for (const auto& item : t.items) {
    if (item.separator) {
      AppendMenu(h, MF_SEPARATOR, 0, nullptr);
    } else if (item.popup) {
      AppendMenu(h, MF_POPUP, BuildMenu(item, true), item.text.c_str());
    } else {
      UINT f = MF_STRING | (item.checked ? MF_CHECKED : 0) | (item.grayed ? MF_GRAYED : 0);
      AppendMenu(h, f, static_cast<UINT_PTR>(item.id), item.text.c_str());
    }
  }
  return h;
}

MenuItemRec MakeItem(UINT flags, UINT_PTR idOrSub, const char* text) {
  MenuItemRec r;
  // MF_BYPOSITION only says how the caller addressed the item. It is removed here so that it does
  // not become part of the stored state that GetMenuState returns.
  r.flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) r.sub = static_cast<HMENU>(idOrSub);
  else r.id = idOrSub;
  if (!(flags & MF_SEPARATOR) && text) r.text = text;
  return r;
}

}  // namespace

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

BOOL DestroyMenu(HMENU menu) {
  MenuChangeReport report(menu);
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  auto it = g_menus.find(menu);
  if (it == g_menus.end()) return FALSE;
  // The shared pointer keeps the items alive for the loop below after the map entry is gone.
  // Erasing before descending also means that a menu reached a second time is no longer found, and
  // the recursion stops there.
  auto rec = it->second;
  g_menus.erase(it);
  for (auto& item : rec->items)
    if (item.sub) DestroyMenu(item.sub);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  return MenuOf(menu) != nullptr;
}

HMENU LoadMenu(HINSTANCE instance, int id) {
  auto b = BundleFor(instance);
  const MenuTemplateItem* t = b ? b->FindMenu(id) : nullptr;
  if (!t) return 0;
  // Each load makes a new set of records, so edits to one loaded menu affect neither the template
  // nor another load of the same id.
  return BuildMenu(*t, false);
}

HMENU GetMenu(HWND hwnd) {
  std::lock_guard<std::mutex> g(ui_internal::Lock());
  auto w = ui_internal::FindLocked(hwnd);
  // A child window gives 0 here, and SetMenu refuses one, so the menu field is not exposed for
  // WS_CHILD windows.
  return w && !(w->style & WS_CHILD) ? w->menu : 0;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  {
    std::lock_guard<std::mutex> g(ui_internal::Lock());
    auto w = ui_internal::FindLocked(hwnd);
    if (!w || (w->style & WS_CHILD)) return FALSE;
    w->menu = menu;
  }
  // The block above has ended, so the window lock is free when the change is reported.
  ui_internal::ReportChange(hwnd, kUiChangeMenu);
  return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuRec* m = MenuOf(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return 0;
  return m->items[static_cast<size_t>(position)].sub;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuRec* m = MenuOf(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  // A negative position is caught before the cast, which would turn it into a huge unsigned index.
  MenuItemRec* it = position < 0 ? nullptr : FindItem(menu, static_cast<UINT>(position), MF_BYPOSITION);
  if (!it || (it->flags & MF_POPUP)) return static_cast<UINT>(-1);
  return static_cast<UINT>(it->id);
}

int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuItemRec* it = FindItem(menu, item, flags);
  // The buffer is emptied before the item is checked, so a caller that ignores a return of 0 still
  // reads a terminated string.
  if (buffer && size > 0) buffer[0] = 0;
  if (!it) return 0;
  // Without a usable buffer the full text length comes back, which lets a caller ask for the size
  // first and add one for the terminator.
  if (!buffer || size <= 0) return static_cast<int>(it->text.size());
  return static_cast<int>(CopyBounded(buffer, it->text.c_str(), static_cast<size_t>(size)));
}

BOOL SetMenuItemText(HMENU menu, UINT item, UINT flags, const char* text) {
  MenuChangeReport report(menu);
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuItemRec* it = FindItem(menu, item, flags);
  if (!it || (it->flags & MF_SEPARATOR)) return FALSE;
  it->text = text ? text : "";
  return TRUE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrSub, const char* text) {
  MenuChangeReport report(menu);
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuRec* m = MenuOf(menu);
  if (!m) return FALSE;
  m->items.push_back(MakeItem(flags, idOrSub, text));
  return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSub, const char* text) {
  MenuChangeReport report(menu);
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuRec* m = MenuOf(menu);
  if (!m) return FALSE;
  // Appending is the default. With three items, position 1 inserts before the second, while
  // position 7, -1 or an unknown command adds the item at the end.
  size_t at = m->items.size();
  if (flags & MF_BYPOSITION) {
    if (position != static_cast<UINT>(-1) && position < m->items.size()) at = position;
  } else {
    HMENU owner = 0;
    MenuItemRec* it = FindItem(menu, position, MF_BYCOMMAND, &owner);
    // The pointer difference gives the index, as the item lies in this menu's own vector. A
    // command found deeper restarts the insert on the menu that owns it, where the same search
    // finds it directly.
    if (it && owner == menu) at = static_cast<size_t>(it - &m->items[0]);
    else if (it) return InsertMenu(owner, position, flags, idOrSub, text);
  }
  m->items.insert(m->items.begin() + static_cast<long>(at), MakeItem(flags, idOrSub, text));
  return TRUE;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrSub, const char* text) {
  MenuChangeReport report(menu);
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuItemRec* it = FindItem(menu, position, flags);
  if (!it) return FALSE;
  *it = MakeItem(flags, idOrSub, text);
  return TRUE;
}

static BOOL RemoveItem(HMENU menu, UINT position, UINT flags, bool destroy) {
  MenuChangeReport report(menu);
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  HMENU owner = 0;
  MenuItemRec* it = FindItem(menu, position, flags, &owner);
  if (!it) return FALSE;
  // The item may sit in a nested menu, so the erase must go to the owner's vector and not to that
  // of the menu passed in.
  MenuRec* m = MenuOf(owner);
  // Copied out first, because the erase below invalidates the item pointer.
  HMENU sub = it->sub;
  m->items.erase(m->items.begin() + (it - &m->items[0]));
  if (destroy && sub) DestroyMenu(sub);
  return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return RemoveItem(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return RemoveItem(menu, position, flags, false); }

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuChangeReport report(menu);
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuItemRec* it = FindItem(menu, item, flags);
  if (!it) return static_cast<DWORD>(-1);
  // The previous state is the bare flag bit, so a checked item gives 8 and an unchecked one 0;
  // both differ from the -1 for a missing item.
  DWORD old = it->flags & MF_CHECKED;
  if (flags & MF_CHECKED) it->flags |= MF_CHECKED;
  else it->flags &= ~MF_CHECKED;
  return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  MenuChangeReport report(menu);
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuItemRec* it = FindItem(menu, item, flags);
  if (!it) return -1;
  BOOL old = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
  // Both bits are replaced together. Passing MF_ENABLED, which is 0, clears them, and the other
  // flags such as the check mark stay.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  MenuItemRec* it = FindItem(menu, item, flags);
  if (!it) return static_cast<UINT>(-1);
  return it->flags;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  if (!IsWindow(hwnd)) return 0;
  std::lock_guard<std::recursive_mutex> g(g_menuLock);
  auto it = g_systemMenus.find(hwnd);
  // A handle whose menu was destroyed in the meantime fails this test, and a fresh menu is built
  // below.
  if (it != g_systemMenus.end() && MenuOf(it->second)) {
    if (!revert) return it->second;
    DestroyMenu(it->second);
  }
  // Reverting drops the customised menu and returns 0; the next call without revert builds the
  // standard one anew.
  if (revert) {
    g_systemMenus.erase(hwnd);
    return 0;
  }
  HMENU m = NewMenu(true);
  static const std::pair<UINT, const char*> kItems[] = {{0xF120, "Restore"}, {0xF010, "Move"},     {0xF000, "Size"},
                                                        {0xF020, "Minimize"}, {0xF030, "Maximize"}};
  for (auto& [id, text] : kItems) AppendMenu(m, MF_STRING, id, text);
  AppendMenu(m, MF_SEPARATOR, 0, nullptr);
  AppendMenu(m, MF_STRING, 0xF060, "Close");
  g_systemMenus[hwnd] = m;
  return m;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND hwnd, const RECT*) {
  if (!IsMenu(menu) || !IsWindow(hwnd)) return FALSE;
  if (!(flags & TPM_NONOTIFY)) {
    // The menu lock is not held across these sends, so the window's handler can fill or change the
    // menu before it is shown.
    SendMessage(hwnd, WM_ENTERMENULOOP, TRUE, 0);
    SendMessage(hwnd, WM_INITMENUPOPUP, static_cast<WPARAM>(menu), 0);
  }
  int chosen = UiBackend()->TrackPopupMenu(menu, x, y, hwnd);
  if (chosen) {
    std::lock_guard<std::recursive_mutex> g(g_menuLock);
    // The menu may have changed while it was open, so the choice is looked up again. A command
    // that has vanished or is now greyed or disabled counts as no choice.
    MenuItemRec* it = FindItem(menu, static_cast<UINT>(chosen), MF_BYCOMMAND);
    if (!it || (it->flags & (MF_GRAYED | MF_DISABLED))) chosen = 0;
  }
  // Sent before the command is posted, so the window sees the menu loop end first.
  if (!(flags & TPM_NONOTIFY)) SendMessage(hwnd, WM_EXITMENULOOP, TRUE, 0);
  if (flags & TPM_RETURNCMD) return chosen;
  if (chosen) PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(chosen), 0), 0);
  return chosen ? TRUE : FALSE;
}

HACCEL LoadAccelerators(HINSTANCE instance, int id) {
  auto b = BundleFor(instance);
  const std::vector<AccelEntry>* t = b ? b->FindAccelerators(id) : nullptr;
  if (!t) return 0;
  std::lock_guard<std::mutex> g(g_accelLock);
  HACCEL h = g_nextAccel;
  g_nextAccel += 4;
  // The table is copied, so the handle does not depend on the resource entries after loading.
  g_accels[h] = *t;
  return h;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
  std::lock_guard<std::mutex> g(g_accelLock);
  return g_accels.erase(table) ? TRUE : FALSE;
}

int AcceleratorCount(HACCEL table) {
  std::lock_guard<std::mutex> g(g_accelLock);
  auto it = g_accels.find(table);
  return it == g_accels.end() ? 0 : static_cast<int>(it->second.size());
}

int TranslateAccelerator(HWND hwnd, HACCEL table, MSG* msg) {
  if (!msg || !hwnd || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return 0;
  int command = 0;
  {
    std::lock_guard<std::mutex> g(g_accelLock);
    auto it = g_accels.find(table);
    if (it == g_accels.end()) return 0;
    UINT mods = g_modifiers;
    for (const auto& e : it->second)
      if (e.key == static_cast<int>(msg->wParam) && e.modifiers == mods) {
        command = e.command;
        break;
      }
  }
  if (!command) return 0;
  SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(command), ACCEL_COMMAND_CODE), 0);
  return 1;
}

void SetKeyModifiers(UINT modifiers) { g_modifiers = modifiers; }

short GetKeyState(int virtualKey) {
  UINT m = g_modifiers;
  bool down = (virtualKey == VK_SHIFT && (m & FSHIFT)) || (virtualKey == VK_CONTROL && (m & FCONTROL)) ||
              (virtualKey == VK_MENU && (m & FALT));
  // The top bit marks a held key, which makes the short negative, so callers can test for a value
  // below 0. Keys other than these three give 0.
  return down ? static_cast<short>(0x8000) : 0;
}
