// Pieces of the GTK backend shared by its sources (not for use elsewhere):
// the GTK thread with its task queue, and the mirror of the window model.
// Everything named ...OnGtk runs on the GTK thread only.
#pragma once

#include "platform/ui/backend.h"
#include "platform/ui/windowrec.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace gtk_internal {

// The GTK thread: runs tasks in the order they were handed over.
class CGtkThread {
 public:
  // Starts GTK on its own thread; false with the reason when the display
  // cannot be opened.
  bool Start(std::string* error);
  bool OnThread() const { return std::this_thread::get_id() == id_; }
  // Hands a task over without waiting.
  void Post(std::function<void()> task);
  // Runs a task and waits for it, serving the messages other threads send
  // to the caller meanwhile. Runs at once on the GTK thread itself.
  void Call(const std::function<void()>& task);
  // Ends the loop as the process ends, before the layer's own objects go:
  // later tasks are dropped and the thread touches nothing more.
  void StopAtExit();

 private:
  static gboolean RunTasks(gpointer self);
  GMainLoop* loop_ = nullptr;
  bool exiting_ = false;  // under mu_
  std::thread thread_;
  std::thread::id id_;
  GMainContext* context_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

CGtkThread& GtkThread();

// What the mirror copies out of the model for one window, under the
// layer's lock.
struct Snapshot {
  bool exists = false;
  std::string cls;
  bool builtin = false;
  DWORD style = 0, exStyle = 0;
  std::string text;
  RECT rect;        // relative to the parent's client area, or the screen
  RECT client;      // client size (right, bottom)
  RECT insets;      // frame thickness on each side (top-level windows)
  HWND parent = 0, owner = 0;
  HMENU menu = 0;
  HFONT font = 0;
  int showCmd = 0;
  int alpha = 255;
  bool modal = false;
  HBRUSH background = 0;
  ui_internal::ControlData ctl;
  bool hasCtl = false;
};
Snapshot TakeSnapshot(HWND hwnd);

// The kinds of widget a window becomes.
enum WidgetKind {
  kWidgetPlain,  // a window of its own class, a dialog, a page: drawn by its owner
  kWidgetPushButton,
  kWidgetCheckBox,
  kWidgetRadio,
  kWidgetGroupBox,
  kWidgetEntry,
  kWidgetTextView,
  kWidgetCombo,
  kWidgetComboEntry,
  kWidgetListBox,
  kWidgetLabel,
  kWidgetImage,
  kWidgetSeparator,
  kWidgetScale,
  kWidgetProgress,
  kWidgetStatusBar,
  kWidgetTabs,
  kWidgetTree,
  kWidgetListView,
  kWidgetToolTips,
};
WidgetKind KindOf(const Snapshot& s);

// One mirrored window.
struct Node {
  HWND hwnd = 0;
  WidgetKind kind = kWidgetPlain;
  GtkWidget* top = nullptr;      // the GtkWindow of a top-level window
  GtkWidget* box = nullptr;      // top-level: menu bar above the client area
  GtkWidget* menubar = nullptr;  // top-level with a menu
  HMENU menu = 0;
  std::string menuShape;         // the menu bar's items as last built
  GtkWidget* host = nullptr;     // GtkFixed with a window of its own: the client area
  GtkWidget* control = nullptr;  // the widget inside the host (none for plain windows)
  GtkWidget* view = nullptr;     // the tree or text view inside a scrolled control
  GtkWidget* dummyRadio = nullptr;
  GtkListStore* list = nullptr;
  GtkTreeStore* tree = nullptr;
  HWND placedIn = 0;             // the parent whose host holds this one
  int pendingInput = 0;          // user changes not yet taken by the model
  std::string shownContent;      // a digest of the content last shown
  int columns = -1;              // list view columns built
  int pictureW = -1, pictureH = -1;  // size last asked to paint
  bool shaped = false;              // a region cuts the window
  bool tracking = false;         // a scale's thumb is being dragged
};

class CGtkBackend;
CGtkBackend* Backend();

// The mirror (gtkmirror.cpp).
class CMirror {
 public:
  // Marks a window for the next pass (any thread).
  void Mark(HWND hwnd, UINT what);
  void MarkMenus();
  // Runs the pass: creates, updates and destroys widgets (GTK thread).
  void SyncOnGtk();
  Node* FindOnGtk(HWND hwnd);
  // The native X window of the window's client area (GTK thread).
  unsigned long NativeIdOnGtk(HWND hwnd);
  // The user's change has reached the model (GTK thread).
  void InputTakenOnGtk(HWND hwnd);
  // Hands a user's change to the window's thread; the control keeps what
  // the user did until the change is taken (GTK thread).
  void PostInputOnGtk(HWND hwnd, std::function<void()> change);
  void SetModalOnGtk(HWND dialog);
  GtkWindow* ToplevelOnGtk(HWND hwnd);
  // The widget showing the window (for popups placed at a control).
  GtkWidget* WidgetOnGtk(HWND hwnd);
  std::string DescribeOnGtk(HWND hwnd);

 private:
  void EnsureOnGtk(HWND hwnd, const Snapshot& s);
  void CreateOnGtk(Node& n, const Snapshot& s);
  // what: the kUiChange... bits marked; bit 0 for a new window.
  void ApplyOnGtk(Node& n, const Snapshot& s, UINT what);
  void PlaceOnGtk(Node& n, const Snapshot& s);
  void DestroyOnGtk(HWND hwnd);

  std::mutex mu_;
  std::map<HWND, UINT> dirty_;
  bool menusDirty_ = false;
  bool scheduled_ = false;
  std::map<HWND, Node> nodes_;  // GTK thread only
};

CMirror& Mirror();

// Menus (gtkmenus.cpp): a menu bar or popup built from a layer menu,
// whose activations go to the window as WM_COMMAND.
void BuildMenuBarOnGtk(Node& n, HMENU menu);
void UpdateMenuBarOnGtk(Node& n);
GtkWidget* BuildPopupOnGtk(HMENU menu, int* chosen);

// Non-zero while the mirror writes into widgets: the signals this causes
// are not the user's (GTK thread).
extern int g_applying;

// Signal data: the window handle a widget stands for.
inline HWND HwndOf(gpointer p) { return static_cast<HWND>(reinterpret_cast<uintptr_t>(p)); }
inline gpointer DataOf(HWND h) { return reinterpret_cast<gpointer>(static_cast<uintptr_t>(h)); }

// The handlers of the user's input (gtkinput.cpp), connected by the mirror.
gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer p);
gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer p);
gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer p);
gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer p);
gboolean OnDraw(GtkWidget* w, cairo_t* cr, gpointer p);
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer p);
gboolean OnKey(GtkWidget* w, GdkEventKey* e, gpointer p);
gboolean OnConfigure(GtkWidget* w, GdkEventConfigure* e, gpointer p);
gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer p);
void OnDrop(GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint, guint time, gpointer p);
void OnClicked(GtkButton*, gpointer p);
void OnEntryChanged(GtkEditable* e, gpointer p);
void OnBufferChanged(GtkTextBuffer* b, gpointer p);
void OnComboChanged(GtkComboBox* c, gpointer p);
void OnListSelection(GtkTreeSelection* sel, gpointer p);
void OnListActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer p);
gboolean OnListViewButton(GtkWidget* view, GdkEventButton* e, gpointer p);
void OnTreeSelection(GtkTreeSelection* sel, gpointer p);
void OnSwitchPage(GtkNotebook*, GtkWidget*, guint page, gpointer p);
void OnScaleChanged(GtkRange* r, gpointer p);
gboolean OnScaleButton(GtkWidget*, GdkEventButton* e, gpointer p);

// Key codes: the layer's virtual key of a GDK key value (0 for none).
int VirtualKeyOf(guint keyval);
UINT ModifiersOf(guint state);

// Texts with '&' mnemonics as GTK writes them ('_').
std::string MnemonicText(const std::string& text);

}  // namespace gtk_internal
