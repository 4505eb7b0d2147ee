/*
 * Runs GTK on a dedicated thread and answers the windowing layer's requests with real dialogs,
 * menus, tray icons and cursors. Requests go through one task queue: Post leaves a task and
 * returns, while Call also waits for its result and serves messages meanwhile. Window changes are
 * only marked on the mirror, so tasks that need current widgets call SyncOnGtk first. Functions
 * whose names end in OnGtk are reached through these tasks and touch GTK without locks of their
 * own. StartGtkBackend must finish before Backend() gives a pointer, and the thread and its queue
 * are left allocated until the process ends.
 */
#include "platform/ui/gtk/gtkbackend.h"

#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/ui/gdi.h"
#include "platform/ui/gtk/gtkinternal.h"
#include "platform/ui/message.h"
#include "platform/ui/resources.h"
#include "platform/ui/shell.h"
#include "platform/ui/window.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace gtk_internal {

// The GTK thread and what it uses run until the process ends: nothing of
// theirs is destroyed at exit under the running thread.
CGtkThread& GtkThread() {
  static CGtkThread* t = new CGtkThread;
  return *t;
}

// Starts the thread and blocks until it has either opened the display or given up. The lambda
// captures this function's locals by reference, so after reporting ready the thread may touch only
// members; the locals die when Start returns.
bool CGtkThread::Start(std::string* error) {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false, ok = false;
  thread_ = std::thread([&] {
    // Stored before ready is published under the mutex, so whoever uses this object after Start
    // returns sees the finished id.
    id_ = std::this_thread::get_id();
    // GTK belongs to this thread alone; it is started here and runs here.
    if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
      std::lock_guard<std::mutex> g(m);
      ready = true;
      cv.notify_all();
      return;
    }
    // Must be set before ready is reported, because Post uses the context as soon as Start has
    // returned.
    context_ = g_main_context_default();
    {
      std::lock_guard<std::mutex> g(m);
      ok = true;
      ready = true;
      // Notified with the mutex still held: the waiter cannot return from Start and destroy the
      // condition variable in the middle of this call.
      cv.notify_all();
    }
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_loop_run(loop_);
  });
  std::unique_lock<std::mutex> g(m);
  cv.wait(g, [&] { return ready; });
  if (!ok) {
    g.unlock();
    // Joining leaves thread_ empty, so a later attempt can assign a new thread to it; assigning
    // over a joinable std::thread would terminate the process.
    thread_.join();
    if (error) *error = "cannot open the X display \"" + std::string(getenv("DISPLAY") ? getenv("DISPLAY") : "") + "\"";
    return false;
  }
  // The GTK thread runs for the rest of the process.
  thread_.detach();
  return true;
}

// Drains the queue in posting order. The mutex is held only to take a task, not to run it, so a
// task can itself post more work.
gboolean CGtkThread::RunTasks(gpointer self) {
  auto* t = static_cast<CGtkThread*>(self);
  {
    std::lock_guard<std::mutex> g(t->mu_);
    // Cleared before the first task runs, not after the last. A Post made while a task sits in a
    // nested loop then attaches a fresh source, which that loop can dispatch; otherwise the new
    // task would wait until the message box closed.
    t->scheduled_ = false;
  }
  // One task at a time: a task that runs a nested loop (a message box)
  // lets the later ones run inside it, in their order.
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> g(t->mu_);
      // Once exiting_ is set, whatever is still queued stays there unrun.
      if (t->tasks_.empty() || t->exiting_) break;
      task = std::move(t->tasks_.front());
      t->tasks_.pop_front();
    }
    task();
  }
  return G_SOURCE_REMOVE;
}

// Queues the task and asks for a drain only when none is pending: three posts before the drain
// starts give one source and three tasks run in order. Captures must stay valid after the caller
// has gone on, so posted lambdas capture by value.
void CGtkThread::Post(std::function<void()> task) {
  bool schedule;
  {
    std::lock_guard<std::mutex> g(mu_);
    tasks_.push_back(std::move(task));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  // Done after mu_ is released: if the calling thread already owns the context, GLib runs RunTasks
  // directly inside this call, and RunTasks locks mu_ again.
  if (schedule) g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &CGtkThread::RunTasks, this, nullptr);
}

void CGtkThread::StopAtExit() {
  // The caller's own queue is gone by now: plain waiting only, on a state
  // the task shares (it may run after the wait gave up).
  struct Stop {
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
  };
  auto stop = std::make_shared<Stop>();
  Post([this, stop] {
    {
      std::lock_guard<std::mutex> g(mu_);
      exiting_ = true;
    }
    // Ends the outer loop started in Start; a dialog's nested loop is not ended by this.
    g_main_loop_quit(loop_);
    std::lock_guard<std::mutex> g(stop->m);
    stop->stopped = true;
    stop->cv.notify_all();
  });
  std::unique_lock<std::mutex> g(stop->m);
  // The predicate covers a task that finished before the wait began. After two seconds the exit
  // goes on even if the GTK thread is still busy.
  stop->cv.wait_for(g, std::chrono::seconds(2), [&] { return stop->stopped; });
}

// Runs the task on the GTK thread and returns when it is done. On that thread it runs in place,
// since waiting there would block the very thread that has to run it. Callers capture their locals
// by reference, which relies on Call not returning before the task has finished.
void CGtkThread::Call(const std::function<void()>& task) {
  if (OnThread()) {
    task();
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  Post([task, done] {
    task();
    *done = true;
    // Comes after the flag is set, so a woken waiter that checks done finds it true.
    NotifyUiWaiters();
  });
  WaitServingMessages([&] { return done->load(); }, -1);
}

// Maps an X key symbol to a virtual key code, or 0 when there is none. Both letter cases give the
// capital: GDK_KEY_c and GDK_KEY_C both return 'C'. GDK_KEY_F5 gives VK_F1 + 4. Symbols typed with
// Shift on the digit row, such as an exclamation mark, are not mapped back to their digit and give
// 0.
int VirtualKeyOf(guint keyval) {
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return static_cast<int>('A' + (keyval - GDK_KEY_a));
  if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return static_cast<int>('A' + (keyval - GDK_KEY_A));
  if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return static_cast<int>('0' + (keyval - GDK_KEY_0));
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) return VK_F1 + static_cast<int>(keyval - GDK_KEY_F1);
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_Tab:
    // With Shift held, X usually reports Tab as this separate symbol; Shift itself is carried by
    // ModifiersOf.
    case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return VK_DELETE;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Insert: return 0x2D;
    case GDK_KEY_Home: return 0x24;
    case GDK_KEY_End: return 0x23;
    case GDK_KEY_Page_Up: return 0x21;
    case GDK_KEY_Page_Down: return 0x22;
    case GDK_KEY_Left: return 0x25;
    case GDK_KEY_Up: return 0x26;
    case GDK_KEY_Right: return 0x27;
    case GDK_KEY_Down: return 0x28;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R: return VK_MENU;
    default: return 0;
  }
}

// Each modifier is tested by itself, so combinations add up; other state bits, such as Caps Lock
// or mouse buttons, are dropped.
UINT ModifiersOf(guint state) {
  UINT m = 0;
  if (state & GDK_SHIFT_MASK) m |= FSHIFT;
  if (state & GDK_CONTROL_MASK) m |= FCONTROL;
  if (state & GDK_MOD1_MASK) m |= FALT;
  return m;
}

// Turns ampersand mnemonics into GTK's underscore form. "Save && E&xit" becomes "Save & E_xit",
// and a literal underscore is doubled so that GTK shows it instead of underlining the next letter:
// "a_b" becomes "a__b".
std::string MnemonicText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// The backend itself: the answers that need a person, and the model's
// changes handed to the mirror.
class CGtkBackend : public IUiBackend {
 public:
  bool IsHeadless() const override { return false; }

  // With -assume given the program runs unattended: boxes and modal
  // dialogs are answered as without a display, never left for a person.
  int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT style) override {
    if (GetAssumeAnswer()) return MessageBoxWithoutPerson(text, caption, style);
    int answer = IDCANCEL;
    GtkThread().Call([&] { answer = MessageBoxOnGtk(owner, text, caption, style); });
    return answer;
  }

  bool FileDialog(FileDialogRequest& request) override {
    bool ok = false;
    GtkThread().Call([&] { ok = FileDialogOnGtk(request); });
    return ok;
  }

  // Returns an empty string when the dialog is cancelled or the choice has no local file name.
  std::string BrowseForFolder(HWND owner, const std::string& title, const std::string& initial) override {
    std::string chosen;
    GtkThread().Call([&] {
      GtkWidget* d = gtk_file_chooser_dialog_new(title.c_str(), Mirror().ToplevelOnGtk(owner),
                                                 GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                                                 "_Select", GTK_RESPONSE_ACCEPT, nullptr);
      if (!initial.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), initial.c_str());
      if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
        char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
        if (f) chosen = f;
        g_free(f);
      }
      gtk_widget_destroy(d);
    });
    return chosen;
  }

  // Shows the menu and waits in a nested loop until it closes. The popup is built with the address
  // of chosen, which stays 0 when there is no popup to show or nothing is picked.
  int TrackPopupMenu(HMENU menu, int x, int y, HWND owner) override {
    int chosen = 0;
    GtkThread().Call([&] {
      Mirror().SyncOnGtk();
      GtkWidget* popup = BuildPopupOnGtk(menu, &chosen);
      if (!popup) return;
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_signal_connect_swapped(popup, "deactivate", G_CALLBACK(g_main_loop_quit), loop);
      GtkWidget* anchor = Mirror().WidgetOnGtk(owner);
      GdkWindow* win = anchor ? gtk_widget_get_window(anchor) : nullptr;
      if (win && x != -1 && y != -1) {
        int ox = 0, oy = 0;
        // The caller gives screen coordinates, while GTK wants them relative to the toplevel: x =
        // 500 with the window's origin at 420 becomes 80. If either coordinate is -1, the menu
        // opens at the pointer instead.
        gdk_window_get_origin(gdk_window_get_toplevel(win), &ox, &oy);
        GdkRectangle at{x - ox, y - oy, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(popup), gdk_window_get_toplevel(win), &at, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
      } else {
        gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
      }
      // A popup that did not appear sends no deactivation, so running the loop for it would never
      // end.
      if (gtk_widget_get_visible(popup)) g_main_loop_run(loop);
      g_main_loop_unref(loop);
      // The activation comes after the deactivation: let it arrive.
      while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
      gtk_widget_destroy(popup);
    });
    return chosen;
  }

  // Posted without waiting, so the dialog handle is captured by value. The mirror is synchronised
  // first because the dialog's widget may not exist yet when it is to be made modal.
  void ModalDialogStarted(HWND dialog, int templateId) override {
    if (GetAssumeAnswer()) HeadlessBackend().ModalDialogStarted(dialog, templateId);
    GtkThread().Post([dialog] {
      Mirror().SyncOnGtk();
      Mirror().SetModalOnGtk(dialog);
    });
  }
  // A person ends the dialog (the -assume answer when given).
  bool ModalDialogIdle(HWND dialog) override {
    return GetAssumeAnswer() ? HeadlessBackend().ModalDialogIdle(dialog) : false;
  }

  bool TrayIcon(DWORD action, const NOTIFYICONDATA& data) override {
    bool ok = false;
    GtkThread().Call([&] { ok = TrayIconOnGtk(action, data); });
    return ok;
  }

  bool ShellOpen(const std::string& target) override { return HeadlessBackend().ShellOpen(target); }

  void WindowCreated(HWND h) override { Mirror().Mark(h, 0); }
  void WindowDestroyed(HWND h) override { Mirror().Mark(h, 0); }
  void WindowChanged(HWND h, UINT what) override {
    // The cursor bypasses the mirror. CursorOnGtk reads the current cursor when it runs and
    // applies it to the toplevels, so the window handle is not needed.
    if (what == kUiChangeCursor) {
      GtkThread().Post([] { CursorOnGtk(); });
      return;
    }
    Mirror().Mark(h, what);
  }
  void MenuChanged(HMENU) override { Mirror().MarkMenus(); }

  uintptr_t NativeWindowId(HWND hwnd) override {
    unsigned long id = 0;
    GtkThread().Call([&] {
      // A window created just now may only be marked so far; this pass brings the mirror up to
      // date before the id is asked for.
      Mirror().SyncOnGtk();
      id = Mirror().NativeIdOnGtk(hwnd);
    });
    return id;
  }

  SIZE DialogBaseUnits() override { return baseUnits_; }
  void Beep() override {
    GtkThread().Post([] { gdk_display_beep(gdk_display_get_default()); });
  }

  // Measured once on the GTK thread: the average width of the alphabet and
  // the line height of the default font.
  void MeasureOnGtk() {
    GtkWidget* label = gtk_label_new("");
    PangoLayout* layout = gtk_widget_create_pango_layout(label, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    gtk_widget_destroy(label);
    // w covers 52 letters, so w / 26 is twice the average width, and adding 1 before halving
    // rounds it. With w = 390 this is (15 + 1) / 2 = 8 for an average of 7.5. A failed measurement
    // keeps the headless units.
    if (w > 0 && h > 0) baseUnits_ = SIZE{(w / 26 + 1) / 2, h};
  }

  void StyleOnGtk() {
    // Dialog templates were laid out for small widgets: trim GTK's padding
    // so that a control fits the rectangle its template gives it.
    static const char kCss[] =
        "button, entry, combobox button, spinbutton, notebook tab { min-height: 0; padding-top: 1px; "
        "padding-bottom: 1px; }\n"
        "button { padding-left: 4px; padding-right: 4px; }\n"
        "entry { min-height: 0; padding-left: 3px; padding-right: 3px; }\n"
        "scale { padding-top: 2px; padding-bottom: 2px; }\n"
        "progressbar trough, progressbar progress { min-height: 6px; }\n"
        "checkbutton, radiobutton { padding: 0; }\n";
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen keeps its own reference to the provider, so the style stays in force.
    g_object_unref(css);
  }

 private:
  // The style packs three fields: bits 0-3 select the buttons, bits 4-7 the icon and bits 8-11 the
  // default button, counted from 0. For example 0x124 splits into buttons 4, icon 0x20 and default
  // 1, the second button.
  static int MessageBoxOnGtk(HWND owner, const std::string& text, const std::string& caption, UINT style) {
    Mirror().SyncOnGtk();
    UINT icon = style & 0xF0;
    GtkMessageType type = icon == MB_ICONERROR       ? GTK_MESSAGE_ERROR
                          : icon == MB_ICONQUESTION  ? GTK_MESSAGE_QUESTION
                          : icon == MB_ICONWARNING   ? GTK_MESSAGE_WARNING
                                                     : GTK_MESSAGE_INFO;
    // The text is passed as an argument to "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget* d = gtk_message_dialog_new(Mirror().ToplevelOnGtk(owner), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
    UINT buttons = style & 0xF;
    struct Choice {
      const char* label;
      int answer;
    };
    std::vector<Choice> choices;
    switch (buttons) {
      case MB_OKCANCEL: choices = {{"_OK", IDOK}, {"_Cancel", IDCANCEL}}; break;
      case MB_YESNOCANCEL: choices = {{"_Yes", IDYES}, {"_No", IDNO}, {"_Cancel", IDCANCEL}}; break;
      case MB_YESNO: choices = {{"_Yes", IDYES}, {"_No", IDNO}}; break;
      default: choices = {{"_OK", IDOK}}; break;
    }
    // The answer codes serve directly as GTK response ids, so gtk_dialog_run returns the answer
    // itself.
    for (const auto& c : choices) gtk_dialog_add_button(GTK_DIALOG(d), c.label, c.answer);
    UINT def = (style >> 8) & 0xF;
    // A default beyond the last button is ignored, leaving GTK's own choice.
    if (def < choices.size()) gtk_dialog_set_default_response(GTK_DIALOG(d), choices[def].answer);
    int r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    // The answers are positive, whereas GTK's built-in responses, such as the one for a closed
    // window, are negative.
    if (r > 0) return r;
    // Closed without a button: Cancel when there is one, No for a yes/no
    // question, else OK.
    if (buttons == MB_YESNO) return IDNO;
    if (buttons == MB_OK) return IDOK;
    return IDCANCEL;
  }

  // Reads the request and writes the result back into it: chosen paths are appended to files, and
  // filterIndex is set to the filter in use. On cancel both are left as they were and the result
  // is false.
  static bool FileDialogOnGtk(FileDialogRequest& req) {
    Mirror().SyncOnGtk();
    GtkWidget* d = gtk_file_chooser_dialog_new(
        req.title.empty() ? (req.save ? "Save" : "Open") : req.title.c_str(), Mirror().ToplevelOnGtk(req.owner),
        req.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
        req.save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
    // Multiple selection applies to opening only; the flag is ignored when saving.
    gtk_file_chooser_set_select_multiple(fc, !req.save && (req.flags & OFN_ALLOWMULTISELECT));
    gtk_file_chooser_set_do_overwrite_confirmation(fc, (req.flags & OFN_OVERWRITEPROMPT) != 0);
    std::vector<GtkFileFilter*> filters;
    for (const auto& [label, pattern] : req.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, label.c_str());
      // One filter may hold several patterns: "*.jpg;*.png" adds two, and empty pieces are
      // skipped.
      for (const std::string& p : SplitText(pattern, ";"))
        if (!p.empty()) gtk_file_filter_add_pattern(f, p.c_str());
      gtk_file_chooser_add_filter(fc, f);
      // The chooser takes over the filter's reference, so it is not released here. The pointers
      // stay usable until the dialog is destroyed, which is why the chosen filter is looked up
      // before that.
      filters.push_back(f);
    }
    // filterIndex counts from 1, so 2 selects filters[1]; 0 or a number past the end selects
    // nothing here.
    if (req.filterIndex >= 1 && req.filterIndex <= static_cast<int>(filters.size()))
      gtk_file_chooser_set_filter(fc, filters[static_cast<size_t>(req.filterIndex - 1)]);
    if (!req.initialFolder.empty()) gtk_file_chooser_set_current_folder(fc, req.initialFolder.c_str());
    if (!req.initialName.empty()) {
      if (req.save) {
        // GTK wants a bare name for saving: "/tmp/a.txt" suggests "a.txt". The folder part is
        // dropped; the starting folder comes from initialFolder alone.
        size_t slash = req.initialName.find_last_of('/');
        gtk_file_chooser_set_current_name(
            fc, slash == std::string::npos ? req.initialName.c_str() : req.initialName.substr(slash + 1).c_str());
      } else if (req.initialName[0] == '/') {
        // Preselecting a file to open needs an absolute path, so a relative name is ignored.
        gtk_file_chooser_set_filename(fc, req.initialName.c_str());
      }
    }
    bool ok = gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT;
    if (ok) {
      GSList* names = gtk_file_chooser_get_filenames(fc);
      for (GSList* l = names; l; l = l->next) {
        // The string is copied into the request before GTK's own copy is freed; the list cells are
        // freed separately after the loop.
        req.files.push_back(static_cast<char*>(l->data));
        g_free(l->data);
      }
      g_slist_free(names);
      GtkFileFilter* chosen = gtk_file_chooser_get_filter(fc);
      for (size_t i = 0; i < filters.size(); ++i)
        if (filters[i] == chosen) req.filterIndex = static_cast<int>(i + 1);
    }
    gtk_widget_destroy(d);
    return ok && !req.files.empty();
  }

  // The tray icons by (window, id).
  static std::map<std::pair<HWND, UINT>, GtkStatusIcon*>& Icons() {
    static auto* icons = new std::map<std::pair<HWND, UINT>, GtkStatusIcon*>;
    return *icons;
  }

  // The icon's id travels as the first message parameter and the mouse message as the second.
  // Posting keeps the GTK thread from waiting for the window's thread; an icon without a callback
  // message sends nothing.
  static void TrayClick(HWND hwnd, UINT id, UINT message, UINT mouse) {
    if (message) PostMessage(hwnd, message, id, static_cast<LPARAM>(mouse));
  }

  static bool TrayIconOnGtk(DWORD action, const NOTIFYICONDATA& data) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto key = std::make_pair(data.hWnd, data.uID);
    auto it = Icons().find(key);
    if (action == NIM_DELETE) {
      if (it == Icons().end()) return false;
      // Releasing the icon also frees the Target attached to it, through the destroy function
      // given with the data.
      g_object_unref(it->second);
      Icons().erase(it);
      return true;
    }
    // Refuses to add an icon that is already there and to change one that is not: both sides are
    // true in the first case and both false in the second.
    if ((action == NIM_ADD) == (it != Icons().end())) return false;
    GtkStatusIcon* icon = action == NIM_ADD ? gtk_status_icon_new_from_icon_name("video-x-generic") : it->second;
    if (action == NIM_ADD) {
      Icons()[key] = icon;
      struct Target {
        HWND hwnd;
        UINT id, message;
      };
      auto* t = new Target{data.hWnd, data.uID, data.uCallbackMessage};
      // Ties the Target's lifetime to the icon, because both click handlers use it for as long as
      // the icon exists.
      g_object_set_data_full(G_OBJECT(icon), "fq-target", t, [](gpointer p) { delete static_cast<Target*>(p); });
      g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer p) {
                         auto* t = static_cast<Target*>(p);
                         TrayClick(t->hwnd, t->id, t->message, WM_LBUTTONUP);
                       }),
                       t);
      g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer p) {
                         auto* t = static_cast<Target*>(p);
                         TrayClick(t->hwnd, t->id, t->message, WM_RBUTTONUP);
                       }),
                       t);
    }
    if (data.uFlags & NIF_TIP) gtk_status_icon_set_tooltip_text(icon, data.szTip);
    if ((data.uFlags & NIF_INFO) && data.szInfo[0]) {
      // The balloon: the desktop's notification, when it has the tool.
      std::string tool = FindOnPath("notify-send");
      if (!tool.empty()) {
        SpawnRequest req;
        req.program = tool;
        // The "--" ends the options, so a title or text starting with a dash is taken as text. An
        // empty title is replaced by the program's name, and 3000 is the display time in
        // milliseconds.
        req.argv = {"notify-send", "-t", "3000", "--", data.szInfoTitle[0] ? data.szInfoTitle : "Fennoquill",
                    data.szInfo};
        std::string err;
        pid_t pid = SpawnProgram(req, &err);
        // Waiting for the child happens on a detached thread so that the GTK thread stays free. A
        // failed start is not reported: the tray call still succeeds without the balloon.
        if (pid > 0) std::thread([pid] { CChildWatch(pid).Wait(-1); }).detach();
      }
    }
    gtk_status_icon_set_visible(icon, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return true;
  }

  static void CursorOnGtk() {
    HCURSOR c = GetCursor();
    const char* name = "default";
    // Cursors are recognised by comparing handles, which relies on LoadCursor giving the same
    // handle each time for one id. Anything unrecognised shows the default arrow.
    if (c == LoadCursor(0, IDC_HAND)) name = "pointer";
    else if (c == LoadCursor(0, IDC_WAIT)) name = "wait";
    else if (c == LoadCursor(0, IDC_SIZEALL)) name = "move";
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_display_get_default(), name);
    for (GList* l = gtk_window_list_toplevels(); l; l = l->next) {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data));
      // A toplevel that has not been realized has no GDK window yet and is skipped.
      if (w) gdk_window_set_cursor(w, cursor);
    }
    if (cursor) g_object_unref(cursor);
  }

  // Starts with the headless units. It is written only by MeasureOnGtk, which StartGtkBackend runs
  // to completion before handing out the backend, so DialogBaseUnits reads it without a lock.
  SIZE baseUnits_{kHeadlessBaseUnitX, kHeadlessBaseUnitY};
};

// Null until start-up has completed. It does not own the backend; the shared pointer kept in
// StartGtkBackend does, and that one is deliberately left undestroyed at exit.
CGtkBackend* g_backend = nullptr;
CGtkBackend* Backend() { return g_backend; }

}  // namespace gtk_internal

using namespace gtk_internal;

// The lock makes simultaneous first calls start one thread between them. A failed attempt leaves
// the stored backend null, so the next call tries again.
std::shared_ptr<IUiBackend> StartGtkBackend(std::string* error) {
  static std::mutex lock;
  static std::shared_ptr<CGtkBackend>& backend = *new std::shared_ptr<CGtkBackend>;
  std::lock_guard<std::mutex> g(lock);
  if (backend) return backend;
  if (!getenv("DISPLAY") || !*getenv("DISPLAY")) {
    if (error) *error = "DISPLAY is not set";
    return nullptr;
  }
  if (!GtkThread().Start(error)) return nullptr;
  // Registered now, it runs before the layer's objects made earlier go.
  atexit([] { GtkThread().StopAtExit(); });
  auto b = std::make_shared<CGtkBackend>();
  // Waits for styling, measuring and the screen size, so the backend is published only once these
  // are settled.
  GtkThread().Call([&] {
    b->StyleOnGtk();
    b->MeasureOnGtk();
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X may have no primary monitor set; the first one is used then. Without a usable geometry the
    // screen size is left alone.
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    if (area.width > 0 && area.height > 0) SetScreenSize(area.width, area.height);
  });
  backend = b;
  g_backend = b.get();
  return backend;
}

bool InstallUiBackendFromEnvironment() {
  const char* choice = getenv("FENNOQUILL_UI");
  std::string c = choice ? choice : "";
  if (c == "headless") return false;
  // An unset choice without a display is an ordinary headless run and gives no message. An
  // explicit "gtk" goes on to StartGtkBackend, so the missing display is reported on standard
  // error.
  if (c.empty() && (!getenv("DISPLAY") || !*getenv("DISPLAY"))) return false;
  if (!c.empty() && c != "gtk") {
    fprintf(stderr, "FENNOQUILL_UI is \"headless\" or \"gtk\", not \"%s\": running without a display\n", c.c_str());
    return false;
  }
  std::string err;
  auto b = StartGtkBackend(&err);
  if (!b) {
    fprintf(stderr, "no display (%s): running without one\n", err.c_str());
    return false;
  }
  SetUiBackend(b);
  // The program's own boxes (start-up errors, the update question) show on
  // the display too.
  SetMessageBoxHandler([b](unsigned long owner, const std::string& text, const std::string& title, unsigned style) {
    return b->MessageBox(static_cast<HWND>(owner), text, title, style);
  });
  return true;
}

// Uses two tasks in sequence: the first brings the widgets up to date, and the second runs the
// events which that pass caused. Both are waited for, so the display can be examined on return.
bool FlushGtkBackend() {
  if (!Backend()) return false;
  GtkThread().Call([] { Mirror().SyncOnGtk(); });
  // The widgets' own work (allocation, mapping) settles once the loop has
  // nothing left to do.
  GtkThread().Call([] {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  });
  return true;
}

std::string DescribeShownWindow(HWND hwnd) {
  if (!Backend()) return "";
  std::string text;
  GtkThread().Call([&] {
    // Synchronised in the same task as the description, so changes marked before the call are
    // included in the text.
    Mirror().SyncOnGtk();
    text = Mirror().DescribeOnGtk(hwnd);
  });
  return text;
}
