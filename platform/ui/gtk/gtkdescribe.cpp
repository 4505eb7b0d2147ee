// What the display shows of a window, read back from its widgets.
#include "platform/text.h"
#include "platform/ui/gtk/gtkinternal.h"

namespace gtk_internal {

namespace {
// Builds a one-line text of a mirrored window from the live GTK widgets, not from the window
// model. DescribeOnGtk finds the window's Node, writes the hidden and disabled marks, then lets
// the node's kind decide which widget to read. Lists, combos and trees pass through TreeRows,
// which walks a GtkTreeModel level by level, and SelectedRows adds the paths of the selected rows.
// It must run on the GTK thread, since both the widgets and the mirror's nodes belong to it.
std::string TreeRows(GtkTreeModel* model, GtkTreeIter* parent, int columns) {
  std::string out;
  GtkTreeIter it;
  bool first = true;
  // A null parent starts at the top-level rows. A level without rows fails at once and gives an
  // empty string.
  for (bool ok = gtk_tree_model_iter_children(model, &it, parent); ok; ok = gtk_tree_model_iter_next(model, &it)) {
    if (!first) out += ";";
    first = false;
    for (int c = 0; c < columns; ++c) {
      gchar* t = nullptr;
      // The model hands out a copy of the cell, freed below; a cell without text leaves t null.
      gtk_tree_model_get(model, &it, c, &t, -1);
      out += (c ? "," : "") + std::string(t ? t : "");
      g_free(t);
    }
    // Children follow their row in parentheses: with one column, row A with children B and C, then
    // row D, gives "A(B;C);D".
    if (gtk_tree_model_iter_has_child(model, &it)) out += "(" + TreeRows(model, &it, columns) + ")";
  }
  return out;
}

// A path counts from 0 at each level, so the third child of the second top row is "1:2". Several
// selected rows are joined by commas, as in "0,2".
std::string SelectedRows(GtkWidget* view) {
  std::string out;
  GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), nullptr);
  for (GList* l = paths; l; l = l->next) {
    gchar* p = gtk_tree_path_to_string(static_cast<GtkTreePath*>(l->data));
    out += std::string(out.empty() ? "" : ",") + p;
    g_free(p);
  }
  // Both the list and the paths in it belong to the caller.
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return out;
}

std::string ButtonText(GtkWidget* b) {
  const gchar* l = gtk_button_get_label(GTK_BUTTON(b));
  return l ? l : "";
}
}  // namespace

std::string CMirror::DescribeOnGtk(HWND hwnd) {
  Node* n = FindOnGtk(hwnd);
  if (!n) return "";
  std::string out;
  // A top-level window is shown or hidden through its GtkWindow, a child through its host. The
  // visible flag is the widget's own, while the sensitivity asked for below also counts the
  // parents: a child of a disabled window reads "disabled", but a child of a hidden one does not
  // read "hidden".
  GtkWidget* shown = n->top ? n->top : n->host;
  if (!gtk_widget_get_visible(shown)) out += "hidden ";
  if (!gtk_widget_is_sensitive(n->host)) out += "disabled ";
  GtkWidget* c = n->control;
  switch (n->kind) {
    case kWidgetPlain:
      out += n->top ? std::string("window \"") + gtk_window_get_title(GTK_WINDOW(n->top)) + "\"" : "window";
      break;
    case kWidgetPushButton: out += "button " + ButtonText(c); break;
    case kWidgetCheckBox:
    case kWidgetRadio:
      out += (n->kind == kWidgetRadio ? "radio " : "check ") + ButtonText(c) +
             (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c)) ? " on" : " off");
      break;
    case kWidgetGroupBox: out += std::string("group ") + (gtk_frame_get_label(GTK_FRAME(c)) ? gtk_frame_get_label(GTK_FRAME(c)) : ""); break;
    case kWidgetEntry:
      out += std::string("entry ") + gtk_entry_get_text(GTK_ENTRY(c)) +
             (gtk_editable_get_editable(GTK_EDITABLE(c)) ? "" : " read-only");
      break;
    case kWidgetTextView: {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(n->view));
      GtkTextIter s, e;
      gtk_text_buffer_get_bounds(b, &s, &e);
      gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
      out += std::string("text ") + (t ? t : "");
      g_free(t);
      break;
    }
    case kWidgetCombo:
    case kWidgetComboEntry: {
      gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(c));
      // The index is -1 when no row is active, as after typing: "abc" typed over rows a and b
      // gives "combo -1 abc [a;b]".
      out += StrPrintf("combo %d ", gtk_combo_box_get_active(GTK_COMBO_BOX(c))) + (t ? t : "") + " [" +
             TreeRows(gtk_combo_box_get_model(GTK_COMBO_BOX(c)), nullptr, 1) + "]";
      g_free(t);
      break;
    }
    case kWidgetListBox:
      out += "list [" + TreeRows(GTK_TREE_MODEL(n->list), nullptr, 1) + "] selected " + SelectedRows(n->view);
      break;
    case kWidgetListView: {
      std::string heads;
      // The column count is -1 until the columns are built; neither this loop nor TreeRows then
      // reads a cell.
      for (int i = 0; i < n->columns; ++i) {
        const gchar* t = gtk_tree_view_column_get_title(gtk_tree_view_get_column(GTK_TREE_VIEW(n->view), i));
        heads += std::string(i ? "," : "") + (t ? t : "");
      }
      out += "rows {" + heads + "} [" + TreeRows(GTK_TREE_MODEL(n->list), nullptr, n->columns) + "] selected " +
             SelectedRows(n->view);
      break;
    }
    case kWidgetTree:
      out += "tree [" + TreeRows(GTK_TREE_MODEL(n->tree), nullptr, 1) + "] selected " + SelectedRows(n->view);
      break;
    case kWidgetLabel: out += std::string("label ") + gtk_label_get_text(GTK_LABEL(c)); break;
    case kWidgetImage: {
      // The storage type is asked first because GTK gives out a pixbuf only from an image that
      // holds one; an icon name, for example, ends as "image none".
      GdkPixbuf* p = gtk_image_get_storage_type(GTK_IMAGE(c)) == GTK_IMAGE_PIXBUF ? gtk_image_get_pixbuf(GTK_IMAGE(c)) : nullptr;
      out += p ? StrPrintf("image %dx%d", gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)) : "image none";
      break;
    }
    case kWidgetSeparator: out += "separator"; break;
    case kWidgetScale: {
      GtkAdjustment* a = gtk_range_get_adjustment(GTK_RANGE(c));
      out += StrPrintf("scale %g of %g..%g", gtk_adjustment_get_value(a), gtk_adjustment_get_lower(a),
                       gtk_adjustment_get_upper(a));
      break;
    }
    case kWidgetProgress: out += StrPrintf("progress %.2f", gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(c))); break;
    case kWidgetStatusBar: {
      out += "status";
      // The list is a new one but its labels still belong to the status bar, so only the list is
      // freed.
      GList* kids = gtk_container_get_children(GTK_CONTAINER(c));
      for (GList* l = kids; l; l = l->next) out += std::string(" |") + gtk_label_get_text(GTK_LABEL(l->data));
      g_list_free(kids);
      break;
    }
    case kWidgetTabs: {
      GtkNotebook* nb = GTK_NOTEBOOK(c);
      out += "tabs";
      for (int i = 0; i < gtk_notebook_get_n_pages(nb); ++i)
        out += std::string(" ") + gtk_notebook_get_tab_label_text(nb, gtk_notebook_get_nth_page(nb, i));
      // GTK gives -1 here for a notebook without pages.
      out += StrPrintf(" at %d", gtk_notebook_get_current_page(nb));
      break;
    }
    case kWidgetToolTips: out += "tooltips"; break;
  }
  return out;
}

}  // namespace gtk_internal
