// Menu bars and popup menus built from the layer's menus. A menu bar is
// rebuilt when the shape of its menu changes and updated in place when
// only texts, checks or states change (so an open menu stays open while
// the window sets its checks on WM_INITMENUPOPUP).
#include "platform/text.h"
#include "platform/ui/gtk/gtkinternal.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/resources.h"

namespace gtk_internal {

namespace {

// Builds GTK menus from the layer's menus and keeps menu bars in step with them. FillShell and
// NewItem walk a menu recursively over the items ItemsOf reads. A choice in a menu bar is posted
// to the window, while one in a popup is written into the caller's int. For a bar, the Node keeps
// the menu and its shape, by which UpdateMenuBarOnGtk picks between a rebuild and UpdateShell.
// This counter is raised around building and updating, so that OnActivate ignores the activations
// they cause.
int g_menuApplying = 0;

struct MenuItemInfo {
  UINT state = 0;
  UINT id = 0;
  HMENU sub = 0;
  std::string text;
};

std::vector<MenuItemInfo> ItemsOf(HMENU menu) {
  std::vector<MenuItemInfo> out;
  int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; ++i) {
    MenuItemInfo m;
    m.state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
    m.sub = GetSubMenu(menu, i);
    // An item with a sub-menu has no command of its own and keeps id 0.
    m.id = m.sub ? 0 : GetMenuItemID(menu, i);
    char buf[256];
    // The buffer holds 255 characters and the terminator; a longer text does not fit whole.
    GetMenuString(menu, static_cast<UINT>(i), buf, sizeof(buf), MF_BYPOSITION);
    m.text = buf;
    out.push_back(m);
  }
  return out;
}

// The kinds and commands of a menu and its sub-menus.
std::string ShapeOf(HMENU menu, int depth = 0) {
  std::string s = StrPrintf("[%zu:", static_cast<size_t>(menu));
  // The limit ends the recursion even for a menu that contains itself; a menu at the limit adds
  // only its handle.
  if (depth < kMaxMenuDepth)
    for (const auto& m : ItemsOf(menu)) {
      if (m.state & MF_SEPARATOR) s += "-";
      else if (m.sub) s += ShapeOf(m.sub, depth + 1);
      else s += StrPrintf("%u,", m.id);
    }
  return s + "]";
}

// Signal data for one connection, freed by GLib together with it. For the "show" signal of a
// sub-menu, id carries the menu's handle instead of a command.
struct Target {
  HWND hwnd = 0;     // menu bar: commands go to the window
  int* chosen = nullptr;  // popup: the command chosen
  UINT id = 0;
};

void OnActivate(GtkMenuItem*, gpointer p) {
  if (g_menuApplying) return;
  auto* t = static_cast<Target*>(p);
  if (t->chosen) *t->chosen = static_cast<int>(t->id);
  else PostMessage(t->hwnd, WM_COMMAND, MAKEWPARAM(t->id, 0), 0);
  // The check marks are the window's: show the model's again.
  Mirror().MarkMenus();
}

void SetItemText(GtkWidget* item, const std::string& text) {
  auto* left = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), "fq-left"));
  auto* right = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), "fq-right"));
  // A tab parts the label from the shortcut: "Open\tCtrl+O" puts "Open" on the left and "Ctrl+O"
  // on the right. Without a tab, the whole text goes left and the right label is emptied.
  size_t tab = text.find('\t');
  if (left) gtk_label_set_text_with_mnemonic(left, MnemonicText(text.substr(0, tab)).c_str());
  if (right) gtk_label_set_text(right, tab == std::string::npos ? "" : text.substr(tab + 1).c_str());
}

void ApplyItemState(GtkWidget* item, const MenuItemInfo& m) {
  SetItemText(item, m.text);
  gtk_widget_set_sensitive(item, !(m.state & (MF_GRAYED | MF_DISABLED)));
  // Changing the check makes GTK emit "activate", so callers must hold g_menuApplying raised;
  // otherwise the window would get a command nobody chose.
  if (GTK_IS_CHECK_MENU_ITEM(item)) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), (m.state & MF_CHECKED) != 0);
}

void FillShell(GtkMenuShell* shell, HMENU menu, HWND hwnd, int* chosen, int depth);

GtkWidget* NewItem(const MenuItemInfo& m, HWND hwnd, int* chosen, int depth, bool inBar) {
  if (m.state & MF_SEPARATOR) return gtk_separator_menu_item_new();
  // A command inside a menu is a check item from the start, checked or not, so a check mark can
  // come and go without a rebuild.
  GtkWidget* item = (m.sub || inBar) ? gtk_menu_item_new() : gtk_check_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget* left = gtk_label_new("");
  GtkWidget* right = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(left), 0.0f);
  gtk_widget_set_sensitive(right, FALSE);
  gtk_box_pack_start(GTK_BOX(box), left, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), right, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(item), box);
  // The item only remembers these pointers; the labels live as long as the box inside it.
  g_object_set_data(G_OBJECT(item), "fq-left", left);
  g_object_set_data(G_OBJECT(item), "fq-right", right);
  if (m.sub) {
    GtkWidget* sub = gtk_menu_new();
    // At the depth limit the sub-menu stays empty, at the same level where ShapeOf stops reading.
    if (depth + 1 < kMaxMenuDepth) FillShell(GTK_MENU_SHELL(sub), m.sub, hwnd, chosen, depth + 1);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
    if (hwnd && !chosen) {
      // The window prepares the menu before it shows (checks, states).
      auto* t = new Target{hwnd, nullptr, static_cast<UINT>(m.sub)};
      g_signal_connect_data(sub, "show", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                              auto* t = static_cast<Target*>(p);
                              // Posted, so GTK shows the menu without waiting; the window's
                              // changes to it arrive later through UpdateShell.
                              PostMessage(t->hwnd, WM_ENTERMENULOOP, FALSE, 0);
                              PostMessage(t->hwnd, WM_INITMENUPOPUP, static_cast<WPARAM>(t->id), 0);
                            }),
                            t, [](gpointer p, GClosure*) { delete static_cast<Target*>(p); }, GConnectFlags(0));
    }
  } else {
    auto* t = new Target{hwnd, chosen, m.id};
    g_signal_connect_data(item, "activate", G_CALLBACK(OnActivate), t,
                          [](gpointer p, GClosure*) { delete static_cast<Target*>(p); }, GConnectFlags(0));
  }
  // Comes after the labels are stored, since SetItemText finds them through the item.
  ApplyItemState(item, m);
  gtk_widget_show_all(item);
  return item;
}

void FillShell(GtkMenuShell* shell, HMENU menu, HWND hwnd, int* chosen, int depth) {
  for (const auto& m : ItemsOf(menu)) gtk_menu_shell_append(shell, NewItem(m, hwnd, chosen, depth, false));
}

// Pairs widgets with menu items by position alone, so the shape must have been found equal before.
void UpdateShell(GtkMenuShell* shell, HMENU menu, int depth) {
  GList* kids = gtk_container_get_children(GTK_CONTAINER(shell));
  std::vector<MenuItemInfo> items = ItemsOf(menu);
  size_t i = 0;
  for (GList* l = kids; l && i < items.size(); l = l->next, ++i) {
    GtkWidget* item = GTK_WIDGET(l->data);
    // Separators have no labels or state, but the loop still counts them, which keeps the later
    // pairs aligned.
    if (items[i].state & MF_SEPARATOR) continue;
    ApplyItemState(item, items[i]);
    if (items[i].sub && depth + 1 < kMaxMenuDepth)
      if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
        UpdateShell(GTK_MENU_SHELL(sub), items[i].sub, depth + 1);
  }
  g_list_free(kids);
}

}  // namespace

void BuildMenuBarOnGtk(Node& n, HMENU menu) {
  g_menuApplying++;
  // Destroying the old bar also drops its signal connections and with them their Targets. A menu
  // of 0 stops after this, leaving the window without a bar.
  if (n.menubar) {
    gtk_widget_destroy(n.menubar);
    n.menubar = nullptr;
  }
  n.menu = menu;
  n.menuShape.clear();
  if (menu && IsMenu(menu) && n.box) {
    n.menubar = gtk_menu_bar_new();
    for (const auto& m : ItemsOf(menu)) gtk_menu_shell_append(GTK_MENU_SHELL(n.menubar), NewItem(m, n.hwnd, nullptr, 0, true));
    HWND h = n.hwnd;
    g_signal_connect(n.menubar, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer p) {
                       PostMessage(static_cast<HWND>(reinterpret_cast<uintptr_t>(p)), WM_EXITMENULOOP, FALSE, 0);
                     }),
                     reinterpret_cast<gpointer>(static_cast<uintptr_t>(h)));
    gtk_box_pack_start(GTK_BOX(n.box), n.menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(n.menubar);
    n.menuShape = ShapeOf(menu);
  }
  g_menuApplying--;
}

void UpdateMenuBarOnGtk(Node& n) {
  if (!n.menu || !IsMenu(n.menu)) {
    if (n.menubar) BuildMenuBarOnGtk(n, 0);
    return;
  }
  // While there is no bar the saved shape is empty, and ShapeOf never returns an empty text, so
  // the update in place below is reached only after a bar was built.
  if (ShapeOf(n.menu) != n.menuShape) {
    BuildMenuBarOnGtk(n, n.menu);
    return;
  }
  g_menuApplying++;
  UpdateShell(GTK_MENU_SHELL(n.menubar), n.menu, 0);
  g_menuApplying--;
}

// Returns null for a handle that is no menu. The items keep the chosen pointer, so it must stay
// valid as long as the popup. It is written only when an item is activated, so the caller has to
// set the value that means no choice.
GtkWidget* BuildPopupOnGtk(HMENU menu, int* chosen) {
  if (!IsMenu(menu)) return nullptr;
  g_menuApplying++;
  GtkWidget* popup = gtk_menu_new();
  FillShell(GTK_MENU_SHELL(popup), menu, 0, chosen, 0);
  g_menuApplying--;
  return popup;
}

}  // namespace gtk_internal
