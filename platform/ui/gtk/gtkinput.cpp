// The user's input on the display handed to the windows' threads: mouse
// and wheel on windows of their own classes, keys and closing on top-level
// windows, and what a person does with each kind of control. Every handler
// runs on the GTK thread and only posts: never a wait for a window's thread.
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gtk/gtkinternal.h"
#include "platform/ui/listcontrols.h"
#include "platform/ui/menu.h"
#include "platform/ui/message.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"

namespace gtk_internal {

// Turns GTK signals into window messages and model calls. A handler gets its window's handle from
// the signal data and, where the kind of widget matters, the Node from the mirror. Events on plain
// windows are posted as mouse messages, while changes to controls go through PostInputOnGtk as
// lambdas that hold copies of the widget's values, so the window's thread needs no widget.
// Handlers of changes the mirror can cause itself return early while g_applying is set; otherwise
// its own writes would come back as the user's.
static WPARAM KeyFlags(guint state) {
  WPARAM f = 0;
  if (state & GDK_BUTTON1_MASK) f |= MK_LBUTTON;
  // GDK numbers the buttons left 1, middle 2, right 3, so button 3 is the right one.
  if (state & GDK_BUTTON3_MASK) f |= MK_RBUTTON;
  if (state & GDK_BUTTON2_MASK) f |= MK_MBUTTON;
  if (state & GDK_SHIFT_MASK) f |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) f |= MK_CONTROL;
  return f;
}

// Packs x into the low word and y into the high one, cutting fractions. The step through int16_t
// keeps the sign for points left of or above the window: -5, 10 becomes 0x000AFFFB. The values
// must fit in 16 signed bits.
static LPARAM PointParam(double x, double y) {
  return MAKELPARAM(static_cast<unsigned>(static_cast<int16_t>(x)), static_cast<unsigned>(static_cast<int16_t>(y)));
}

gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer p) {
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  if (!n) return FALSE;
  if (n->kind == kWidgetLabel || n->kind == kWidgetImage) {
    // A static that notifies is clicked when the button comes up over it.
    if (e->type == GDK_BUTTON_RELEASE && e->button == 1) Mirror().PostInputOnGtk(h, [h] { UiUserClick(h); });
    return FALSE;
  }
  if (n->kind != kWidgetPlain) return FALSE;
  UINT msg = 0;
  bool press = e->type == GDK_BUTTON_PRESS, dbl = e->type == GDK_2BUTTON_PRESS;
  if (e->button == 1) msg = dbl ? WM_LBUTTONDBLCLK : press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
  else if (e->button == 3) msg = dbl ? WM_RBUTTONDBLCLK : press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
  else if (e->button == 2) msg = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
  if (dbl && !(GetClassLongPtr(h, GCL_STYLE) & CS_DBLCLKS)) msg = e->button == 1 ? WM_LBUTTONDOWN : msg;
  // A triple press counts as neither press nor dbl, so the lines above took it for a button-up;
  // leaving here keeps that release from being posted.
  if (e->type == GDK_3BUTTON_PRESS) return FALSE;
  // Buttons beyond the third leave msg at 0 and are not reported.
  if (msg) PostMessage(h, msg, KeyFlags(e->state), PointParam(e->x, e->y));
  return FALSE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer p) {
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  if (n && n->kind == kWidgetPlain) {
    // The screen position is stored before the post, so it is in place when the window's thread
    // takes the move. The message itself carries client coordinates.
    SetCursorPos(static_cast<int>(e->x_root), static_cast<int>(e->y_root));
    PostMessage(h, WM_MOUSEMOVE, KeyFlags(e->state), PointParam(e->x, e->y));
  }
  return FALSE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer p) {
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  // With GDK_NOTIFY_INFERIOR the pointer went into a child and is still inside this window, so
  // that is no leave.
  if (n && n->kind == kWidgetPlain && e->detail != GDK_NOTIFY_INFERIOR) PostMessage(h, WM_MOUSELEAVE, 0, 0);
  return FALSE;
}

gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer p) {
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  if (!n || n->kind != kWidgetPlain) return FALSE;
  int delta = e->direction == GDK_SCROLL_UP ? WHEEL_DELTA : e->direction == GDK_SCROLL_DOWN ? -WHEEL_DELTA : 0;
  // GDK counts downward scrolling as positive, the wheel message upward, hence the minus: a
  // delta_y of 1.5 gives -180 with a WHEEL_DELTA of 120.
  if (e->direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->delta_y * WHEEL_DELTA);
  // Sideways scrolling and smooth steps too small for one unit give 0 and are dropped. Unlike the
  // other mouse messages, this one carries screen coordinates.
  if (delta)
    PostMessage(h, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<unsigned>(KeyFlags(e->state)), static_cast<unsigned>(delta)),
                PointParam(e->x_root, e->y_root));
  return FALSE;
}

gboolean OnDraw(GtkWidget* w, cairo_t* cr, gpointer p) {
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  if (!n || n->kind != kWidgetPlain) return FALSE;
  COLORREF c;
  HBRUSH brush = static_cast<HBRUSH>(GetClassLongPtr(h, GCLP_HBRBACKGROUND));
  // Without a class brush, or with one that has no single colour, only the window's picture is
  // painted.
  if (brush && GetBrushColor(brush, &c)) {
    // A COLORREF keeps red in the low byte: 0x000080FF is red 1.0, green about 0.5, blue 0.
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
    cairo_paint(cr);
  }
  WithWindowPicture(h, [&](void* s) {
    cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(s), 0, 0);
    cairo_paint(cr);
  });
  // An exposed window of a new size paints itself again.
  int aw = gtk_widget_get_allocated_width(w), ah = gtk_widget_get_allocated_height(w);
  // The size is noted before the repaint is posted, so the draw which that repaint causes finds it
  // unchanged and the two do not chase each other. The Node starts with -1, so the first draw
  // always asks for a paint.
  if (aw != n->pictureW || ah != n->pictureH) {
    n->pictureW = aw;
    n->pictureH = ah;
    PostWindowCall(h, [h] {
      InvalidateRect(h, nullptr, TRUE);
      UpdateWindow(h);
    });
  }
  // FALSE lets GTK go on and draw the child widgets over the picture.
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer p) {
  HWND h = HwndOf(p);
  PostWindowCall(h, [h] { UiUserClose(h); });
  return TRUE;  // the model decides whether the window goes
}

// The window the keyboard talks to: the model's focus when it lies in
// this top-level window, else the window itself.
static HWND KeyTarget(HWND top) {
  HWND f = GetFocus();
  for (HWND a = f; a; a = GetParent(a))
    if (a == top) return f;
  return top;
}

gboolean OnKey(GtkWidget* w, GdkEventKey* e, gpointer p) {
  HWND top = HwndOf(p);
  int vk = VirtualKeyOf(e->keyval);
  if (!vk) return FALSE;
  // Set before the post, so the modifiers are known when the window's thread takes the key.
  SetKeyModifiers(ModifiersOf(e->state));
  bool down = e->type == GDK_KEY_PRESS;
  bool alt = (e->state & GDK_MOD1_MASK) != 0;
  PostMessage(KeyTarget(top), down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP),
              static_cast<WPARAM>(vk), 0);
  // Enter and Escape belong to the dialog (default button, Cancel), except
  // in a text view, where Enter makes a new line.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(w));
  // The key has been posted already; TRUE only keeps GTK from acting on it as well.
  if ((vk == VK_RETURN && !(focus && GTK_IS_TEXT_VIEW(focus))) || vk == VK_ESCAPE) return TRUE;
  return FALSE;
}

// Carries a move or resize of the GtkWindow into the model. The numbers are read here, but the
// comparison with the model runs on the window's thread.
gboolean OnConfigure(GtkWidget* w, GdkEventConfigure* e, gpointer p) {
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  if (!n || !gtk_widget_get_mapped(w)) return FALSE;
  // The event's height covers the menu bar and the client area: 325 with a visible bar of 25
  // leaves a client height of 300.
  int menuH = n->menubar && gtk_widget_get_visible(n->menubar) ? gtk_widget_get_allocated_height(n->menubar) : 0;
  int x, y;
  gtk_window_get_position(GTK_WINDOW(w), &x, &y);
  int cw = e->width, ch = e->height - menuH;
  PostWindowCall(h, [h, x, y, cw, ch] {
    RECT r, c;
    if (!GetWindowRect(h, &r) || !GetClientRect(h, &c)) return;
    // The frame is what the model's window has beyond its client area. With a window 410 wide and
    // a client 400 wide, fw is 10, so a new client width of 500 asks for a window of 510.
    int fw = (r.right - r.left) - c.right, fh = (r.bottom - r.top) - c.bottom;
    // A move that came from the model returns here as a configure event with equal numbers; the
    // test stops it from going round again.
    if (r.left != x || r.top != y || c.right != cw || c.bottom != ch)
      SetWindowPos(h, 0, x, y, cw + fw, ch + fh, SWP_NOZORDER | SWP_NOACTIVATE);
  });
  return FALSE;
}

gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer p) {
  HWND h = HwndOf(p);
  if (g_applying) return FALSE;
  PostWindowCall(h, [h] {
    // Tested when the window's thread runs the call, not when GTK reports the focus, because the
    // model's focus may have moved in between.
    if (GetFocus() != h) SetFocus(h);
  });
  return FALSE;
}

void OnDrop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint, guint time, gpointer p) {
  HWND h = HwndOf(p);
  std::vector<std::string> names;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris) {
    for (gchar** u = uris; *u; ++u) {
      gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
      // A file URI becomes a path with its escapes decoded. One that names no local file cannot be
      // converted and is passed on as written.
      names.push_back(file ? file : *u);
      g_free(file);
    }
    g_strfreev(uris);
  } else if (guchar* text = gtk_selection_data_get_text(data)) {
    // Without URIs, the whole dropped text is handed over as a single name.
    names.push_back(reinterpret_cast<char*>(text));
    g_free(text);
  }
  Node* n = Mirror().FindOnGtk(h);
  int menuH = n && n->menubar ? gtk_widget_get_allocated_height(n->menubar) : 0;
  // The drop's y counts from above the menu bar, the model's from the client area: 100 under a bar
  // of 25 becomes 75.
  bool ok = UiUserDropFiles(h, names, POINT{x, y - menuH});
  // The drag's source waits for this answer, so it is given for a refused drop too. FALSE tells it
  // not to delete its data.
  gtk_drag_finish(ctx, ok, FALSE, time);
}

void OnClicked(GtkButton*, gpointer p) {
  // GTK also emits "clicked" when a program sets a check box or radio button, so the mirror's own
  // writes have to be left out here.
  if (g_applying) return;
  HWND h = HwndOf(p);
  Mirror().PostInputOnGtk(h, [h] { UiUserClick(h); });
}

void OnEntryChanged(GtkEditable* e, gpointer p) {
  if (g_applying) return;
  HWND h = HwndOf(p);
  std::string text = gtk_entry_get_text(GTK_ENTRY(e));
  Mirror().PostInputOnGtk(h, [h, text] {
    // Compared on the window's thread: a text the model already has is not typed a second time.
    if (GetWindowTextString(h) != text) UiUserType(h, text);
  });
}

void OnBufferChanged(GtkTextBuffer* b, gpointer p) {
  if (g_applying) return;
  HWND h = HwndOf(p);
  GtkTextIter s, e;
  gtk_text_buffer_get_bounds(b, &s, &e);
  gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
  std::string text = t ? t : "";
  g_free(t);
  Mirror().PostInputOnGtk(h, [h, text] {
    if (GetWindowTextString(h) != text) UiUserType(h, text);
  });
}

void OnComboChanged(GtkComboBox* c, gpointer p) {
  if (g_applying) return;
  HWND h = HwndOf(p);
  // In a combo with an entry, -1 means that the user typed, and the entry's text is sent instead
  // of a row.
  int index = gtk_combo_box_get_active(c);
  std::string text;
  if (index < 0 && gtk_combo_box_get_has_entry(c))
    text = gtk_entry_get_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(c))));
  Mirror().PostInputOnGtk(h, [h, index, text] {
    if (index >= 0) UiUserSelect(h, index);
    else if (GetWindowTextString(h) != text) UiUserType(h, text);
  });
}

void OnListSelection(GtkTreeSelection* sel, gpointer p) {
  if (g_applying) return;
  HWND h = HwndOf(p);
  std::vector<int> rows;
  GList* paths = gtk_tree_selection_get_selected_rows(sel, nullptr);
  // The list is flat, so a path's first index is the row number.
  for (GList* l = paths; l; l = l->next) rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(l->data))[0]);
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  Mirror().PostInputOnGtk(h, [h, rows] {
    bool multi = (GetWindowLong(h, GWL_STYLE) & (LBS_EXTENDEDSEL | LBS_MULTIPLESEL)) != 0;
    if (!multi) {
      // A single-selection list ignores an empty selection; the model keeps the row it had.
      if (!rows.empty()) UiUserSelect(h, rows[0]);
      return;
    }
    // Row -1 stands for all rows. Clearing first and then setting each one leaves exactly GTK's
    // selection: for rows 1 and 3 that is one clearing and two settings.
    SendMessage(h, LB_SETSEL, FALSE, -1);
    for (int r : rows) SendMessage(h, LB_SETSEL, TRUE, r);
    // The parent is told once, after the last row, so that it finds the finished selection.
    ui_internal::NotifyParentCommand(h, LBN_SELCHANGE);
  });
}

void OnListActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer p) {
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  if (n && n->kind == kWidgetListBox) Mirror().PostInputOnGtk(h, [h] { ui_internal::NotifyParentCommand(h, LBN_DBLCLK); });
}

gboolean OnListViewButton(GtkWidget* view, GdkEventButton* e, gpointer p) {
  HWND h = HwndOf(p);
  GtkTreePath* path = nullptr;
  // A click below the last row has no path and is left to GTK.
  if (!gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(view), static_cast<int>(e->x), static_cast<int>(e->y), &path,
                                     nullptr, nullptr, nullptr))
    return FALSE;
  int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  // The right button gives 1 even on a double press; another button gives 2 on a double press and
  // 0 otherwise.
  int button = e->button == 3 ? 1 : e->type == GDK_2BUTTON_PRESS ? 2 : 0;
  // Without this a triple press would go out as one more single click, code 0.
  if (e->type == GDK_3BUTTON_PRESS) return FALSE;
  Mirror().PostInputOnGtk(h, [h, row, button] { UiUserClickRow(h, row, button); });
  return button == 1;  // a right click does not move GTK's selection
}

void OnTreeSelection(GtkTreeSelection* sel, gpointer p) {
  if (g_applying) return;
  HWND h = HwndOf(p);
  GtkTreeModel* model;
  GtkTreeIter it;
  // An emptied selection sends nothing. This call works only for a tree that allows one selected
  // row at most.
  if (!gtk_tree_selection_get_selected(sel, &model, &it)) return;
  guint64 item = 0;
  // Column 1 holds the item's handle. GTK writes through the pointer by the column's type, so the
  // store's column must be 64 bits wide as well.
  gtk_tree_model_get(model, &it, 1, &item, -1);
  Mirror().PostInputOnGtk(h, [h, item] { UiUserSelectTreeItem(h, static_cast<HTREEITEM>(item)); });
}

void OnSwitchPage(GtkNotebook*, GtkWidget*, guint page, gpointer p) {
  if (g_applying) return;
  HWND h = HwndOf(p);
  // The page comes from the signal, because the notebook still reports the old page as current
  // while "switch-page" is being handled.
  Mirror().PostInputOnGtk(h, [h, page] { UiUserSelectTab(h, static_cast<int>(page)); });
}

// A track bar tells its parent where the thumb is while it moves and when
// the move ends.
static void SendTrack(HWND h, int code, int pos) {
  // SendMessage waits for the parent, so this is called only inside changes handed to
  // PostInputOnGtk, which run on the window's thread. The track bar's handle goes along as the
  // LPARAM to tell the parent which bar moved.
  HWND parent = GetParent(h);
  UINT msg = (GetWindowLong(h, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  SendMessage(parent, msg, MAKEWPARAM(static_cast<unsigned>(code), static_cast<unsigned>(pos)), static_cast<LPARAM>(h));
}

void OnScaleChanged(GtkRange* r, gpointer p) {
  if (g_applying) return;
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  // Adding one half before the cut rounds to the nearest step: 4.6 becomes 5, 4.4 becomes 4.
  int pos = static_cast<int>(gtk_range_get_value(r) + 0.5);
  // A change outside a drag, such as by key, is a whole move and carries its own end. During a
  // drag, OnScaleButton reports the end on release.
  bool ends = n && !n->tracking;
  Mirror().PostInputOnGtk(h, [h, pos, ends] {
    SendMessage(h, TBM_SETPOS, TRUE, pos);
    // Read back so that the parent hears the position the control settled on, not the one asked
    // for.
    int now = static_cast<int>(SendMessage(h, TBM_GETPOS, 0, 0));
    SendTrack(h, TB_THUMBTRACK, now);
    if (ends) SendTrack(h, TB_ENDTRACK, 0);
  });
}

gboolean OnScaleButton(GtkWidget*, GdkEventButton* e, gpointer p) {
  HWND h = HwndOf(p);
  Node* n = Mirror().FindOnGtk(h);
  if (!n) return FALSE;
  if (e->type == GDK_BUTTON_PRESS) {
    n->tracking = true;
  } else if (e->type == GDK_BUTTON_RELEASE && n->tracking) {
    // Cleared before the end is posted, so one drag reports its end once and a release without a
    // press reports none.
    n->tracking = false;
    Mirror().PostInputOnGtk(h, [h] { SendTrack(h, TB_ENDTRACK, 0); });
  }
  return FALSE;
}

}  // namespace gtk_internal
