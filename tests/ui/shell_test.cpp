// Popup menus, accelerators, message boxes, file and folder dialogs, the
// tray icon, opening documents, console calls and regions.
#include "platform/msgbox.h"
#include "platform/ui/ui.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Messages logged by LogProc, as message and wParam, in order of arrival. The list is shared by
// the tests in this file, and MakeLogWindow empties it.
std::vector<std::pair<UINT, WPARAM>> g_msgs;
// Logs just the three messages the tests count and passes each message on, so the window otherwise
// behaves like a plain one.
LRESULT LogProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_COMMAND || m == WM_ENTERMENULOOP || m == WM_EXITMENULOOP) g_msgs.push_back({m, w});
  return DefWindowProc(h, m, w, l);
}

// Runs once per test that needs a window, so the class may already be registered; the result is
// ignored for that reason. The log is emptied before the window is created, so anything logged
// during creation stays in it.
HWND MakeLogWindow() {
  WNDCLASS wc;
  wc.lpszClassName = "ShellLog";
  wc.lpfnWndProc = LogProc;
  RegisterClass(&wc);
  g_msgs.clear();
  return CreateWindowEx(0, "ShellLog", "Main", 0, 0, 0, 100, 100, 0, 0, 0, nullptr);
}

struct UiShell : ::testing::Test {
  // Scripts and handlers here capture locals of the test by reference, and those are gone once the
  // body returns. The assumed answer and the key modifiers are process-wide as well and would
  // change the next test's results.
  void TearDown() override {
    HeadlessBackend().ResetScripts();
    SetMessageBoxHandler(nullptr);
    SetAssumeAnswer(0);
    SetKeyModifiers(0);
  }
};

TEST_F(UiShell, AcceleratorsSendCommandCodeOneToTheGivenWindow) {
  std::string err;
  HINSTANCE inst = LoadResourceBundleText("accelerators 112\n  key F6 40085\n  key O 40005 ctrl\nend\n", &err);
  HACCEL a = LoadAccelerators(inst, 112);
  HWND main = MakeLogWindow();
  HWND other = CreateWindowEx(0, WC_EDIT, "", WS_CHILD, 0, 0, 1, 1, main, static_cast<HMENU>(9), 0, nullptr);
  // Drops whatever creating the two windows logged, so the count below covers the accelerator
  // alone.
  g_msgs.clear();
  MSG m{};
  m.hwnd = other;  // the focus is elsewhere
  m.message = WM_KEYDOWN;
  m.wParam = VK_F6;
  EXPECT_EQ(TranslateAccelerator(main, a, &m), 1);
  ASSERT_EQ(g_msgs.size(), 1u);
  // The high word tells where a command came from: 1 for an accelerator, 0 for a menu, as the
  // popup test expects.
  EXPECT_EQ(g_msgs[0].second, MAKEWPARAM(40085, 1));
  m.wParam = 'O';
  EXPECT_EQ(TranslateAccelerator(main, a, &m), 0);  // needs Ctrl
  // Ctrl is not part of the MSG; the translation asks the current key state, so the same message
  // is now accepted.
  SetKeyModifiers(FCONTROL);
  EXPECT_EQ(TranslateAccelerator(main, a, &m), 1);
  m.message = WM_KEYUP;
  // Ctrl is still held and the key still matches, so only the message kind can cause this refusal.
  EXPECT_EQ(TranslateAccelerator(main, a, &m), 0);
  DestroyWindow(main);
}

TEST_F(UiShell, PopupMenuPostsTheChosenCommand) {
  HWND w = MakeLogWindow();
  HMENU m = CreatePopupMenu();
  AppendMenu(m, MF_STRING, 100, "a");
  AppendMenu(m, MF_STRING | MF_GRAYED, 101, "b");
  // The script plays the user and returns the id of the chosen item.
  HeadlessBackend().popupScript = [](HMENU, HWND) { return 100; };
  EXPECT_TRUE(TrackPopupMenu(m, TPM_RIGHTBUTTON, -1, -1, 0, w, nullptr));
  // The command is posted, not sent, so it reaches LogProc only when the queue is emptied. That is
  // why it comes third, after the menu loop's start and end.
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ASSERT_EQ(g_msgs.size(), 3u);
  EXPECT_EQ(g_msgs[0].first, static_cast<UINT>(WM_ENTERMENULOOP));
  EXPECT_EQ(g_msgs[1].first, static_cast<UINT>(WM_EXITMENULOOP));
  EXPECT_EQ(g_msgs[2].second, MAKEWPARAM(100, 0));
  // A grayed item cannot be chosen.
  HeadlessBackend().popupScript = [](HMENU, HWND) { return 101; };
  // With TPM_RETURNCMD the result is the chosen id instead of success, so 0 means nothing was
  // chosen even though the script answered 101.
  EXPECT_EQ(TrackPopupMenu(m, TPM_RETURNCMD, 0, 0, 0, w, nullptr), 0);
  DestroyMenu(m);
  DestroyWindow(w);
}

TEST_F(UiShell, MessageBoxesGoThroughTheHandlerOrTheAssumeAnswer) {
  std::string seenText;
  // While a handler is set, its return value is the box's answer.
  SetMessageBoxHandler([&](unsigned long, const std::string& t, const std::string&, unsigned) {
    seenText = t;
    return IDNO;
  });
  EXPECT_EQ(MessageBox(0, "Sure?", "Q", MB_YESNO), IDNO);
  EXPECT_EQ(seenText, "Sure?");
  SetMessageBoxHandler(nullptr);
  // Assume 0 takes the default button: OK (1), or No (7) when the second button is the default. 1
  // answers Yes (6), 2 answers No (7) and 3 answers Cancel (2).
  struct Case {
    int assume;
    UINT style;
    int answer;
  } cases[] = {{0, MB_OK, 1}, {1, MB_YESNO, 6}, {2, MB_YESNO, 7}, {3, MB_YESNOCANCEL, 2}, {0, MB_YESNO | MB_DEFBUTTON2, 7}};
  for (auto& c : cases) {
    SetAssumeAnswer(c.assume);
    EXPECT_EQ(MessageBox(0, "text", "caption", c.style), c.answer);
  }
  // Any thread may show one.
  int fromWorker = 0;
  std::thread t([&] { fromWorker = MessageBox(0, "w", "c", MB_OK); });
  // The join makes the worker's write visible before it is read. The assumed answer is still 0
  // from the last row, which gives 1 for a plain OK box.
  t.join();
  EXPECT_EQ(fromWorker, 1);
}

TEST_F(UiShell, FileDialogResultsAndChecks) {
  TempDir dir;
  dir.write("a.xml", "x");
  dir.write("b.xml", "x");
  // The buffer works both ways: the name in it is offered as the initial name, and the result
  // overwrites it.
  char buf[512] = "start.xml";
  OPENFILENAME ofn;
  // Label and pattern alternate, each ended by a zero byte, and an empty string closes the list.
  // The literal's own terminator supplies that last zero.
  ofn.lpstrFilter = "Presets\0*.xml\0All\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buf;
  ofn.nMaxFile = sizeof(buf);
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT;
  FileDialogRequest seen;
  HeadlessBackend().fileScript = [&](FileDialogRequest& r) {
    // Copied before the script writes its answer into the request, so the checks below see what
    // the dialog was asked.
    seen = r;
    r.files = {dir.file("a.xml"), dir.file("b.xml")};
    r.filterIndex = 2;
    return true;
  };
  ASSERT_TRUE(GetOpenFileName(&ofn));
  ASSERT_EQ(seen.filters.size(), 2u);
  EXPECT_EQ(seen.filters[0].second, "*.xml");
  EXPECT_EQ(seen.initialName, "start.xml");
  // Several files come back as the directory, a zero byte, then the bare names, each with its own
  // zero. The first name therefore starts one past the end of the first string.
  EXPECT_EQ(std::string(buf), dir.path());
  EXPECT_EQ(std::string(buf + strlen(buf) + 1), "a.xml");
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  // A file that must exist and does not.
  HeadlessBackend().fileScript = [&](FileDialogRequest& r) {
    r.files = {dir.file("missing.xml")};
    return true;
  };
  // OFN_FILEMUSTEXIST is still set, so the call fails although the script reported a choice.
  EXPECT_FALSE(GetOpenFileName(&ofn));
  // Saving adds the default extension; a small buffer fails cleanly.
  HeadlessBackend().fileScript = [&](FileDialogRequest& r) {
    r.files = {dir.file("queue")};
    return true;
  };
  // Clearing the flags matters, because the file "queue" does not exist and would be refused by
  // the check above.
  ofn.Flags = 0;
  ofn.lpstrDefExt = "xml";
  ASSERT_TRUE(GetSaveFileName(&ofn));
  EXPECT_EQ(std::string(buf), dir.file("queue.xml"));
  // Five bytes cannot hold the path and its terminator. The failure has its own error code, which
  // sets it apart from a cancelled dialog.
  ofn.nMaxFile = 5;
  EXPECT_FALSE(GetSaveFileName(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0x3003u);
  // Having no script is like the user cancelling: the call fails, but the extended error is 0.
  HeadlessBackend().fileScript = nullptr;
  ofn.nMaxFile = sizeof(buf);
  EXPECT_FALSE(GetOpenFileName(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_EQ(BrowseForFolder(0, "t", "/"), "");
}

TEST_F(UiShell, TrayIconCallsAreRecorded) {
  HWND w = MakeLogWindow();
  NOTIFYICONDATA d;
  d.hWnd = w;
  d.uID = 1;
  d.uFlags = NIF_MESSAGE | NIF_TIP;
  d.uCallbackMessage = WM_TRAYNOTIFY;
  strcpy(d.szTip, "tip");
  // Changing an icon that was not added fails, as does adding it twice below. Failed calls are
  // logged too, so there are five entries and index 1 is the first successful add.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &d));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &d));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &d));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &d));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &d));
  auto& log = HeadlessBackend().trayLog;
  ASSERT_EQ(log.size(), 5u);
  EXPECT_STREQ(log[1].data.szTip, "tip");
  EXPECT_EQ(log[1].data.uCallbackMessage, 0x464u);
  DestroyWindow(w);
}

TEST_F(UiShell, ShellOpenPassesTheTargetAsOneArgument) {
  std::string opened;
  HeadlessBackend().openScript = [&](const std::string& t) {
    opened = t;
    return true;
  };
  // ShellExecute reports success by a value above 32. The space and the semicolon must reach the
  // opener unchanged, as parts of a single target.
  EXPECT_GT(ShellExecute(0, "open", "http://127.0.0.1/a b;rm -rf x", nullptr, nullptr, SW_SHOW), 32);
  EXPECT_EQ(opened, "http://127.0.0.1/a b;rm -rf x");
  EXPECT_LE(ShellExecute(0, "print", "x", nullptr, nullptr, SW_SHOW), 32);
}

TEST_F(UiShell, ConsoleCallsAreRecordedNoOps) {
  // The log is shared by the process, so earlier calls have to go before entries are counted.
  // GetConsoleWindow adds none, which leaves two.
  ClearConsoleCallLog();
  EXPECT_TRUE(AllocConsole());
  EXPECT_TRUE(SetConsoleTitle("Fennoquill"));
  EXPECT_EQ(GetConsoleWindow(), 0u);
  auto log = ConsoleCallLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "SetConsoleTitle Fennoquill");
}

TEST_F(UiShell, RegionWithSinglePixelsCutOut) {
  HWND w = MakeLogWindow();
  HRGN r = CreateRectRgn(0, 0, 10, 10);
  // Right and bottom edges are exclusive, so this region is the single pixel (3, 4). It lies
  // wholly inside the first one, so XOR cuts it out.
  HRGN px = CreateRectRgn(3, 4, 4, 5);
  EXPECT_EQ(CombineRgn(r, r, px, RGN_XOR), COMPLEXREGION);
  DeleteObject(px);
  // From here the window owns the region, so the test deletes px but not r.
  EXPECT_EQ(SetWindowRgn(w, r, TRUE), 1);
  EXPECT_FALSE(WindowRegionContains(w, 3, 4));
  EXPECT_TRUE(WindowRegionContains(w, 4, 4));
  // x = 10 is the exclusive right edge, the first column outside.
  EXPECT_FALSE(WindowRegionContains(w, 10, 0));
  DestroyWindow(w);
}

}  // namespace
