// The window framework: the dispatcher, the window and dialog procedures,
// creation and destruction, and the utility operations.
#include "gui/dialogtable.h"
#include "gui/window.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// Records every slot that a message reaches.
struct RecWindow : CWindow {
  // Holds one line for each slot call, with its arguments, in the order of arrival. Tests clear it
  // before the message they are about, because creating a window already fills it.
  std::vector<std::string> calls;
  bool handle = false;   // what the slots answer
  bool commandHandles = false;
  HBRUSH brush = 0;
  int childClosed = 0;
  // Records the call and answers with handle, so this one flag turns nearly all the slots from
  // unhandled to handled.
  bool Note(const std::string& s) {
    calls.push_back(s);
    return handle;
  }
  static std::string N(long long v) { return std::to_string(v); }
  bool OnShowWindow(bool shown) override { return Note("ShowWindow " + N(shown)); }
  bool OnCreate() override { return Note("Create"); }
  bool OnSize(int w, int h) override { return Note("Size " + N(w) + " " + N(h)); }
  bool OnMove() override { return Note("Move"); }
  bool OnWindowPosChanged() override { return Note("WindowPosChanged"); }
  bool OnScroll(int id, int code) override { return Note("Scroll " + N(id) + " " + N(code)); }
  bool OnCommandNotify(int id, int code) override { return Note("CommandNotify " + N(id) + " " + N(code)); }
  // Has its own answer flag, so a test can have commands handled while the other slots still
  // decline.
  bool OnCommand(int id) override {
    calls.push_back("Command " + N(id));
    return commandHandles;
  }
  bool OnKeyUp(int vk) override { return Note("KeyUp " + N(vk)); }
  bool OnSelChange(int id) override { return Note("SelChange " + N(id)); }
  bool OnNotify(NMHDR* h) override { return Note("Notify " + N(static_cast<long long>(h->idFrom))); }
  bool OnPaint() override { return Note("Paint"); }
  bool OnEraseBkgnd(HDC dc) override { return Note("EraseBkgnd " + N(static_cast<long long>(dc))); }
  bool OnEditChange(int id) override { return Note("EditChange " + N(id)); }
  // The brush is the answer here, not handle. A brush of 0 counts as unhandled, and the message
  // then gets its default treatment.
  HBRUSH OnCtlColor(HDC dc, int kind) override {
    Note("CtlColor " + N(static_cast<long long>(dc)) + " " + N(kind));
    return brush;
  }
  bool OnClose(LPARAM lp) override { return Note("Close " + N(lp)); }
  bool OnMouseMove(int x, int y, WPARAM k) override { return Note("MouseMove " + N(x) + " " + N(y) + " " + N(static_cast<long long>(k))); }
  bool OnMouseLeave() override { return Note("MouseLeave"); }
  bool OnButtonUp(WPARAM k, int x, int y) override { return Note("ButtonUp " + N(static_cast<long long>(k)) + " " + N(x) + " " + N(y)); }
  bool OnButtonDown(WPARAM k, int x, int y) override { return Note("ButtonDown " + N(static_cast<long long>(k)) + " " + N(x) + " " + N(y)); }
  bool OnTimer(UINT_PTR id) override { return Note("Timer " + N(static_cast<long long>(id))); }
  bool OnParentNotify(int ev, LPARAM lp) override { return Note("ParentNotify " + N(ev) + " " + N(lp)); }
  bool OnSetFocus() override { return Note("SetFocus"); }
  // Counted apart from calls, so the end of a child does not disturb the lists that tests compare.
  bool OnChildClosed() override {
    ++childClosed;
    return false;
  }
  bool OnMenuCommand(int id) override { return Note("MenuCommand " + N(id)); }
  bool OnEnterMenuLoop() override { return Note("EnterMenuLoop"); }
  bool OnExitMenuLoop() override { return Note("ExitMenuLoop"); }
  bool OnUser(WPARAM w, LPARAM l, int x) override { return Note("User " + N(static_cast<long long>(w)) + " " + N(l) + " " + N(x)); }
  // Takes the second parameter as a pointer to text. A WM_APP message sent to this window must
  // therefore carry a valid string.
  bool OnApp(WPARAM w, LPARAM l) override { return Note("App " + N(static_cast<long long>(w)) + " " + std::string(reinterpret_cast<const char*>(l))); }
  bool OnTrayNotify(WPARAM w, LPARAM l) override { return Note("TrayNotify " + N(static_cast<long long>(w)) + " " + N(l)); }
  bool OnTaskbarCreated() override { return Note("TaskbarCreated"); }
};

// Sends each message to a real window and compares the slots reached. The slots answer unhandled
// at first, so a message travels as far as it can: a plain command, for example, reaches OnCommand
// and then OnMenuCommand.
TEST(WindowDispatch, MessagesReachTheirSlotsWithTheirArguments) {
  RecWindow w;
  ASSERT_NE(w.Create(WS_OVERLAPPEDWINDOW, 0, nullptr), 0u);
  // Gives the scroll rows a control to name. When the message carries this handle the slot
  // receives its id, 77, and when it carries 0 the slot receives 0.
  HWND track = CreateWindowEx(0, TRACKBAR_CLASS, "", WS_CHILD, 0, 0, 10, 10, w.m_hWnd, static_cast<HMENU>(77), 0, nullptr);
  NMHDR hdr;
  hdr.idFrom = 55;
  static const char kCmd[] = "transcode";
  // For WM_COMMAND the high word picks the slot: 0 is a command, 1 a selection change, 0x300 and 6
  // an edit change, and another code such as 5 goes to OnCommandNotify together with the code.
  // WM_PARENTNOTIFY passes on only the low word, 513 for WM_LBUTTONDOWN. The last row, WM_USER +
  // 9, must reach no slot at all.
  struct Row {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    std::vector<std::string> expected;
  } rows[] = {
      {WM_SHOWWINDOW, 1, 0, {"ShowWindow 1"}},
      {WM_SIZE, 0, MAKELPARAM(640, 480), {"Size 640 480"}},
      {WM_MOVE, 0, 0, {"Move"}},
      {WM_WINDOWPOSCHANGED, 0, 0, {"WindowPosChanged"}},
      {WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), static_cast<LPARAM>(track), {"Scroll 77 8"}},
      {WM_VSCROLL, MAKEWPARAM(TB_LINEDOWN, 0), 0, {"Scroll 0 1"}},
      {WM_COMMAND, MAKEWPARAM(40005, 0), 0, {"Command 40005", "MenuCommand 40005"}},
      {WM_COMMAND, MAKEWPARAM(1072, 1), 0, {"SelChange 1072"}},
      {WM_COMMAND, MAKEWPARAM(1090, 0x300), 0, {"EditChange 1090"}},
      {WM_COMMAND, MAKEWPARAM(1091, 6), 0, {"EditChange 1091"}},
      {WM_COMMAND, MAKEWPARAM(1092, 5), 0, {"CommandNotify 1092 5"}},
      {WM_KEYUP, VK_DELETE, 0, {"KeyUp 46"}},
      {WM_NOTIFY, 55, reinterpret_cast<LPARAM>(&hdr), {"Notify 55"}},
      {WM_PAINT, 0, 0, {"Paint"}},
      {WM_ERASEBKGND, 9, 0, {"EraseBkgnd 9"}},
      {WM_CTLCOLOREDIT, 3, 0, {"CtlColor 3 1"}},
      {WM_CTLCOLORLISTBOX, 3, 0, {"CtlColor 3 2"}},
      {WM_CTLCOLORBTN, 3, 0, {"CtlColor 3 3"}},
      {WM_CTLCOLORDLG, 3, 0, {"CtlColor 3 4"}},
      {WM_CTLCOLORSCROLLBAR, 3, 0, {"CtlColor 3 5"}},
      {WM_CTLCOLORSTATIC, 3, 0, {"CtlColor 3 6"}},
      {WM_MOUSEMOVE, 1, MAKELPARAM(12, 34), {"MouseMove 12 34 1"}},
      {WM_MOUSELEAVE, 0, 0, {"MouseLeave"}},
      {WM_LBUTTONUP, 1, MAKELPARAM(5, 6), {"ButtonUp 1 5 6"}},
      {WM_RBUTTONUP, 2, MAKELPARAM(5, 6), {"ButtonUp 2 5 6"}},
      {WM_LBUTTONDOWN, 1, MAKELPARAM(7, 8), {"ButtonDown 1 7 8"}},
      {WM_RBUTTONDOWN, 2, MAKELPARAM(7, 8), {"ButtonDown 2 7 8"}},
      {WM_TIMER, 1, 0, {"Timer 1"}},
      {WM_PARENTNOTIFY, MAKEWPARAM(WM_LBUTTONDOWN, 3), 99, {"ParentNotify 513 99"}},
      {WM_SETFOCUS, 0, 0, {"SetFocus"}},
      {WM_ENTERMENULOOP, 0, 0, {"EnterMenuLoop"}},
      {WM_EXITMENULOOP, 0, 0, {"ExitMenuLoop"}},
      {WM_USER, 4, 5, {"User 4 5 0"}},
      {WM_APP, 0, reinterpret_cast<LPARAM>(kCmd), {"App 0 transcode"}},
      {0x464, 1, WM_RBUTTONUP, {"TrayNotify 1 517"}},
      {RegisterWindowMessage("TaskbarCreated"), 0, 0, {"TaskbarCreated"}},
      {WM_USER + 9, 0, 0, {}},
  };
  for (const auto& r : rows) {
    w.calls.clear();
    // SendMessage returns only after the window procedure has finished, so calls is complete on
    // the next line.
    SendMessage(w.m_hWnd, r.msg, r.wp, r.lp);
    EXPECT_EQ(w.calls, r.expected) << "message " << r.msg;
  }
  // A command handled by OnCommand does not reach OnMenuCommand.
  w.commandHandles = true;
  w.calls.clear();
  SendMessage(w.m_hWnd, WM_COMMAND, MAKEWPARAM(40006, 0), 0);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"Command 40006"}));
  // A handled close keeps the window; an unhandled one of a plain window
  // destroys it (the default), and the handle is cleared.
  w.handle = true;
  w.calls.clear();
  SendMessage(w.m_hWnd, WM_CLOSE, 0, 7);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"Close 7"}));
  EXPECT_NE(w.m_hWnd, 0u);
  w.handle = false;
  // The handle is copied because closing clears m_hWnd, and the check with IsWindow still needs
  // the old value.
  HWND h = w.m_hWnd;
  SendMessage(h, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(w.m_hWnd, 0u);
}

TEST(WindowDispatch, HandledMessagesReturnTheResultOthersTheDefault) {
  RecWindow w;
  w.Create(0, 0, nullptr);
  w.brush = CreateSolidBrush(RGB(1, 2, 3));
  // The procedure's result is the brush itself, since that is how Windows learns which brush to
  // paint with.
  EXPECT_EQ(SendMessage(w.m_hWnd, WM_CTLCOLORSTATIC, 1, 0), static_cast<LRESULT>(w.brush));
  w.brush = 0;
  EXPECT_EQ(SendMessage(w.m_hWnd, WM_CTLCOLORSTATIC, 1, 0), 0);
  // Unhandled WM_ERASEBKGND gets the default answer (1); handled gets 0.
  EXPECT_EQ(SendMessage(w.m_hWnd, WM_ERASEBKGND, 1, 0), 1);
  w.handle = true;
  EXPECT_EQ(SendMessage(w.m_hWnd, WM_ERASEBKGND, 1, 0), 0);
  // A window procedure for an unknown handle answers -1.
  EXPECT_EQ(CWindow::WindowProc(0x7777, WM_USER, 0, 0), -1);
}

// Window and object end separately. Destroying the window clears the object's handle, removes its
// entry from g_matchTable and tells the owner once, but leaves the object to its holder. Deleting
// the object takes its window along.
TEST(WindowLifecycle, DestroyTellsTheOwnerAndClearsTheHandle) {
  RecWindow owner;
  owner.Create(0, 0, nullptr);
  int before = g_matchTable.Count();
  auto* child = new RecWindow;
  HWND h = child->Create(WS_POPUP, 0, &owner);
  ASSERT_NE(h, 0u);
  // A second Create() on a living window gives back the same handle and adds no second entry to
  // the table.
  EXPECT_EQ(child->Create(0, 0, &owner), h);  // already created
  EXPECT_EQ(g_matchTable.Count(), before + 1);
  DestroyWindow(h);
  EXPECT_EQ(child->m_hWnd, 0u);
  EXPECT_EQ(owner.childClosed, 1);
  EXPECT_EQ(g_matchTable.Count(), before);
  delete child;
  // Destroying the object destroys the window it holds.
  auto* other = new RecWindow;
  // Copied because the object that knows the handle is deleted before the check.
  HWND oh = other->CreateChild(WS_CHILD, 0, owner.m_hWnd);
  ASSERT_NE(oh, 0u);
  delete other;
  EXPECT_FALSE(IsWindow(oh));
  EXPECT_EQ(g_matchTable.Count(), before);
}

TEST(WindowLifecycle, CreationWithAClassRecord) {
  RecWindow w;
  WNDCLASS cls;
  cls.lpszClassName = "FennoquillSegmentBar";
  ASSERT_NE(w.CreateWithClass(0, 0, 0, &cls), 0u);
  EXPECT_EQ(GetClassNameString(w.m_hWnd), "FennoquillSegmentBar");
  // The record is changed by the call: the framework puts in its own window procedure, without
  // which the messages would never reach the object.
  EXPECT_EQ(cls.lpfnWndProc, &CWindow::WindowProc);
  RecWindow w2;
  WNDCLASS bad;
  EXPECT_EQ(w2.CreateWithClass(0, 0, 0, &bad), 0u);  // no name: registration fails
}

// A window that cannot be entered in the table must not stay behind, since messages to it would
// find no object. Windows entered earlier must go on working.
TEST(WindowLifecycle, FullTableFailsOnlyTheNewWindow) {
  RecWindow a;
  a.Create(0, 0, nullptr);
  std::vector<std::unique_ptr<RecWindow>> fillers;
  // The table grows in steps of 16, so the fillers bring it to a full block and the next entry
  // needs room. With 5 entries, for example, 11 fillers are made.
  while (g_matchTable.Count() % 16 != 0) {
    fillers.emplace_back(new RecWindow);
    fillers.back()->Create(0, 0, nullptr);
  }
  g_matchTable.FailNextGrowthForTesting();
  RecWindow b;
  // Counted after the fillers and before the refused window, so an equal count later means that
  // the window was created and destroyed again, or never made.
  size_t live = LiveWindowCount();
  EXPECT_EQ(b.Create(0, 0, nullptr), 0u);
  EXPECT_EQ(LiveWindowCount(), live);  // the refused window is gone again
  EXPECT_NE(g_matchTable.Find(a.m_hWnd), nullptr);
  // An entry that can be found is not enough, so a message is sent as well, to show that the old
  // window still reaches its object.
  a.calls.clear();
  SendMessage(a.m_hWnd, WM_MOVE, 0, 0);
  EXPECT_EQ(a.calls.size(), 1u);
}

// The broadcast goes to top-level windows. An owned popup such as t2 is one of them, while a
// WS_CHILD window is not.
TEST(WindowLifecycle, TaskbarCreatedReachesEveryTopLevelObject) {
  RecWindow t1, t2, child;
  t1.Create(0, 0, nullptr);
  t2.Create(WS_POPUP, 0, &t1);
  child.CreateChild(WS_CHILD, 0, t1.m_hWnd);
  // Creation has already recorded calls, and the lists below are compared exactly.
  t1.calls.clear();
  t2.calls.clear();
  child.calls.clear();
  SendMessage(HWND_BROADCAST, RegisterWindowMessage("TaskbarCreated"), 0, 0);
  EXPECT_EQ(t1.calls, (std::vector<std::string>{"TaskbarCreated"}));
  EXPECT_EQ(t2.calls, (std::vector<std::string>{"TaskbarCreated"}));
  EXPECT_TRUE(child.calls.empty());
}

// The dialog shared by the tests below. Some of them calculate with its numbers: the OK button is
// 60 wide and sits at 10, 150, and the title "Test" returns as the tray tip.
const char* kTemplates = R"(
dialog 900 "Test" 0 0 300 200 style=WS_POPUP|WS_CAPTION
  control 1 Button "OK" 10 150 60 20 style=BS_DEFPUSHBUTTON
  control 2 Button "Cancel" 80 150 60 20
  control 1001 ComboBox "" 10 10 100 80 style=CBS_DROPDOWNLIST
  control 1002 Edit "" 10 40 100 20
  control 1003 ListBox "" 10 70 100 60
  control 1004 Static "" 150 10 40 20
end
)";

// A dialog that ends itself from a chosen button and counts how often it was initialized. With
// endOn left at 0 it handles no button, and the framework's own treatment applies.
struct TestDialog : CDialogWindow {
  int endOn = 0;  // the button that ends the dialog from its command hook
  int created = 0;
  bool OnInitHook() override {
    ++created;
    return true;
  }
  bool OnCommandHook(int id) override {
    if (id == endOn) {
      // The 40 marks the result as coming from this hook: button 2 gives 42 here, but 2 when the
      // framework closes the dialog with IDCANCEL.
      EndDialog(m_hWnd, 40 + id);
      return true;
    }
    return false;
  }
};

// Loads the template as a module of its own for each test, and clears the backend's scripts before
// and after. Scripts often refer to local variables of a test and must not outlive it.
struct DialogFixture : ::testing::Test {
  HINSTANCE inst = 0;
  void SetUp() override {
    std::string err;
    inst = LoadResourceBundleText(kTemplates, &err);
    // A fatal failure in SetUp() makes the test body be skipped, so no test runs with a module of
    // 0.
    ASSERT_NE(inst, 0u) << err;
    HeadlessBackend().ResetScripts();
  }
  void TearDown() override { HeadlessBackend().ResetScripts(); }
};

TEST_F(DialogFixture, HandledDialogMessageWithResultZeroReturnsOne) {
  TestDialog d;
  d.endOn = 99;
  HWND h = d.CreateDialog(inst, 900, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(d.created, 1);  // OnCreate ran once
  EXPECT_TRUE(d.m_flags & kWindowFlagDialog);
  // A dialog procedure answers whether it handled the message, not what the result was. The
  // command's result is 0, and passing that on would tell Windows to treat the message again. Id
  // 99 needs no control, because the message is given straight to the procedure.
  EXPECT_EQ(CWindow::DialogProc(h, WM_COMMAND, MAKEWPARAM(99, 0), 0), 1);
  // Unhandled: FALSE.
  d.endOn = 0;
  EXPECT_EQ(CWindow::DialogProc(h, WM_USER, 0, 0), FALSE);
  // Messages of unknown dialogs other than WM_INITDIALOG are refused.
  EXPECT_EQ(CWindow::DialogProc(0x9999, WM_COMMAND, 0, 0), FALSE);
}

// The button ends the dialog from inside its own command handler. Window, handle and table entry
// must all be gone after the click, and the owner must be told exactly once.
TEST_F(DialogFixture, ModelessDialogEndedFromAButtonLeavesNoStaleEntry) {
  RecWindow owner;
  owner.Create(0, 0, nullptr);
  int before = g_matchTable.Count();
  auto* d = new TestDialog;
  // Id 1 is the OK button of the template, the one clicked below.
  d->endOn = 1;
  HWND h = d->CreateDialogOwned(inst, 900, &owner);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(g_matchTable.Count(), before + 1);
  UiUserClick(GetDlgItem(h, 1));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(d->m_hWnd, 0u);
  // Looked up by the old handle as well as counted, because a count alone would not show whose
  // entry was removed.
  EXPECT_EQ(g_matchTable.Find(h), nullptr);
  EXPECT_EQ(g_matchTable.Count(), before);
  EXPECT_EQ(owner.childClosed, 1);
  delete d;
  // Closing through WM_CLOSE tells the owner once.
  TestDialog d2;
  HWND h2 = d2.CreateDialogOwned(inst, 900, &owner);
  UiUserClose(h2);
  EXPECT_FALSE(IsWindow(h2));
  EXPECT_EQ(d2.m_hWnd, 0u);
  // One from the first dialog and one from this, so closing told the owner a single time.
  EXPECT_EQ(owner.childClosed, 2);
  EXPECT_EQ(g_matchTable.Count(), before);
}

TEST_F(DialogFixture, ModalDialogEndedFromAButtonLeavesNoStaleEntry) {
  int before = g_matchTable.Count();
  {
    TestDialog d;
    d.endOn = 2;
    HeadlessBackend().modalScript = [](HWND h, int) { UiUserClick(GetDlgItem(h, 2)); };
    // 42 is 40 plus button 2, so the result passed to EndDialog comes back through DoModal().
    EXPECT_EQ(d.DoModal(inst, 900, 0), 42);
    EXPECT_EQ(d.m_hWnd, 0u);
  }
  EXPECT_EQ(g_matchTable.Count(), before);
  // Escape or no handler: the dialog ends through WM_CLOSE with IDCANCEL.
  TestDialog e;
  // The key goes to the edit control, not to the dialog, so Escape also has to work while a
  // control has the focus. endOn is 0 here, so the result is the plain IDCANCEL, 2.
  HeadlessBackend().modalScript = [](HWND h, int) { UiUserKey(GetDlgItem(h, 1002), VK_ESCAPE); };
  EXPECT_EQ(e.DoModal(inst, 900, 0), 2);
  EXPECT_EQ(g_matchTable.Count(), before);
}

// One object can hold one window. A modal run on top of an existing window is refused before
// anything is shown, which is why modalLog must not grow.
TEST_F(DialogFixture, DoModalOnAnExistingWindowReturnsMinusOne) {
  TestDialog d;
  ASSERT_NE(d.CreateDialog(inst, 900, 0), 0u);
  size_t shown = HeadlessBackend().modalLog.size();
  EXPECT_EQ(d.DoModal(inst, 900, 0), -1);
  EXPECT_EQ(HeadlessBackend().modalLog.size(), shown);
}

TEST_F(DialogFixture, DestroyingADialogObjectDuringItsModalLoop) {
  // A singleton destroyed while its modal dialog runs (the re-creation of
  // the main window) must not leave the loop a dead object.
  static CWindow* s_single = nullptr;
  // The address of the pointer is registered, not the object. DestroyAllDialogs() can thus find
  // whatever the pointer holds at that time and set it to null after deleting it.
  RegisterDialogSingleton(&s_single);
  auto* d = new TestDialog;
  s_single = d;
  // Deletes the dialog while its own DoModal() is still on the stack, so the loop may not touch
  // the object when it goes on.
  HeadlessBackend().modalScript = [](HWND, int) { DestroyAllDialogs(); };
  int before = g_matchTable.Count();
  // The object is gone when this returns, so d must not be used any more. The checks look only at
  // the pointer and the table.
  d->DoModal(inst, 900, 0);
  EXPECT_EQ(s_single, nullptr);
  EXPECT_EQ(g_matchTable.Count(), before);
  // The registry must not keep the address after this test, or a later DestroyAllDialogs() would
  // act on it again.
  UnregisterDialogSingleton(&s_single);
}

// Covers an object with a window and one that never had any. Both have to be deleted and their
// pointers cleared.
TEST_F(DialogFixture, DestroyAllDialogsFreesEveryRegisteredDialog) {
  static CWindow* s_a = nullptr;
  static CWindow* s_b = nullptr;
  RegisterDialogSingleton(&s_a);
  RegisterDialogSingleton(&s_b);
  auto* a = new TestDialog;
  a->CreateDialog(inst, 900, 0);
  HWND ha = a->m_hWnd;
  s_a = a;
  s_b = new TestDialog;  // never created
  DestroyAllDialogs();
  EXPECT_EQ(s_a, nullptr);
  EXPECT_EQ(s_b, nullptr);
  EXPECT_FALSE(IsWindow(ha));
  UnregisterDialogSingleton(&s_a);
  UnregisterDialogSingleton(&s_b);
}

// A singleton that gives up its registration when it goes.
struct SelfUnregistering : TestDialog {
  CWindow** slot;
  explicit SelfUnregistering(CWindow** s) : slot(s) {}
  ~SelfUnregistering() override { UnregisterDialogSingleton(slot); }
};

TEST_F(DialogFixture, DestroyAllDialogsWhenADialogUnregistersItself) {
  static CWindow* s_first = nullptr;
  static CWindow* s_second = nullptr;
  static CWindow* s_third = nullptr;
  RegisterDialogSingleton(&s_first);
  RegisterDialogSingleton(&s_second);
  RegisterDialogSingleton(&s_third);
  // It stands first on purpose: when its entry disappears the later ones may move up, and a walk
  // by position would then skip the second dialog.
  s_first = new SelfUnregistering(&s_first);
  s_second = new TestDialog;
  s_third = new TestDialog;
  s_first->CreateDialog(inst, 900, 0);
  HWND second = s_second->CreateDialog(inst, 900, 0);
  HWND third = s_third->CreateDialog(inst, 900, 0);
  DestroyAllDialogs();
  EXPECT_EQ(s_first, nullptr);
  EXPECT_EQ(s_second, nullptr);  // the ones after it are destroyed too
  EXPECT_EQ(s_third, nullptr);
  EXPECT_FALSE(IsWindow(second));
  EXPECT_FALSE(IsWindow(third));
  // Both are null when the test passes, and deleting null does nothing. After a failure this frees
  // the leftovers, so that later tests start without them.
  delete s_second;  // still there only when it was skipped
  delete s_third;
  s_second = s_third = nullptr;
  UnregisterDialogSingleton(&s_second);
  UnregisterDialogSingleton(&s_third);
}

TEST_F(DialogFixture, ItemOperations) {
  TestDialog d;
  d.CreateDialog(inst, 900, 0);
  // A list is split at one kind of separator only, the first one present in the order bar,
  // semicolon, comma, colon. So "a;b,c" is split at the semicolon and keeps "b,c" whole, and
  // "x,y:z" is split at the comma.
  struct Fill {
    const char* list;
    std::vector<std::string> items;
  } fills[] = {
      {"a;b,c", {"a", "b,c"}},
      {"a|b;c", {"a", "b;c"}},
      {"x,y:z", {"x", "y:z"}},
      {"p:q", {"p", "q"}},
      {"single", {"single"}},
  };
  for (const auto& f : fills) {
    d.SendItemMessage(1001, CB_RESETCONTENT, 0, 0);
    d.FillCombo(1001, f.list, 1);
    std::vector<std::string> got;
    // Id 0 stands for the control used last. FillCombo() made that 1001, so the count and the
    // texts are read from the combo box.
    for (int i = 0; i < d.SendItemMessage(0, CB_GETCOUNT, 0, 0); ++i) got.push_back(d.GetComboItemText(0, i));
    EXPECT_EQ(got, f.items) << f.list;
  }
  d.SendItemMessage(1001, CB_RESETCONTENT, 0, 0);
  d.FillCombo(1001, "Alpha|alpha|Alphabet", 0);
  EXPECT_EQ(d.SelectComboText(1001, "alpha"), 1);  // exact, case counts
  EXPECT_EQ(d.GetComboSel(0), 1);                   // id 0: the current control
  // A mere beginning of an entry does not match. The failed search also leaves the selection
  // alone, since index -1 on the next line, the selected entry, still gives "alpha".
  EXPECT_EQ(d.SelectComboText(1001, "Alph"), -1);
  EXPECT_EQ(d.GetComboItemText(1001, -1), "alpha");
  EXPECT_EQ(d.GetComboItemText(1001, 7), "");
  d.SetItemFloat(5.25f, 1, 1002);
  EXPECT_EQ(d.GetItemText(1002), "5.2");
  // Zero decimals does not mean a whole number: it selects the plain format with six decimals.
  d.SetItemFloat(5.25f, 0, 1002);
  EXPECT_EQ(d.GetItemText(1002), "5.250000");
  d.SetItemInt(-12, 1002);
  EXPECT_EQ(d.GetItemInt(1002), -12);
  // The sign and ten digits are read: eight zeros and then 42. The final 99 falls outside the 11
  // characters.
  SetWindowText(d.GetItem(1002), "-000000004299");
  EXPECT_EQ(d.GetItemInt(1002), -42);  // the first 11 characters
  SetWindowText(d.GetItem(1002), "");
  EXPECT_EQ(d.GetItemInt(1002), 0);
  d.FillListBox(1003, "one|two");
  EXPECT_EQ(d.GetListBoxText(1003), "one");
  d.EnableItem(1002, false);
  EXPECT_EQ(d.m_curId, 1003);  // enabling does not change the current control
  EXPECT_FALSE(IsWindowEnabled(d.GetItem(1002)));
}

TEST_F(DialogFixture, PlacementOperations) {
  TestDialog d;
  d.CreateDialog(inst, 900, 0);
  d.MoveTo(10, 20, 200, 100);
  RECT r;
  GetWindowRect(d.m_hWnd, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right - r.left, 200);
  // Either marker leaves a value as it is: x stays 10 and the width stays 200 from the call
  // before, while y and the height change.
  d.MoveTo(kKeepCoordinate, 50, -1, 120);
  GetWindowRect(d.m_hWnd, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 50);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 120);
  SetScreenSize(1000, 800);
  // A size of 0 means the window's own, so x is (1000 - 200) / 2 = 400. The given height of 200 is
  // used in place of the real 120, so y is (800 - 200) / 2 = 300 and not 340.
  d.CenterOnScreen(0, 200);
  GetWindowRect(d.m_hWnd, &r);
  EXPECT_EQ(r.left, 400);
  EXPECT_EQ(r.top, 300);
  // The screen size is shared by the tests, so it is put back.
  SetScreenSize(1920, 1080);
  ShowWindow(d.m_hWnd, SW_MINIMIZE);
  EXPECT_EQ(d.GetShowState(), 2);
  CWindow none;
  EXPECT_EQ(none.GetShowState(), 0);
  CenterOkButton(d.m_hWnd);
  RECT client, ok;
  GetClientRect(d.m_hWnd, &client);
  GetWindowRect(GetDlgItem(d.m_hWnd, 1), &ok);
  // The button's rectangle is in screen coordinates, but centring is measured within the client
  // area, so its corner is converted first. 60 is the width of the button in the template.
  POINT p{ok.left, ok.top};
  ScreenToClient(d.m_hWnd, &p);
  EXPECT_EQ(p.x, (client.right - 60) / 2);
}

TEST_F(DialogFixture, TrayRecordKeepsTheFieldLimits) {
  TestDialog d;
  d.CreateDialog(inst, 900, 0);
  SetProgramIcon(0x1234);
  // Each text is longer than its field, 40 against 32, 20 against 16 and 80 against 64, so each
  // must be cut and none may run into the next field.
  std::string longTip(40, 't'), longTitle(20, 'T'), longText(80, 'x');
  EXPECT_TRUE(d.TrayIcon(NIM_ADD, longTip.c_str(), longTitle.c_str(), longText.c_str()));
  const NOTIFYICONDATA& rec = LastTrayRecord();
  EXPECT_EQ(rec.cbSize, 508u);
  EXPECT_EQ(rec.uID, 1u);
  // The same number that the dispatcher hands to OnTrayNotify. If the two differed, clicks on the
  // icon would never arrive there.
  EXPECT_EQ(rec.uCallbackMessage, 0x464u);
  EXPECT_EQ(rec.hIcon, 0x1234u);
  EXPECT_EQ(strlen(rec.szTip), 32u);
  EXPECT_EQ(strlen(rec.szInfoTitle), 16u);
  EXPECT_EQ(strlen(rec.szInfo), 64u);
  EXPECT_EQ(rec.dwInfoFlags, static_cast<DWORD>(NIIF_NOSOUND));
  EXPECT_EQ(rec.uTimeout, 3000u);
  EXPECT_TRUE(rec.uFlags & NIF_INFO);
  // Without a tip the window's title is used, and without a text the balloon flag stays off, so a
  // plain update shows no balloon.
  EXPECT_TRUE(d.TrayIcon(NIM_MODIFY, nullptr, nullptr, nullptr));
  EXPECT_STREQ(LastTrayRecord().szTip, "Test");  // the window's title
  EXPECT_FALSE(LastTrayRecord().uFlags & NIF_INFO);
  EXPECT_TRUE(d.TrayIcon(NIM_DELETE, nullptr, nullptr, nullptr));
  // The icon is already gone, so a second removal has to report failure.
  EXPECT_FALSE(d.TrayIcon(NIM_DELETE, nullptr, nullptr, nullptr));
}

TEST_F(DialogFixture, ToolTipsRegionsAndHitTests) {
  TestDialog d;
  d.CreateDialog(inst, 900, 0);
  EXPECT_FALSE(d.AddToolTip(0, "x"));
  EXPECT_FALSE(d.AddToolTip(1, nullptr));
  EXPECT_TRUE(d.AddToolTip(1, "Start"));
  // The tip window is not handed out by AddToolTip(), so it is looked up by its class.
  HWND tip = FindWindow(TOOLTIPS_CLASS, nullptr);
  ASSERT_NE(tip, 0u);
  EXPECT_EQ(SendMessage(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 100);
  EXPECT_EQ(SendMessage(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 30000), 30000);
  d.PlaceControl(1004, 200, 100, "label", 7);
  RECT r;
  GetWindowRect(d.GetItem(1004), &r);
  POINT p{r.left, r.top};
  ScreenToClient(d.m_hWnd, &p);
  EXPECT_EQ(p.x, 200);
  EXPECT_EQ(p.y, 100);

  std::string err;
  // The skin is 6 by 4 pixels, filled with the transparent colour, with an opaque block of 4 by 2
  // at 1, 1. It covers x 1 to 4 and y 1 to 2, so 4, 2 is the last pixel inside and 5, 3 is
  // outside.
  HINSTANCE pics = LoadResourceBundleText("bitmap 1 6 4 FF00FF\npixels bitmap 1 1 1 4 2 000000\n", &err);
  // The window gets the size of the bitmap, so that a pixel of the one is a point of the other.
  d.MoveTo(0, 0, 6, 4);
  d.SetRegionFromBitmap(LoadBitmap(pics, 1));
  EXPECT_TRUE(WindowHasRegion(d.m_hWnd));
  EXPECT_FALSE(WindowRegionContains(d.m_hWnd, 0, 0));
  EXPECT_TRUE(WindowRegionContains(d.m_hWnd, 1, 1));
  EXPECT_TRUE(WindowRegionContains(d.m_hWnd, 4, 2));
  EXPECT_FALSE(WindowRegionContains(d.m_hWnd, 5, 3));

  d.MoveTo(100, 100, 300, 200);
  // The list of ids ends with 0. A null list is accepted too and hits nothing.
  int ids[] = {1004, 1, 0};
  // Control 1 (OK) sits at (10,150) of the client area.
  RECT frame{0, 0, 0, 0};
  // The hit test counts from the corner of the whole window, while the template counts from the
  // client area. Growing an empty rectangle by the frame gives the distance between the two: left
  // and top come out negative, so they are negated.
  AdjustWindowRect(&frame, static_cast<DWORD>(GetWindowLong(d.m_hWnd, GWL_STYLE)), FALSE);
  int ox = -frame.left, oy = -frame.top;
  // Five pixels inside the button, whose corner is at 10, 150.
  EXPECT_EQ(d.HitTestControls(ox + 15, oy + 155, ids), 1);
  EXPECT_EQ(d.HitTestControls(ox + 290, oy + 5, ids), -1);
  EXPECT_EQ(d.HitTestControls(0, 0, nullptr), -1);
}

TEST_F(DialogFixture, RegionFromAFullSizeSkin) {
  // A skin the size of a main window whose corners and border are the
  // transparent colour: tens of thousands of pixels are cut out one by one.
  std::string err;
  // The opaque block starts at 20, 10 and is 280 by 220, so it covers x 20 to 299 and y 10 to 229.
  HINSTANCE skin = LoadResourceBundleText("bitmap 2 320 240 FF00FF\npixels bitmap 2 20 10 280 220 102030\n", &err);
  ASSERT_NE(skin, 0u) << err;
  TestDialog d;
  d.CreateDialog(inst, 900, 0);
  d.MoveTo(0, 0, 320, 240);
  d.SetRegionFromBitmap(LoadBitmap(skin, 2));
  // The probes sit on both sides of the block's edges, such as 19 and 20 or 299 and 300, so a
  // region that is off by one pixel is caught.
  struct Probe {
    int x, y;
    bool inside;
  } probes[] = {{0, 0, false}, {19, 120, false}, {20, 10, true}, {299, 229, true}, {300, 120, false}, {160, 239, false}};
  for (const auto& p : probes) EXPECT_EQ(WindowRegionContains(d.m_hWnd, p.x, p.y), p.inside) << p.x << "," << p.y;
}

TEST_F(DialogFixture, PopupMenuCommandsGoToTheOwner) {
  RecWindow owner;
  owner.Create(0, 0, nullptr);
  TestDialog d;
  d.CreateDialogOwned(inst, 900, &owner);
  HMENU bar = CreateMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenu(sub, MF_STRING, 40010, "x");
  AppendMenu(bar, MF_POPUP, sub, "menu");
  HMENU seenMenu = 0;
  // Plays the user's choice: the id returned counts as the chosen command. The menu it receives is
  // the submenu, not the bar that was passed in.
  HeadlessBackend().popupScript = [&](HMENU m, HWND) {
    seenMenu = m;
    return 40010;
  };
  SetCursorPos(300, 400);
  d.PopupMenu(bar, -1, -1);
  EXPECT_EQ(seenMenu, sub);
  // Cleared after the menu has closed and before any message is fetched, so the command recorded
  // below must have waited in the queue. The loop that dispatches messages is what delivers it.
  owner.calls.clear();
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"Command 40010", "MenuCommand 40010"}));
  // Destroying the bar destroys the submenu attached to it, so sub needs no call of its own.
  DestroyMenu(bar);
}

TEST(ListViewWrapper, ColumnsRowsAndFocus) {
  RecWindow host;
  host.Create(0, 0, nullptr);
  HWND lv = CreateWindowEx(0, WC_LISTVIEW, "", WS_CHILD | LVS_REPORT, 0, 0, 100, 100, host.m_hWnd,
                           static_cast<HMENU>(1), 0, nullptr);
  CListView list;
  list.Attach(lv);
  // An entry without a name ends the list, so two columns are made. The wrapper keeps that number
  // in m_subclassWord.
  ListColumn cols[] = {{"Name", 100}, {"Size", 50}, {nullptr, 0}};
  EXPECT_EQ(list.InsertColumns(cols), 2);
  EXPECT_EQ(list.m_subclassWord, 2);
  for (int i = 0; i < 3; ++i) {
    LVITEM it;
    it.iItem = i;
    SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
  }
  // Three texts for two columns: the third has no column and is dropped without an error. The null
  // ends the array.
  const char* texts[] = {"a.mp3", "3 MB", "ignored", nullptr};
  EXPECT_EQ(list.SetRowTexts(1, texts), 0);
  char buf[16];
  LVITEM get;
  get.iSubItem = 1;
  get.pszText = buf;
  get.cchTextMax = sizeof(buf);
  SendMessage(lv, LVM_GETITEMTEXT, 1, reinterpret_cast<LPARAM>(&get));
  EXPECT_STREQ(buf, "3 MB");
  // The rows are 0 to 2, so row 9 does not exist and the call reports -1.
  EXPECT_EQ(list.SetItemText(9, 0, "x"), -1);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetFocusedItem(), -1);
  // The row is set for the whole class, not for one list, and FocusRow() then moves the focus of
  // this list to it.
  CListView::SetReportedRow(2);
  list.FocusRow();
  EXPECT_EQ(list.GetFocusedItem(), 2);
  // The click moves the selection as well as setting it, so the row focused before must no longer
  // be selected.
  UiUserClickRow(lv, 1, 0);
  EXPECT_TRUE(list.IsSelected(1));
  EXPECT_FALSE(list.IsSelected(2));
  // Destroying a window object destroys the window it holds. Clearing the handle leaves the
  // control to the host, which destroys it together with itself.
  list.m_hWnd = 0;  // the host owns the control
}

}  // namespace

namespace {

// Four threads run 20 modal dialogs each while this thread keeps creating and destroying windows,
// so all of them use g_matchTable at the same time.
TEST_F(DialogFixture, ModalDialogsOnWorkersWhileTheGuiThreadMakesWindows) {
  // Set before the first thread starts and without captured variables, so the workers can share
  // it.
  HeadlessBackend().modalScript = [](HWND h, int) { UiUserClick(GetDlgItem(h, 2)); };
  std::atomic<int> done{0};
  std::vector<std::thread> workers;
  // Sized in advance, with one element for each worker, so no two threads write the same element
  // and the vector never moves.
  std::vector<INT_PTR> results(4, 0);
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) {
        TestDialog d;
        d.endOn = 2;
        results[static_cast<size_t>(i)] = d.DoModal(inst, 900, 0);
      }
      ++done;
    });
  // The GUI thread may not simply join here: the workers may need it to serve messages, so it does
  // that in every round until all four have finished.
  while (done < 4) {
    RecWindow w;
    w.Create(0, 0, nullptr);
    SendMessage(w.m_hWnd, WM_MOVE, 0, 0);
    WaitServingMessages([] { return true; }, 0);
  }
  // After the joins the workers' writes are complete, and the results can be read without a lock.
  for (auto& t : workers) t.join();
  for (INT_PTR r : results) EXPECT_EQ(r, 42);
}

}  // namespace

namespace {

// An object whose pair disappears while it handles WM_DESTROY.
struct VanishingWindow : CWindow {
  bool OnDestroy() override {
    // Takes the entry away before the framework does so itself, so the framework's own lookup
    // finds nothing for a window that is just closing.
    g_matchTable.RemoveHandle(m_hWnd);
    return true;
  }
};

TEST(WindowLifecycle, ClosingWindowMissingFromTheTableShowsTheBox) {
  std::string shown;
  // Stands in for the real message box, which would wait for a person. The low four bits of the
  // style hold the choice of buttons.
  SetMessageBoxHandler([&](unsigned long owner, const std::string& text, const std::string&, unsigned style) {
    EXPECT_EQ(owner, 0ul);
    EXPECT_EQ(style & 0xF, static_cast<unsigned>(MB_OK));
    shown = text;
    return IDOK;
  });
  VanishingWindow w;
  HWND h = w.Create(0, 0, nullptr);
  ASSERT_NE(h, 0u);
  int before = g_matchTable.Count();
  DestroyWindow(h);
  EXPECT_EQ(shown, "Invalid window handle");
  EXPECT_EQ(w.m_hWnd, 0u);  // cleared all the same
  // One less than before, not two: the entry was removed once, in OnDestroy, and the failed second
  // removal took no other entry with it.
  EXPECT_EQ(g_matchTable.Count(), before - 1);
  // The handler refers to the local variable shown, so it must be gone before the test returns.
  SetMessageBoxHandler(nullptr);
}

// Registering twice with Windows would fail the second time, so the call has to treat a class that
// is already there as success.
TEST(WindowLifecycle, FrameworkClassIsRegisteredOnce) {
  ASSERT_TRUE(RegisterWindowClass(kProgramInstance));
  ASSERT_TRUE(RegisterWindowClass(kProgramInstance));
  WNDCLASS wc;
  ASSERT_TRUE(GetClassInfo(kProgramInstance, "CWindowClass", &wc));
  // 11 is CS_VREDRAW 1, CS_HREDRAW 2 and CS_DBLCLKS 8 together.
  EXPECT_EQ(wc.style, 11u);
  EXPECT_EQ(wc.lpfnWndProc, &CWindow::WindowProc);
  // A system colour serves as a class background brush as its number plus 1, because 0 would mean
  // no brush.
  EXPECT_EQ(wc.hbrBackground, static_cast<HBRUSH>(COLOR_WINDOW + 1));
  EXPECT_EQ(wc.hCursor, LoadCursor(0, IDC_ARROW));
}

// An object starts out with the program's module, and creating a dialog replaces it by the module
// that the template came from.
TEST_F(DialogFixture, DialogCreationTakesTheGivenModule) {
  TestDialog d;
  EXPECT_EQ(d.m_instance, kProgramInstance);
  d.CreateDialog(inst, 900, 0);
  EXPECT_EQ(d.m_instance, inst);
  TestDialog e;
  EXPECT_NE(e.CreateDialog(0, 900, 0), 0u);  // the program's module falls back to the resource module
}

}  // namespace
