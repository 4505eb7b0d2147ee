// Dialog templates, modal and modeless dialogs, the resource bundle, menus,
// accelerators, message boxes, file dialogs, the tray and opening documents.
#include "platform/msgbox.h"
#include "platform/ui/ui.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

namespace {

// The tests count on these details: dialog 500 names menu 600, and its control 1 is both the
// default button and the first tab stop. Dialog 501 has an unknown control class, which must not
// stop the bundle from loading but must make the dialog's creation fail. Bitmap 283 is filled with
// one colour and then gets a black run of two pixels.
const char* kBundle = R"(# a test bundle
dialog 500 "_title" 0 0 200 100 style=WS_POPUP|WS_CAPTION|WS_SYSMENU menu=600
  control 1 Button "_ok" 10 70 50 20 style=BS_DEFPUSHBUTTON|WS_TABSTOP
  control 2 Button "Cancel" 70 70 50 20
  control 1001 Edit "" 10 10 100 20 style=WS_TABSTOP|ES_AUTOHSCROLL
  control 1002 ComboBox "" 10 40 100 80 style=CBS_DROPDOWNLIST
end
dialog 501 "bad" 0 0 10 10
  control 1 NoSuchControlClass "" 0 0 1 1
end
menu 600
  popup "menu_file"
    item 40005 "menu_add_file\tCtrl+O"
    separator
    popup "menu_recent"
      item 40010 "one" checked
    end
  end
end
accelerators 112
  key F6 40085
  key O 40005 ctrl
end
string 7 "seven"
icon 106 32 32
bitmap 283 4 3 FF00FF
pixels bitmap 283 1 1 2 1 000000
)";

// What the dialog procedure saw and how it is to behave. With handleOk false it leaves OK
// unhandled, which brings out the dialog's default treatment of the button.
struct DialogLog {
  std::vector<UINT> msgs;
  int commands = 0;
  LPARAM initParam = 0;
  bool handleOk = true;
};
// Points at the running fixture's log. While it is null the procedure ignores its messages.
DialogLog* g_log = nullptr;

// Ends the dialog with 77, which is neither IDOK (1) nor IDCANCEL (2), so a result tells whether
// this procedure or the default handling ended it. Cancel and WM_CLOSE are recorded but left to
// the default handling.
INT_PTR TestDialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (!g_log) return 0;
  g_log->msgs.push_back(msg);
  if (msg == WM_INITDIALOG) {
    g_log->initParam = lp;
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wp) == 1 && g_log->handleOk) {
    ++g_log->commands;
    EndDialog(hwnd, 77);
    return TRUE;
  }
  return 0;
}

// Loads the bundle afresh for each test and points g_log at the fixture's own log. The backend's
// scripts, the assumed answer and the message box handler are global, so TearDown resets them to
// keep one test from steering the next.
struct UiDialogs : ::testing::Test {
  HINSTANCE inst = 0;
  DialogLog log;
  void SetUp() override {
    std::string err;
    inst = LoadResourceBundleText(kBundle, &err);
    ASSERT_NE(inst, 0u) << err;
    g_log = &log;
    HeadlessBackend().ResetScripts();
  }
  void TearDown() override {
    // Cleared first, so that a late message cannot write into a log that is about to go.
    g_log = nullptr;
    HeadlessBackend().ResetScripts();
    SetAssumeAnswer(0);
    SetMessageBoxHandler(nullptr);
  }
};

TEST_F(UiDialogs, ModelessDialogFromTemplate) {
  HWND d = CreateDialogParam(inst, 500, 0, TestDialogProc, 1234);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(log.initParam, 1234);
  EXPECT_TRUE(IsDialogWindow(d));
  EXPECT_FALSE(IsModalDialog(d));
  EXPECT_EQ(GetWindowTextString(d), "_title");
  HWND edit = GetDlgItem(d, 1001);
  ASSERT_NE(edit, 0u);
  EXPECT_EQ(GetClassNameString(edit), "Edit");
  EXPECT_EQ(GetFocus(), GetDlgItem(d, 1));  // the first tab stop
  // The low two bits of a combo box's style hold its kind; CBS_DROPDOWNLIST is 3.
  EXPECT_EQ(GetWindowLong(GetDlgItem(d, 1002), GWL_STYLE) & 3, 3);
  HMENU m = GetMenu(d);
  ASSERT_NE(m, 0u);
  // The item, the separator and the nested popup count; the item inside that popup does not.
  EXPECT_EQ(GetMenuItemCount(GetSubMenu(m, 0)), 3);
  EXPECT_EQ(GetDefaultButtonId(d), 1);
  // EndDialog on a modeless dialog destroys it.
  EXPECT_TRUE(EndDialog(d, 5));
  EXPECT_FALSE(IsWindow(d));
  // An unknown number and a template with an unknown control class both give 0.
  EXPECT_EQ(CreateDialogParam(inst, 999, 0, TestDialogProc, 0), 0u);
  EXPECT_EQ(CreateDialogParam(inst, 501, 0, TestDialogProc, 0), 0u);
}

TEST_F(UiDialogs, EnterAndEscapeInAModelessDialog) {
  // OK stays unhandled, so Enter must produce the command yet leave this modeless dialog open. A
  // modal one would end with IDOK.
  log.handleOk = false;
  HWND d = CreateDialogParam(inst, 500, 0, TestDialogProc, 0);
  ASSERT_NE(d, 0u);
  HWND edit = GetDlgItem(d, 1001);
  // The key takes effect when the loop below hands it to IsDialogMessage, which turns Enter into
  // the default button's command.
  UiUserKey(edit, VK_RETURN);
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) IsDialogMessage(d, &m);
  bool sawCommand = false;
  for (UINT x : log.msgs) sawCommand |= x == WM_COMMAND;
  EXPECT_TRUE(sawCommand);
  EXPECT_TRUE(IsWindow(d));
  // Escape: Cancel, then WM_CLOSE, then the dialog ends.
  log.msgs.clear();
  UiUserKey(edit, VK_ESCAPE);
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) IsDialogMessage(d, &m);
  bool sawClose = false;
  for (UINT x : log.msgs) sawClose |= x == WM_CLOSE;
  EXPECT_TRUE(sawClose);
  EXPECT_FALSE(IsWindow(d));
}

TEST_F(UiDialogs, ModalDialogDrivenByAScript) {
  // Set beforehand because DialogBoxParam does not return until the dialog ends. The script plays
  // the person: its click on OK reaches TestDialogProc, which ends the dialog with 77.
  HeadlessBackend().modalScript = [](HWND d, int id) {
    EXPECT_EQ(id, 500);
    EXPECT_TRUE(IsModalDialog(d));
    UiUserType(GetDlgItem(d, 1001), "typed");
    UiUserClick(GetDlgItem(d, 1));
  };
  RegisterWindowMessage("x");
  WNDCLASS wc;
  wc.lpszClassName = "ModalOwner";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClass(&wc);
  HWND owner = CreateWindowEx(0, "ModalOwner", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
  // Counted after the owner exists, so that only windows left over from the dialog can change the
  // number.
  size_t before = LiveWindowCount();
  EXPECT_EQ(DialogBoxParam(inst, 500, owner, TestDialogProc, 0), 77);
  EXPECT_EQ(log.commands, 1);
  EXPECT_EQ(LiveWindowCount(), before);  // the dialog and its controls are gone
  // A modal dialog disables its owner while it runs and must enable it again at its end.
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_EQ(DialogBoxParam(inst, 999, owner, TestDialogProc, 0), -1);
  DestroyWindow(owner);
}

TEST_F(UiDialogs, ModalDialogAnsweredByTheAssumeAnswer) {
  struct Case {
    int assume;
    bool handleOk;
    INT_PTR expected;
  } cases[] = {
      {0, true, 77},   // the default button, handled by the procedure
      {1, true, 77},
      {2, true, 2},    // no: Cancel, unhandled, ends with IDCANCEL
      {3, true, 2},
      {0, false, 1},   // an unhandled OK ends a modal dialog with IDOK
  };
  for (const auto& c : cases) {
    SetAssumeAnswer(c.assume);
    // Assigned in place: g_log keeps pointing at the same object.
    log = DialogLog{};
    log.handleOk = c.handleOk;
    EXPECT_EQ(DialogBoxParam(inst, 500, 0, TestDialogProc, 0), c.expected) << c.assume << " " << c.handleOk;
  }
}

// The worker's dialog may need the GUI thread, so this thread serves messages until the worker is
// done; going straight to join would serve none. With no script set, the headless backend presses
// the default button, hence 77.
TEST_F(UiDialogs, ModalDialogOnAWorkerThreadWhileTheGuiThreadWaits) {
  std::atomic<bool> done{false};
  INT_PTR result = 0;
  std::thread worker([&] {
    result = DialogBoxParam(inst, 500, 0, TestDialogProc, 0);
    done = true;
  });
  EXPECT_TRUE(WaitServingMessages([&] { return done.load(); }, 20000));
  worker.join();
  EXPECT_EQ(result, 77);
}

// A backend whose modal dialogs wait for a person, as on a desktop: only
// what other threads do ends them.
struct WaitingBackend : IUiBackend {
  // Receives the dialog's handle on the worker thread; the test thread waits for it to become
  // nonzero.
  std::atomic<HWND>* started;
  explicit WaitingBackend(std::atomic<HWND>* s) : started(s) {}
  bool IsHeadless() const override { return false; }
  int MessageBox(HWND o, const std::string& t, const std::string& c, UINT s) override {
    return HeadlessBackend().MessageBox(o, t, c, s);
  }
  bool FileDialog(FileDialogRequest& r) override { return HeadlessBackend().FileDialog(r); }
  std::string BrowseForFolder(HWND o, const std::string& t, const std::string& i) override {
    return HeadlessBackend().BrowseForFolder(o, t, i);
  }
  int TrackPopupMenu(HMENU m, int x, int y, HWND o) override { return HeadlessBackend().TrackPopupMenu(m, x, y, o); }
  void ModalDialogStarted(HWND dialog, int) override { *started = dialog; }
  // The backend never moves the dialog on by itself, so the modal loop has to wait for what
  // another thread does.
  bool ModalDialogIdle(HWND) override { return false; }
  bool TrayIcon(DWORD a, const NOTIFYICONDATA& d) override { return HeadlessBackend().TrayIcon(a, d); }
  bool ShellOpen(const std::string& t) override { return HeadlessBackend().ShellOpen(t); }
};

// Four ways to end a dialog from outside its thread, each with its own result: the procedure's 77,
// Cancel (2) for a close, the value given to EndDialog (5), and 0 when the window is destroyed
// without a result. In each case the sleeping modal loop must notice the end without further help.
TEST_F(UiDialogs, ModalDialogWaitingOnAWorkerEndsWhenAnotherThreadEndsIt) {
  std::atomic<HWND> started{0};
  SetUiBackend(std::make_unique<WaitingBackend>(&started));
  WNDCLASS wc;
  wc.lpszClassName = "ModalWaker";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClass(&wc);
  struct Case {
    const char* what;
    std::function<void(HWND)> end;
    INT_PTR expected;
  } cases[] = {
      {"OK sent", [](HWND d) { SendMessage(d, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0); }, 77},
      {"close sent", [](HWND d) { SendMessage(d, WM_CLOSE, 0, 0); }, 2},
      {"EndDialog called", [](HWND d) { EndDialog(d, 5); }, 5},
      {"destroyed", [](HWND d) { DestroyWindow(d); }, 0},
  };
  for (const auto& c : cases) {
    // Without the reset the wait below would accept the handle of the previous case's dialog.
    started = 0;
    std::atomic<HWND> waker{0};
    std::atomic<bool> done{false};
    // No case expects -9, so a result that was not set cannot pass.
    INT_PTR result = -9;
    std::thread worker([&] {
      // Created on the worker thread before the dialog blocks it, so that a message posted to this
      // window reaches the worker's queue. It is the way to free a loop that missed its end.
      HWND w = CreateWindowEx(0, "ModalWaker", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr);
      waker = w;
      result = DialogBoxParam(inst, 500, 0, TestDialogProc, 0);
      done = true;
      DestroyWindow(w);
    });
    for (int i = 0; i < 10000 && !started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(started.load(), 0u) << c.what;
    c.end(started);
    bool ended = false;
    // The assignment in the condition keeps the last value read, so ended is still false when all
    // 10000 waits ran out.
    for (int i = 0; i < 10000 && !(ended = done.load()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ended) << c.what << ": the loop slept through its end";
    if (!ended) PostMessage(waker, WM_NULL, 0, 0);  // let the worker go all the same
    worker.join();
    EXPECT_EQ(result, c.expected) << c.what;
  }
  SetUiBackend(nullptr);
}

TEST_F(UiDialogs, QuitDuringAModalLoopIsKeptForTheOuterLoop) {
  // The quit ends the modal dialog as a cancel (2), and WM_QUIT with its code 4 must still be in
  // the queue afterwards, or the outer loop would run on.
  HeadlessBackend().modalScript = [](HWND, int) { PostQuitMessage(4); };
  EXPECT_EQ(DialogBoxParam(inst, 500, 0, TestDialogProc, 0), 2);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 4u);
}

TEST_F(UiDialogs, BundleEntriesByTypeAndNumber) {
  char buf[16];
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(LoadString(inst, 7, buf, sizeof(buf)), 5);
  EXPECT_STREQ(buf, "seven");
  EXPECT_NE(LoadIcon(inst, 106), 0u);
  EXPECT_EQ(LoadBitmap(inst, 106), 0u);  // an icon is not a bitmap
  HBITMAP b = LoadBitmap(inst, 283);
  SIZE s;
  ASSERT_TRUE(GetBitmapSize(b, &s));
  EXPECT_EQ(s.cx, 4);
  EXPECT_EQ(GetBitmapPixel(b, 0, 0), RGB(255, 0, 255));
  // The run starts at (1,1) and is 2 wide and 1 high, so it covers x 1 and 2. The pixel at x 3
  // keeps the fill colour.
  EXPECT_EQ(GetBitmapPixel(b, 2, 1), RGB(0, 0, 0));
  EXPECT_EQ(GetBitmapPixel(b, 3, 1), RGB(255, 0, 255));
  HACCEL a = LoadAccelerators(inst, 112);
  EXPECT_EQ(AcceleratorCount(a), 2);
}

TEST(UiResources, MalformedBundlesAreRejectedWithTheLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"dialog 1 \"x\" 0 0 1 1\n  control 1 Button \"a\" 0 0 1\nend\n", "line 2"},
      {"dialog 1 \"x\" 0 0 1 1\n", "line 2"},
      {"menu 4\n  item x \"a\"\nend\n", "line 2"},
      {"accelerators 1\n  key NOPE 1\nend\n", "line 2"},
      {"string 1 \"unterminated\n", "line 1"},
      {"bitmap 1 0 5\n", "line 1"},
      {"frobnicate 1\n", "line 1"},
      {"dialog 1 \"x\" 0 0 1 1 style=WS_NOPE\nend\n", "line 1"},
      {"pixels bitmap 9 0 0 1 1 000000\n", "line 1"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(LoadResourceBundleText(c.text, &err), 0u) << c.text;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
  }
}

TEST(UiResources, LibraryNameMapsToTheBundleFileAndItsCompanions) {
  TempDir dir;
  EXPECT_EQ(ResourceBundlePath(dir.file("fqres.dll")), dir.file("fqres.res"));
  int err = 0;
  EXPECT_FALSE(LoadResourceBundle(dir.file("fqres.dll"), &err));
  EXPECT_EQ(err, ENOENT);
  dir.write("fqres.res", "string 1 \"base\"\nstring 2 \"base two\"\n");
  // A file named after the bundle with a dash and a suffix is read along with it, and its string 2
  // wins over the base one.
  dir.write("fqres-later.res", "string 2 \"companion\"\n");
  ASSERT_TRUE(LoadResourceBundle(dir.file("fqres.dll"), &err));
  char buf[32];
  LoadString(0, 1, buf, sizeof(buf));
  EXPECT_STREQ(buf, "base");
  LoadString(kProgramInstance, 2, buf, sizeof(buf));
  EXPECT_STREQ(buf, "companion");
  // One malformed companion makes the whole load fail with EINVAL, even though the base file is
  // still good.
  dir.write("fqres-bad.res", "nonsense\n");
  EXPECT_FALSE(LoadResourceBundle(dir.file("fqres.dll"), &err));
  EXPECT_EQ(err, EINVAL);
}

TEST(UiResources, ShippedBundleHasWhatStartUpLoads) {
  int err = 0;
  ASSERT_TRUE(LoadResourceBundle(std::string(FQ_PROG_DIR) + "/fqres.dll", &err)) << err;
  HINSTANCE inst = GetResourceInstance();
  EXPECT_NE(LoadAccelerators(inst, 112), 0u);
  EXPECT_NE(LoadIcon(inst, 106), 0u);
}

TEST_F(UiDialogs, MenusByPositionAndCommand) {
  HMENU m = LoadMenu(inst, 600);
  ASSERT_NE(m, 0u);
  HMENU file = GetSubMenu(m, 0);
  char buf[64];
  GetMenuString(m, 0, buf, sizeof(buf), MF_BYPOSITION);
  EXPECT_STREQ(buf, "menu_file");
  GetMenuString(file, 0, buf, sizeof(buf), MF_BYPOSITION);
  EXPECT_STREQ(buf, "menu_add_file\tCtrl+O");
  EXPECT_EQ(GetMenuItemID(file, 0), 40005u);
  // A popup entry has no command of its own.
  EXPECT_EQ(GetMenuItemID(file, 2), static_cast<UINT>(-1));  // a sub-menu
  EXPECT_TRUE(SetMenuItemText(file, 0, MF_BYPOSITION, "&Add\tCtrl+O"));
  EXPECT_EQ(GetMenuItemID(file, 0), 40005u);
  // The return value is the state before the call: the item starts out checked in the bundle. By
  // command, the search goes down into nested popups.
  EXPECT_EQ(CheckMenuItem(m, 40010, MF_BYCOMMAND | MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(m, 40010, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(m, 12345, MF_BYCOMMAND), static_cast<DWORD>(-1));
  AppendMenu(file, MF_STRING, 40500, "lang");
  EXPECT_EQ(GetMenuItemCount(file), 4);
  EXPECT_TRUE(DeleteMenu(m, 40500, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(file), 3);
  WNDCLASS wc;
  wc.lpszClassName = "SysMenuOwner";
  wc.lpfnWndProc = DefWindowProc;
  RegisterClass(&wc);
  HWND w = CreateWindowEx(0, "SysMenuOwner", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
  HMENU sys = GetSystemMenu(w, FALSE);
  EXPECT_EQ(GetMenuItemCount(sys), 7);
  // Position 6 is the last of the seven entries.
  EXPECT_TRUE(RemoveMenu(sys, 6, MF_BYPOSITION));
  // The window keeps one system menu of its own, so the removal is still there when it is asked
  // for again.
  EXPECT_EQ(GetSystemMenu(w, FALSE), sys);
  EXPECT_EQ(GetMenuItemCount(sys), 6);
  DestroyWindow(w);
  EXPECT_TRUE(DestroyMenu(m));
  // Destroying a menu takes its sub-menus with it.
  EXPECT_FALSE(IsMenu(file));
}

}  // namespace
