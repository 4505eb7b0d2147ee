// The mirror of the window model in GTK widgets, and the user's input on
// them handed back to the windows' threads.
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gtk/gtkinternal.h"
#include "platform/ui/listcontrols.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstring>

namespace gtk_internal {

// Keeps GTK widgets in step with the window model and passes the user's input back to it. Mark and
// MarkMenus note changes under mu_ and post one SyncOnGtk to the GTK thread; it takes a Snapshot
// of each marked window, then destroys, creates or updates that window's Node. Input goes the
// other way: PostInputOnGtk runs a change through the window's call queue, and InputTakenOnGtk
// then marks the window so that its content is shown afresh. The nodes_ map has no lock and
// belongs to the GTK thread. g_applying is above zero while CreateOnGtk or ApplyOnGtk is itself
// changing widgets.
int g_applying = 0;

namespace {

// Counts rather than sets a flag, so that when scopes nest (0, 1, 2, 1, 0) the end of the inner
// one leaves the outer in force. The counter is a plain int without a lock, so use this on the GTK
// thread only.
struct Applying {
  Applying() { ++g_applying; }
  ~Applying() { --g_applying; }
};

bool ClassIs(const std::string& cls, const char* name) { return EqualsNoCase(cls.c_str(), name); }

// Gives a new pixbuf that the caller must unref, or null if no picture was handed to the callback.
// The pixels are copied from the surface, so the result may outlive the callback.
GdkPixbuf* PixbufOfBitmap(HGDIOBJ bitmap) {
  GdkPixbuf* pix = nullptr;
  WithBitmapPicture(static_cast<HBITMAP>(bitmap), [&](void* s) {
    auto* surface = static_cast<cairo_surface_t*>(s);
    pix = gdk_pixbuf_get_from_surface(surface, 0, 0, cairo_image_surface_get_width(surface),
                                      cairo_image_surface_get_height(surface));
  });
  return pix;
}

void SetFontOnGtk(GtkWidget* w, HFONT font) {
  std::string face;
  int height = 0, weight = 0;
  // A null widget is normal here: a plain window has neither a view nor a control to carry a font.
  if (!w || !font || !GetFontInfo(font, &face, &height, &weight)) return;
  // These Windows faces are mapped to the generic fixed-pitch family, so that text laid out in
  // columns still lines up. Other faces go to GTK by their own name.
  if (face == "Courier New" || face == "Courier" || face == "Fixedsys") face = "Monospace";
  // The sign of the height is dropped and zeros get defaults: a height of -13 gives 13px, a height
  // of 0 gives 12px and a weight of 0 gives 400.
  std::string css = StrPrintf("* { font-family: \"%s\"; font-size: %dpx; font-weight: %d; }", face.c_str(),
                              height ? std::abs(height) : 12, weight ? weight : 400);
  GtkCssProvider* p = gtk_css_provider_new();
  gtk_css_provider_load_from_data(p, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(p),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so this one can go.
  g_object_unref(p);
}

// The list of a list box, combo or list view as one text, to see whether
// it changed.
std::string ItemsDigest(const ui_internal::ControlData& c) {
  std::string d;
  for (const auto& it : c.items) {
    d += it.text;
    // Control characters end the fields so that neighbours can't run together: text "ab" with
    // sub-item "c" must differ from "a" with "bc". The state follows as a number, so a changed
    // selection alters the digest too.
    d += '\x1f';
    for (const auto& s : it.sub) d += s + '\x1e';
    d += StrPrintf("%u\x1d", it.state);
  }
  return d;
}

}  // namespace

// Copies what the mirror needs under the model's lock, so that the slow widget work can go on
// without it. A window that is missing or being destroyed is returned before exists is set, and
// SyncOnGtk takes that as the sign to remove its widgets.
Snapshot TakeSnapshot(HWND hwnd) {
  Snapshot s;
  {
    std::lock_guard<std::mutex> g(ui_internal::Lock());
    auto w = ui_internal::FindLocked(hwnd);
    if (!w || w->destroying) return s;
    s.exists = true;
    s.cls = w->cls ? w->cls->name : "";
    s.builtin = w->cls && w->cls->builtin;
    s.style = w->style;
    s.exStyle = w->exStyle;
    s.text = w->text;
    s.rect = w->rect;
    s.parent = w->parent;
    s.owner = w->owner;
    // For a child window, Windows uses the menu field for the control's id, so it must not be
    // taken for a menu.
    s.menu = (w->style & WS_CHILD) ? 0 : w->menu;
    s.font = w->font;
    s.showCmd = w->showCmd;
    // Alpha counts only for layered windows; the rest are fully opaque at 255.
    s.alpha = (w->exStyle & WS_EX_LAYERED) ? w->alpha : 255;
    s.modal = w->isDialog && w->modal;
    s.background = w->cls ? w->cls->background : 0;
    if (w->ctl) {
      s.ctl = *w->ctl;
      s.hasCtl = true;
    }
  }
  // The lock has been released by now, so the client size can be slightly newer than the fields
  // copied above.
  GetClientRect(hwnd, &s.client);
  // Adjusting an empty rectangle yields the frame's thickness, with left and top negative. A
  // result of {-4, -23, 4, 4} becomes insets of 4, 23, 4 and 4.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRect(&frame, s.style, s.menu != 0);
  s.insets = RECT{-frame.left, -frame.top, frame.right, frame.bottom};
  return s;
}

// Chooses the widget from class and style. A class that isn't built in stays plain whatever its
// name, and so does a built-in class not listed here. CreateOnGtk relies on the kind once, when
// the node is made; a later style change doesn't pick another widget.
WidgetKind KindOf(const Snapshot& s) {
  if (!s.builtin) return kWidgetPlain;
  const std::string& c = s.cls;
  if (ClassIs(c, WC_BUTTON)) {
    switch (s.style & BS_TYPEMASK) {
      case BS_GROUPBOX: return kWidgetGroupBox;
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE: return kWidgetCheckBox;
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: return kWidgetRadio;
      default: return kWidgetPushButton;
    }
  }
  if (ClassIs(c, WC_EDIT) || ClassIs(c, "TextBox")) return (s.style & ES_MULTILINE) ? kWidgetTextView : kWidgetEntry;
  // CBS_DROPDOWNLIST is 3, which contains the bits of CBS_SIMPLE (1) and CBS_DROPDOWN (2). The
  // masked value must therefore equal it: style 2 gives 2 and so a combo with an entry, while
  // testing for nonzero would make it a plain list.
  if (ClassIs(c, WC_COMBOBOX))
    return (s.style & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST ? kWidgetCombo : kWidgetComboEntry;
  if (ClassIs(c, WC_LISTBOX)) return kWidgetListBox;
  if (ClassIs(c, WC_STATIC)) {
    // The type of a static control is a number in the low bits, not a set of flags, so it is
    // masked out and compared whole.
    DWORD t = s.style & SS_TYPEMASK;
    if (t == SS_BITMAP || t == SS_ICON) return kWidgetImage;
    if (t == SS_ETCHEDHORZ || t == SS_ETCHEDVERT || t == SS_ETCHEDFRAME) return kWidgetSeparator;
    return kWidgetLabel;
  }
  if (ClassIs(c, TRACKBAR_CLASS)) return kWidgetScale;
  if (ClassIs(c, PROGRESS_CLASS)) return kWidgetProgress;
  if (ClassIs(c, STATUSCLASSNAME)) return kWidgetStatusBar;
  if (ClassIs(c, WC_TABCONTROL)) return kWidgetTabs;
  if (ClassIs(c, WC_TREEVIEW)) return kWidgetTree;
  if (ClassIs(c, WC_LISTVIEW)) return kWidgetListView;
  if (ClassIs(c, TOOLTIPS_CLASS)) return kWidgetToolTips;
  return kWidgetPlain;
}

// Lives as long as the GTK thread, which runs until the process ends.
CMirror& Mirror() {
  // Allocated and not deleted, so no destructor runs at exit while the GTK thread may still be
  // using the nodes.
  static CMirror* m = new CMirror;
  return *m;
}

// Merges the marks made for a window before the next sync into one bit mask. It takes mu_ and
// touches no widget, so it doesn't need the GTK thread.
void CMirror::Mark(HWND hwnd, UINT what) {
  bool schedule;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The mask keeps the shift below 32. A change numbered 3 sets bit value 8; number 0 sets bit
    // value 1, which ApplyOnGtk reads as a full update.
    dirty_[hwnd] |= 1u << (what & 31);
    // Only the first mark since the last sync posts one. SyncOnGtk clears the flag under the same
    // lock that takes the marks, so a mark is either in the batch taken or causes a new post.
    schedule = !scheduled_;
    scheduled_ = true;
  }
  // Posted after mu_ is released, because SyncOnGtk locks it again.
  if (schedule) GtkThread().Post([this] { SyncOnGtk(); });
}

void CMirror::MarkMenus() {
  bool schedule;
  {
    std::lock_guard<std::mutex> g(mu_);
    menusDirty_ = true;
    // The flag is shared with Mark, so one posted sync serves both windows and menus.
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) GtkThread().Post([this] { SyncOnGtk(); });
}

// The pointer is good until the node is erased. After a call that may destroy nodes, look it up
// again.
Node* CMirror::FindOnGtk(HWND hwnd) {
  auto it = nodes_.find(hwnd);
  return it == nodes_.end() ? nullptr : &it->second;
}

GtkWindow* CMirror::ToplevelOnGtk(HWND hwnd) {
  Node* n = FindOnGtk(hwnd);
  if (!n) return nullptr;
  // For a widget that isn't inside a window, GTK returns the topmost ancestor or the widget
  // itself, hence the check before the cast.
  GtkWidget* top = gtk_widget_get_toplevel(n->host);
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

GtkWidget* CMirror::WidgetOnGtk(HWND hwnd) {
  Node* n = FindOnGtk(hwnd);
  return n ? n->host : nullptr;
}

void CMirror::SyncOnGtk() {
  std::map<HWND, UINT> dirty;
  bool menus;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Takes the whole batch and frees the lock before any widget work. Marks made from here on go
    // into the emptied map and post another sync.
    dirty.swap(dirty_);
    menus = menusDirty_;
    menusDirty_ = false;
    scheduled_ = false;
  }
  // Handles grow with creation: parents come before their children.
  for (auto& [h, what] : dirty) {
    Snapshot s = TakeSnapshot(h);
    if (!s.exists) {
      DestroyOnGtk(h);
      continue;
    }
    // A window without widgets yet needs everything applied, whatever change was marked, so the
    // full-update bit is added.
    if (!FindOnGtk(h)) what |= 1u;
    EnsureOnGtk(h, s);
    // Looked up again because EnsureOnGtk makes no node when the parent has gone.
    if (Node* n = FindOnGtk(h)) ApplyOnGtk(*n, s, what);
  }
  if (menus)
    for (auto& [h, n] : nodes_)
      if (n.menubar) UpdateMenuBarOnGtk(n);
}

void CMirror::DestroyOnGtk(HWND hwnd) {
  Node* n = FindOnGtk(hwnd);
  if (!n) return;
  // Children first: their widgets live inside this one's.
  std::vector<HWND> kids;
  for (auto& [h, k] : nodes_)
    if (k.placedIn == hwnd) kids.push_back(h);
  for (HWND k : kids) DestroyOnGtk(k);
  n = FindOnGtk(hwnd);
  // These are the node's own references to the stores; the tree view holds another and drops it
  // when it is destroyed.
  if (n->list) g_object_unref(n->list);
  if (n->tree) g_object_unref(n->tree);
  // Destroying the top-level window takes its box and host with it. A child has no top, so its
  // host is destroyed, which also takes it out of the parent's container.
  if (n->top) gtk_widget_destroy(n->top);
  else gtk_widget_destroy(n->host);
  nodes_.erase(hwnd);
}

// Makes the node and its widgets if there are none, parents before children, as CreateOnGtk puts a
// child into its parent's host. If the parent no longer exists, nothing is made.
void CMirror::EnsureOnGtk(HWND hwnd, const Snapshot& s) {
  if (FindOnGtk(hwnd)) return;
  if ((s.style & WS_CHILD) && s.parent && !FindOnGtk(s.parent)) {
    Snapshot ps = TakeSnapshot(s.parent);
    if (!ps.exists) return;
    EnsureOnGtk(s.parent, ps);
    // The parent may have no mark of its own in this batch, so it is brought fully up to date
    // here.
    if (Node* p = FindOnGtk(s.parent)) ApplyOnGtk(*p, ps, 1u);
    if (!FindOnGtk(s.parent)) return;
  }
  Node& n = nodes_[hwnd];
  n.hwnd = hwnd;
  n.kind = KindOf(s);
  CreateOnGtk(n, s);
}

// Hands a change made by the user to the window's thread, then reports back on the GTK thread,
// where nodes_ may be touched. The closures carry the handle and not the Node, which may be gone
// by then. While pendingInput is above zero, ApplyOnGtk leaves the content alone, so an old model
// value can't overwrite what the user has just entered.
void CMirror::PostInputOnGtk(HWND hwnd, std::function<void()> change) {
  Node* n = FindOnGtk(hwnd);
  if (!n) return;
  ++n->pendingInput;
  bool posted = PostWindowCall(hwnd, [hwnd, change = std::move(change)] {
    change();
    GtkThread().Post([hwnd] { Mirror().InputTakenOnGtk(hwnd); });
  });
  // If the call wasn't posted, InputTakenOnGtk won't run for it. The count must be taken back
  // here, or the window's content would stay frozen.
  if (!posted) --n->pendingInput;
}

void CMirror::InputTakenOnGtk(HWND hwnd) {
  Node* n = FindOnGtk(hwnd);
  if (!n) return;
  if (n->pendingInput > 0) --n->pendingInput;
  // Show the model again: the change may have been refused or altered.
  n->shownContent.clear();
  Mark(hwnd, kUiChangeContent);
}

void CMirror::SetModalOnGtk(HWND dialog) {
  Node* n = FindOnGtk(dialog);
  if (!n || !n->top) return;
  gtk_window_set_modal(GTK_WINDOW(n->top), TRUE);
}

// Gives the X window id of the host, or 0 if there is no node or no native window. The host has a
// GDK window of its own because CreateOnGtk asks for one; otherwise this would be the id of an
// ancestor's window.
unsigned long CMirror::NativeIdOnGtk(HWND hwnd) {
  Node* n = FindOnGtk(hwnd);
  if (!n) return 0;
  // A widget has no GDK window until it is realized.
  gtk_widget_realize(n->host);
  GdkWindow* w = gtk_widget_get_window(n->host);
  if (!w || !gdk_window_ensure_native(w)) return 0;
  // The X server must know the window before another program is told it.
  gdk_display_sync(gtk_widget_get_display(n->host));
  return GDK_WINDOW_XID(w);
}


namespace {

// The user data is made from the handle and not from a Node address, so a handler isn't left
// holding a pointer to an erased node.
void Connect(gpointer obj, const char* signal, GCallback cb, HWND h) { g_signal_connect(obj, signal, cb, DataOf(h)); }

// Returns the scroller, which becomes the node's control, while the caller keeps the inner widget
// in n.view. Code that wants text, selection or font must use the view.
GtkWidget* Scrolled(GtkWidget* inner) {
  GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(sw), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(sw), inner);
  return sw;
}

// Turns alignment bits into GTK's 0 to 1 scale: the center value gives 0.5, the right value 1.0,
// and any other value under the mask 0.0, which is left.
float AlignOf(DWORD style, DWORD center, DWORD right, DWORD mask) {
  DWORD a = style & mask;
  if (a == center) return 0.5f;
  if (a == right) return 1.0f;
  return 0.0f;
}

}  // namespace

// Builds the widgets but leaves their text, items and state to ApplyOnGtk. Every node gets a
// GtkFixed as host, which can hold child windows at pixel positions, with the control, if any, at
// its corner. A child's parent must already have a node, which EnsureOnGtk sees to.
void CMirror::CreateOnGtk(Node& n, const Snapshot& s) {
  Applying a;
  HWND h = n.hwnd;
  n.host = gtk_fixed_new();
  // A GtkFixed normally draws in its parent's window. With its own it can receive events, be cut
  // to a region and have a native id.
  gtk_widget_set_has_window(n.host, TRUE);
  gtk_widget_add_events(n.host, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                    GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_STRUCTURE_MASK);
  Connect(n.host, "button-press-event", G_CALLBACK(OnButton), h);
  Connect(n.host, "button-release-event", G_CALLBACK(OnButton), h);
  Connect(n.host, "motion-notify-event", G_CALLBACK(OnMotion), h);
  Connect(n.host, "leave-notify-event", G_CALLBACK(OnLeave), h);
  Connect(n.host, "scroll-event", G_CALLBACK(OnScroll), h);
  Connect(n.host, "draw", G_CALLBACK(OnDraw), h);
  // A window styled as a child but without a parent has nowhere to be placed, so it becomes a
  // top-level window too.
  if (!(s.style & WS_CHILD) || !s.parent) {
    n.top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    n.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed from the end, so whatever is packed from the start of the box sits above the host.
    gtk_box_pack_end(GTK_BOX(n.box), n.host, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(n.top), n.box);
    gtk_widget_show(n.box);
    gtk_widget_add_events(n.top, GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK | GDK_STRUCTURE_MASK);
    Connect(n.top, "delete-event", G_CALLBACK(OnDelete), h);
    Connect(n.top, "key-press-event", G_CALLBACK(OnKey), h);
    Connect(n.top, "key-release-event", G_CALLBACK(OnKey), h);
    Connect(n.top, "configure-event", G_CALLBACK(OnConfigure), h);
    // The last number in an entry is the info value GTK passes to the drop handler: 0 for a list
    // of files, 1 for plain text.
    static const GtkTargetEntry kDropTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                                  {const_cast<gchar*>("text/plain"), 0, 1}};
    gtk_drag_dest_set(n.top, GTK_DEST_DEFAULT_ALL, kDropTargets, 2, GDK_ACTION_COPY);
    Connect(n.top, "drag-data-received", G_CALLBACK(OnDrop), h);
    if (s.owner)
      if (GtkWindow* o = ToplevelOnGtk(s.owner)) gtk_window_set_transient_for(GTK_WINDOW(n.top), o);
  }
  GtkWidget* c = nullptr;
  switch (n.kind) {
    case kWidgetPlain:
    case kWidgetToolTips:
      break;
    case kWidgetPushButton:
      c = gtk_button_new_with_label("");
      Connect(c, "clicked", G_CALLBACK(OnClicked), h);
      break;
    case kWidgetCheckBox:
      c = gtk_check_button_new_with_label("");
      Connect(c, "clicked", G_CALLBACK(OnClicked), h);
      break;
    case kWidgetRadio:
      // Each radio button has a hidden partner, so that none of a group
      // need be chosen: the model decides which one is.
      n.dummyRadio = gtk_radio_button_new(nullptr);
      c = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(n.dummyRadio), "");
      Connect(c, "clicked", G_CALLBACK(OnClicked), h);
      break;
    case kWidgetGroupBox:
      c = gtk_frame_new("");
      break;
    case kWidgetEntry:
      c = gtk_entry_new();
      // By default an entry asks for a rather wide minimum, which would win over a narrower
      // rectangle from the model.
      gtk_entry_set_width_chars(GTK_ENTRY(c), 1);
      Connect(c, "changed", G_CALLBACK(OnEntryChanged), h);
      break;
    case kWidgetTextView:
      n.view = gtk_text_view_new();
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(n.view), (s.style & ES_AUTOHSCROLL) ? GTK_WRAP_NONE : GTK_WRAP_WORD);
      Connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(n.view)), "changed", G_CALLBACK(OnBufferChanged), h);
      c = Scrolled(n.view);
      break;
    case kWidgetCombo:
    case kWidgetComboEntry:
      c = n.kind == kWidgetCombo ? gtk_combo_box_text_new() : gtk_combo_box_text_new_with_entry();
      if (n.kind == kWidgetComboEntry) gtk_entry_set_width_chars(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c))), 1);
      Connect(c, "changed", G_CALLBACK(OnComboChanged), h);
      break;
    case kWidgetListBox:
    case kWidgetListView: {
      n.view = gtk_tree_view_new();
      GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(n.view));
      // The defaults are opposite: a list box selects one row unless a style asks for more, and a
      // list view selects several unless LVS_SINGLESEL is set.
      bool multi = n.kind == kWidgetListBox ? (s.style & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) != 0
                                            : !(s.style & LVS_SINGLESEL);
      gtk_tree_selection_set_mode(sel, multi ? GTK_SELECTION_MULTIPLE : GTK_SELECTION_SINGLE);
      if (n.kind == kWidgetListBox) {
        n.list = gtk_list_store_new(1, G_TYPE_STRING);
        gtk_tree_view_set_model(GTK_TREE_VIEW(n.view), GTK_TREE_MODEL(n.list));
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(n.view), FALSE);
        gtk_tree_view_append_column(GTK_TREE_VIEW(n.view),
                                    gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text",
                                                                             0, nullptr));
        Connect(sel, "changed", G_CALLBACK(OnListSelection), h);
        Connect(n.view, "row-activated", G_CALLBACK(OnListActivated), h);
      } else {
        // No store or columns are made here for a list view. Their number comes from the model, so
        // ApplyOnGtk builds them.
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(n.view), !(s.style & LVS_NOCOLUMNHEADER));
        Connect(n.view, "button-press-event", G_CALLBACK(OnListViewButton), h);
      }
      Connect(n.view, "focus-in-event", G_CALLBACK(OnFocusIn), h);
      c = Scrolled(n.view);
      break;
    }
    case kWidgetTree: {
      n.view = gtk_tree_view_new();
      // Only column 0 is displayed. Column 1 holds the item's handle, so that a row can be traced
      // back to its item in the model.
      n.tree = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_UINT64);
      gtk_tree_view_set_model(GTK_TREE_VIEW(n.view), GTK_TREE_MODEL(n.tree));
      gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(n.view), FALSE);
      gtk_tree_view_append_column(GTK_TREE_VIEW(n.view), gtk_tree_view_column_new_with_attributes(
                                                              "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
      Connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(n.view)), "changed", G_CALLBACK(OnTreeSelection), h);
      Connect(n.view, "focus-in-event", G_CALLBACK(OnFocusIn), h);
      c = Scrolled(n.view);
      break;
    }
    case kWidgetLabel:
      c = gtk_label_new("");
      gtk_label_set_line_wrap(GTK_LABEL(c), (s.style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP &&
                                                (s.style & SS_TYPEMASK) != SS_SIMPLE);
      gtk_label_set_xalign(GTK_LABEL(c), AlignOf(s.style, SS_CENTER, SS_RIGHT, SS_TYPEMASK));
      gtk_label_set_yalign(GTK_LABEL(c), (s.style & SS_CENTERIMAGE) ? 0.5f : 0.0f);
      break;
    case kWidgetImage:
      c = gtk_image_new();
      break;
    case kWidgetSeparator:
      c = gtk_separator_new((s.style & SS_TYPEMASK) == SS_ETCHEDVERT ? GTK_ORIENTATION_VERTICAL
                                                                      : GTK_ORIENTATION_HORIZONTAL);
      break;
    case kWidgetScale:
      c = gtk_scale_new_with_range((s.style & TBS_VERT) ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 0,
                                   100, 1);
      gtk_scale_set_draw_value(GTK_SCALE(c), FALSE);
      gtk_scale_set_digits(GTK_SCALE(c), 0);
      Connect(c, "value-changed", G_CALLBACK(OnScaleChanged), h);
      Connect(c, "button-press-event", G_CALLBACK(OnScaleButton), h);
      Connect(c, "button-release-event", G_CALLBACK(OnScaleButton), h);
      break;
    case kWidgetProgress:
      c = gtk_progress_bar_new();
      if (s.style & PBS_VERTICAL) gtk_orientable_set_orientation(GTK_ORIENTABLE(c), GTK_ORIENTATION_VERTICAL);
      break;
    case kWidgetStatusBar:
      c = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
      break;
    case kWidgetTabs:
      c = gtk_notebook_new();
      gtk_notebook_set_scrollable(GTK_NOTEBOOK(c), TRUE);
      if (s.style & TCS_BOTTOM) gtk_notebook_set_tab_pos(GTK_NOTEBOOK(c), GTK_POS_BOTTOM);
      Connect(c, "switch-page", G_CALLBACK(OnSwitchPage), h);
      break;
  }
  if (c) {
    // For lists and trees the control is only the scroller, so the focus handler was connected to
    // the inner view above.
    if (n.kind != kWidgetListBox && n.kind != kWidgetListView && n.kind != kWidgetTree)
      Connect(c, "focus-in-event", G_CALLBACK(OnFocusIn), h);
    n.control = c;
    gtk_fixed_put(GTK_FIXED(n.host), c, 0, 0);
    gtk_widget_show_all(c);
  }
  if (!n.top) {
    Node* p = FindOnGtk(s.parent);
    gtk_fixed_put(GTK_FIXED(p->host), n.host, s.rect.left, s.rect.top);
    n.placedIn = s.parent;
  }
  if (n.menubar == nullptr && s.menu) BuildMenuBarOnGtk(n, s.menu);
}

// Applies position and size, with sizes raised to at least 1. A top-level window is handled first
// and returns; the rest is for children, which are placed inside their parent's host.
void CMirror::PlaceOnGtk(Node& n, const Snapshot& s) {
  int w = std::max<LONG>(1, s.rect.right - s.rect.left), hgt = std::max<LONG>(1, s.rect.bottom - s.rect.top);
  if (n.top) {
    int cw = std::max<LONG>(1, s.client.right), ch = std::max<LONG>(1, s.client.bottom);
    gtk_widget_set_size_request(n.host, cw, ch);
    gtk_window_set_resizable(GTK_WINDOW(n.top), (s.style & WS_THICKFRAME) != 0);
    gtk_window_set_decorated(GTK_WINDOW(n.top), (s.style & WS_CAPTION) == WS_CAPTION);
    // GTK won't go below what the contents request, so asking for 1 by 1 shrinks the window to fit
    // them. With a client area of 300 by 200 it ends up that large plus any menu bar.
    gtk_window_resize(GTK_WINDOW(n.top), 1, 1);
    gtk_window_move(GTK_WINDOW(n.top), s.rect.left, s.rect.top);
    gtk_window_set_keep_above(GTK_WINDOW(n.top), (s.exStyle & WS_EX_TOPMOST) != 0);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(n.top), (s.exStyle & WS_EX_TOOLWINDOW) != 0);
    return;
  }
  // The model has given the window another parent. The move is made only when both hosts exist;
  // until then placedIn still names the container that really holds the widget.
  if (n.placedIn != s.parent) {
    Node* from = FindOnGtk(n.placedIn);
    Node* to = FindOnGtk(s.parent);
    if (to && from) {
      // Removing the host drops the container's reference, which may be the last, so one is held
      // across the move.
      g_object_ref(n.host);
      gtk_container_remove(GTK_CONTAINER(from->host), n.host);
      gtk_fixed_put(GTK_FIXED(to->host), n.host, s.rect.left, s.rect.top);
      g_object_unref(n.host);
      n.placedIn = s.parent;
    }
  }
  if (Node* p = FindOnGtk(n.placedIn)) gtk_fixed_move(GTK_FIXED(p->host), n.host, s.rect.left, s.rect.top);
  if (n.kind == kWidgetCombo || n.kind == kWidgetComboEntry) {
    // A combo box's rectangle includes its list: the box keeps its own
    // height, and so does its window (it must not cover what lies below).
    gtk_widget_set_size_request(n.control, w, -1);
    int natural = 0;
    // The first out argument is the minimum height, so that is what natural receives. With a
    // rectangle 120 high and a minimum of 34, the height used is 34.
    gtk_widget_get_preferred_height(n.control, &natural, nullptr);
    hgt = std::min(hgt, std::max(1, natural));
  } else if (n.control) {
    gtk_widget_set_size_request(n.control, w, hgt);
  }
  gtk_widget_set_size_request(n.host, w, hgt);
}

// Brings a node in line with a snapshot in two parts. Placement, visibility and the marked changes
// come first on every call; the content follows only if no input is pending and its digest has
// changed.
void CMirror::ApplyOnGtk(Node& n, const Snapshot& s, UINT what) {
  Applying a;
  bool full = (what & 1u) != 0;
  PlaceOnGtk(n, s);
  const ui_internal::ControlData& c = s.ctl;
  bool visible = (s.style & WS_VISIBLE) != 0;
  gtk_widget_set_sensitive(n.host, !(s.style & WS_DISABLED));
  if (n.top) {
    gtk_window_set_title(GTK_WINDOW(n.top), s.text.c_str());
    if (s.menu != n.menu) BuildMenuBarOnGtk(n, s.menu);
    gtk_widget_show(n.host);
    // Visibility is compared first, so that GTK is called only when it really changes.
    if (visible && !gtk_widget_get_visible(n.top)) gtk_widget_show(n.top);
    if (!visible && gtk_widget_get_visible(n.top)) gtk_widget_hide(n.top);
    // The opacity is a property of the real window, which exists once shown.
    if (GdkWindow* gw = gtk_widget_get_window(n.top)) gdk_window_set_opacity(gw, s.alpha / 255.0);
    if (visible) {
      if (s.showCmd == SW_SHOWMINIMIZED) gtk_window_iconify(GTK_WINDOW(n.top));
      else if (s.showCmd == SW_SHOWMAXIMIZED) gtk_window_maximize(GTK_WINDOW(n.top));
      else {
        gtk_window_deiconify(GTK_WINDOW(n.top));
        gtk_window_unmaximize(GTK_WINDOW(n.top));
      }
    }
  } else {
    gtk_widget_set_visible(n.host, visible);
  }
  // The window's region cuts its shape (an X shape for a top-level window).
  if (full || (what & (1u << kUiChangeRegion))) {
    bool has = WindowHasRegion(n.hwnd);
    std::vector<RECT> rects = has ? WindowRegionRects(n.hwnd) : std::vector<RECT>();
    // The shaped flag remembers an earlier region. When the model's region has been removed, one
    // more pass hands GTK a null region, which restores the full rectangle.
    if (has || n.shaped) {
      cairo_region_t* region = nullptr;
      if (has) {
        region = cairo_region_create();
        // The region is measured from the outer corner of the frame, but GTK shapes a top-level
        // window from inside it. With insets of 4 and 23, a rectangle at 4, 23 moves to 0, 0.
        // Children need no shift.
        int dx = n.top ? s.insets.left : 0, dy = n.top ? s.insets.top : 0;
        for (const RECT& r : rects) {
          cairo_rectangle_int_t ri{r.left - dx, r.top - dy, r.right - r.left, r.bottom - r.top};
          cairo_region_union_rectangle(region, &ri);
        }
      }
      if (n.top) gtk_widget_shape_combine_region(n.top, region);
      else if (GdkWindow* gw = gtk_widget_get_window(n.host)) gdk_window_shape_combine_region(gw, region, 0, 0);
      if (region) cairo_region_destroy(region);
      n.shaped = has;
    }
  }
  if (s.font && (full || (what & (1u << kUiChangeFont)))) SetFontOnGtk(n.view ? n.view : n.control, s.font);
  if (what & (1u << kUiChangeZOrder))
    if (n.top) gtk_window_present(GTK_WINDOW(n.top));
  // The focus is asked for again because it may have moved on since the mark was made. A widget
  // that already has it is skipped, as grabbing focus can select an entry's whole text.
  if ((what & (1u << kUiChangeFocus)) && GetFocus() == n.hwnd) {
    GtkWidget* f = n.view ? n.view : n.control ? n.control : n.host;
    if (gtk_widget_get_can_focus(f) && !gtk_widget_has_focus(f)) gtk_widget_grab_focus(f);
  }
  gtk_widget_queue_draw(n.host);
  // The digest isn't stored on this path, and InputTakenOnGtk marks the window again later, so the
  // content held back here is still shown.
  if (n.pendingInput > 0) return;  // the user's change has not reached the model yet

  // Rewriting a widget can lose its caret, selection and scroll position, so content is summed up
  // as text and applied only when that differs. A value used in the switch below prompts an update
  // by itself only if it is part of this text. The image counts by its handle, not its pixels.
  std::string digest = s.text + '\x1c' + ItemsDigest(c) +
                       StrPrintf("\x1c%d,%d,%d,%d,%d,%d,%d,%u,%zu,%d", c.cursel, c.check, c.pos, c.rangeMin,
                                 c.rangeMax, c.pageSize, c.readOnly ? 1 : 0, static_cast<unsigned>(s.style),
                                 static_cast<size_t>(c.image), static_cast<int>(c.treeSel));
  for (const auto& t : c.tree) digest += StrPrintf("%zu/%zu:", static_cast<size_t>(t.handle), static_cast<size_t>(t.parent)) + t.text;
  for (const auto& col : c.columns) digest += StrPrintf("|%d:", col.second) + col.first;
  for (size_t i = 0; i < c.partTexts.size(); ++i) digest += StrPrintf("#%d:", i < c.parts.size() ? c.parts[i] : 0) + c.partTexts[i];
  for (const auto& t : c.tools) digest += "~" + t.text;
  if (digest == n.shownContent) return;
  n.shownContent = digest;

  switch (n.kind) {
    case kWidgetPlain:
      break;
    case kWidgetPushButton:
    case kWidgetCheckBox:
    case kWidgetRadio: {
      if ((s.style & BS_BITMAP) && c.image) {
        if (GdkPixbuf* pix = PixbufOfBitmap(c.image)) {
          gtk_button_set_image(GTK_BUTTON(n.control), gtk_image_new_from_pixbuf(pix));
          gtk_button_set_always_show_image(GTK_BUTTON(n.control), TRUE);
          gtk_button_set_label(GTK_BUTTON(n.control), "");
          // The image widget holds its own reference to the pixbuf.
          g_object_unref(pix);
        }
      } else {
        gtk_button_set_use_underline(GTK_BUTTON(n.control), TRUE);
        gtk_button_set_label(GTK_BUTTON(n.control), MnemonicText(s.text).c_str());
      }
      if (n.kind == kWidgetCheckBox) {
        gtk_toggle_button_set_inconsistent(GTK_TOGGLE_BUTTON(n.control), c.check == BST_INDETERMINATE);
        // Setting the state makes GTK emit "clicked" just as a user's click does, which is one
        // reason for the Applying scope above. The indeterminate state is shown as inconsistent
        // and not active.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(n.control), c.check == BST_CHECKED);
      } else if (n.kind == kWidgetRadio) {
        // GTK won't let the active button of a radio group simply be switched off, so clearing it
        // means activating the hidden partner.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.check ? n.control : n.dummyRadio), TRUE);
      }
      break;
    }
    case kWidgetGroupBox:
      gtk_frame_set_label(GTK_FRAME(n.control), s.text.empty() ? nullptr : s.text.c_str());
      break;
    case kWidgetEntry:
      // Setting an entry's text moves the caret, so text that already matches, such as what the
      // user has just typed, is left alone.
      if (s.text != gtk_entry_get_text(GTK_ENTRY(n.control))) gtk_entry_set_text(GTK_ENTRY(n.control), s.text.c_str());
      gtk_editable_set_editable(GTK_EDITABLE(n.control), !c.readOnly && !(s.style & ES_READONLY));
      gtk_entry_set_visibility(GTK_ENTRY(n.control), !(s.style & ES_PASSWORD));
      gtk_entry_set_alignment(GTK_ENTRY(n.control), AlignOf(s.style, ES_CENTER, ES_RIGHT, ES_ALIGNMASK));
      // In GTK 0 means no limit. A limit of 32 stays 32, while 0 or 70000 becomes 0.
      gtk_entry_set_max_length(GTK_ENTRY(n.control), c.limit > 0 && c.limit < 65536 ? c.limit : 0);
      break;
    case kWidgetTextView: {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(n.view));
      GtkTextIter st, en;
      gtk_text_buffer_get_bounds(b, &st, &en);
      gchar* now = gtk_text_buffer_get_text(b, &st, &en, FALSE);
      std::string text = s.text;
      // The buffer's lines end in a bare newline. If "a\r\nb" weren't reduced to "a\nb" before
      // comparing, text with Windows line ends would never match and the buffer would be reset on
      // each update.
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      if (text != (now ? now : "")) gtk_text_buffer_set_text(b, text.c_str(), -1);
      g_free(now);
      gtk_text_view_set_editable(GTK_TEXT_VIEW(n.view), !c.readOnly && !(s.style & ES_READONLY));
      break;
    }
    case kWidgetCombo:
    case kWidgetComboEntry: {
      GtkComboBoxText* cb = GTK_COMBO_BOX_TEXT(n.control);
      gtk_combo_box_text_remove_all(cb);
      for (const auto& it : c.items) gtk_combo_box_text_append_text(cb, it.text.c_str());
      gtk_combo_box_set_active(GTK_COMBO_BOX(cb), c.cursel);
      // With an item chosen, GTK fills the entry from it; with none, the entry shows the window's
      // own text.
      if (n.kind == kWidgetComboEntry && c.cursel < 0)
        gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(cb))), s.text.c_str());
      break;
    }
    case kWidgetListBox: {
      GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(n.view));
      gtk_list_store_clear(n.list);
      bool multi = (s.style & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) != 0;
      for (size_t i = 0; i < c.items.size(); ++i) {
        GtkTreeIter it;
        gtk_list_store_insert_with_values(n.list, &it, -1, 0, c.items[i].text.c_str(), -1);
        // With multiple selection each item carries its own state; otherwise cursel names the one
        // row, so 2 selects the third and -1 selects none.
        if (multi ? c.items[i].state != 0 : static_cast<int>(i) == c.cursel) gtk_tree_selection_select_iter(sel, &it);
      }
      break;
    }
    case kWidgetListView: {
      // A list view without columns still gets one, so that its items' main text can be seen.
      int cols = std::max<int>(1, static_cast<int>(c.columns.size()));
      if (cols != n.columns) {
        // The store's column count is fixed when it is made, so a new count needs a new store, and
        // the old view columns go with the old one.
        while (GtkTreeViewColumn* old = gtk_tree_view_get_column(GTK_TREE_VIEW(n.view), 0))
          gtk_tree_view_remove_column(GTK_TREE_VIEW(n.view), old);
        if (n.list) g_object_unref(n.list);
        std::vector<GType> types(static_cast<size_t>(cols), G_TYPE_STRING);
        n.list = gtk_list_store_newv(cols, types.data());
        gtk_tree_view_set_model(GTK_TREE_VIEW(n.view), GTK_TREE_MODEL(n.list));
        for (int i = 0; i < cols; ++i) {
          GtkTreeViewColumn* col = gtk_tree_view_column_new_with_attributes("", gtk_cell_renderer_text_new(), "text",
                                                                            i, nullptr);
          gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
          gtk_tree_view_column_set_resizable(col, TRUE);
          gtk_tree_view_append_column(GTK_TREE_VIEW(n.view), col);
        }
        n.columns = cols;
      }
      // Runs over the model's columns, not cols, which is 1 even when the model has none.
      for (int i = 0; i < static_cast<int>(c.columns.size()); ++i) {
        GtkTreeViewColumn* col = gtk_tree_view_get_column(GTK_TREE_VIEW(n.view), i);
        gtk_tree_view_column_set_title(col, c.columns[static_cast<size_t>(i)].first.c_str());
        gtk_tree_view_column_set_fixed_width(col, std::max(1, c.columns[static_cast<size_t>(i)].second));
      }
      GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(n.view));
      gtk_list_store_clear(n.list);
      for (const auto& row : c.items) {
        GtkTreeIter it;
        gtk_list_store_append(n.list, &it);
        for (int col = 0; col < cols; ++col) {
          // Column 0 shows the item's text and column n shows sub-item n - 1, so column 2 reads
          // sub[1]. A row with too few sub-items is filled with empty cells.
          const std::string& t = col == 0 ? row.text
                                 : static_cast<size_t>(col - 1) < row.sub.size() ? row.sub[static_cast<size_t>(col - 1)]
                                                                                 : std::string();
          gtk_list_store_set(n.list, &it, col, t.c_str(), -1);
        }
        if (row.state & LVIS_SELECTED) gtk_tree_selection_select_iter(sel, &it);
      }
      break;
    }
    case kWidgetTree: {
      gtk_tree_store_clear(n.tree);
      // Maps handles to rows already inserted, so a parent must come before its children in the
      // list; an item whose parent isn't found goes to the top level. Tree store iterators stay
      // valid as rows are added, so they can be kept.
      std::map<HTREEITEM, GtkTreeIter> iters;
      GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(n.view));
      for (const auto& t : c.tree) {
        GtkTreeIter it;
        auto parent = iters.find(t.parent);
        gtk_tree_store_insert_with_values(n.tree, &it, parent == iters.end() ? nullptr : &parent->second, -1, 0,
                                          t.text.c_str(), 1, static_cast<guint64>(t.handle), -1);
        iters[t.handle] = it;
      }
      // Expanded before selecting, because GTK ignores a selection of a row hidden under a
      // collapsed parent.
      gtk_tree_view_expand_all(GTK_TREE_VIEW(n.view));
      auto chosen = iters.find(c.treeSel);
      if (chosen != iters.end()) gtk_tree_selection_select_iter(sel, &chosen->second);
      break;
    }
    case kWidgetLabel:
      if (s.style & SS_NOPREFIX) gtk_label_set_text(GTK_LABEL(n.control), s.text.c_str());
      else gtk_label_set_text_with_mnemonic(GTK_LABEL(n.control), MnemonicText(s.text).c_str());
      gtk_widget_set_size_request(n.control, std::max<LONG>(1, s.rect.right - s.rect.left), -1);
      break;
    case kWidgetImage:
      if (GdkPixbuf* pix = c.image ? PixbufOfBitmap(c.image) : nullptr) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(n.control), pix);
        g_object_unref(pix);
      } else {
        gtk_image_clear(GTK_IMAGE(n.control));
      }
      break;
    case kWidgetSeparator:
      break;
    case kWidgetScale: {
      GtkRange* r = GTK_RANGE(n.control);
      // Keeps the range at least one step wide: 5 to 5 becomes 5 to 6.
      int hi = std::max(c.rangeMin + 1, c.rangeMax);
      gtk_range_set_range(r, c.rangeMin, hi);
      gtk_range_set_increments(r, 1, std::max(1, c.pageSize));
      gtk_range_set_value(r, c.pos);
      gtk_scale_clear_marks(GTK_SCALE(n.control));
      // Ticks are drawn one per unit, so they are limited to short ranges: 0 to 100 gets 101
      // marks, 0 to 1000 none.
      if ((s.style & TBS_AUTOTICKS) && !(s.style & TBS_NOTICKS) && hi - c.rangeMin <= 100)
        for (int v = c.rangeMin; v <= hi; ++v)
          gtk_scale_add_mark(GTK_SCALE(n.control), v, (s.style & TBS_TOP) ? GTK_POS_TOP : GTK_POS_BOTTOM, nullptr);
      break;
    }
    case kWidgetProgress: {
      int span = c.rangeMax - c.rangeMin;
      // An empty or reversed range shows as 0 and avoids dividing by zero. For 50 to 150, position
      // 75 gives 25 / 100 = 0.25; positions outside the range are clamped.
      double f = span > 0 ? static_cast<double>(c.pos - c.rangeMin) / span : 0.0;
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(n.control), std::clamp(f, 0.0, 1.0));
      break;
    }
    case kWidgetStatusBar: {
      // GTK returns a separate list, so the labels can be destroyed while walking it. The list
      // itself must be freed here.
      GList* kids = gtk_container_get_children(GTK_CONTAINER(n.control));
      for (GList* l = kids; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
      g_list_free(kids);
      int left = 0;
      for (size_t i = 0; i < c.partTexts.size(); ++i) {
        GtkWidget* label = gtk_label_new(c.partTexts[i].c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        // Parts hold right edges, not widths, and a negative or missing edge means the part takes
        // the rest. Edges 100, 250 and -1 give widths of 100 and 150 and an expanding last part.
        int edge = i < c.parts.size() ? c.parts[i] : -1;
        bool last = edge < 0;
        if (!last) gtk_widget_set_size_request(label, std::max(1, edge - left), -1);
        gtk_box_pack_start(GTK_BOX(n.control), label, last, last, 0);
        left = edge;
      }
      if (c.partTexts.empty()) gtk_box_pack_start(GTK_BOX(n.control), gtk_label_new(s.text.c_str()), TRUE, TRUE, 0);
      gtk_widget_show_all(n.control);
      break;
    }
    case kWidgetTabs: {
      GtkNotebook* nb = GTK_NOTEBOOK(n.control);
      while (gtk_notebook_get_n_pages(nb) > static_cast<int>(c.items.size())) gtk_notebook_remove_page(nb, -1);
      // Pages are added and removed at the end, so the remaining ones are kept. They are empty
      // boxes, there only to carry the tabs.
      while (gtk_notebook_get_n_pages(nb) < static_cast<int>(c.items.size())) {
        GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // GTK won't switch to a page whose child is hidden, so it is shown before use.
        gtk_widget_show(page);
        gtk_notebook_append_page(nb, page, gtk_label_new(""));
      }
      for (size_t i = 0; i < c.items.size(); ++i)
        gtk_notebook_set_tab_label_text(nb, gtk_notebook_get_nth_page(nb, static_cast<int>(i)), c.items[i].text.c_str());
      if (c.cursel >= 0) gtk_notebook_set_current_page(nb, c.cursel);
      break;
    }
    case kWidgetToolTips:
      for (const auto& t : c.tools) {
        // With TTF_IDISHWND the tool's id is itself the window handle; otherwise the tip goes on
        // the window the tool belongs to. Tools whose window has no node are passed over.
        HWND tool = (t.flags & TTF_IDISHWND) ? static_cast<HWND>(t.id) : t.hwnd;
        if (Node* target = FindOnGtk(tool))
          gtk_widget_set_tooltip_text(target->control ? target->control : target->host, t.text.c_str());
      }
      break;
  }
}

}  // namespace gtk_internal
