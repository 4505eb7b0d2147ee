// What a display backend is told and how it hands input back: every change
// of the model is reported (however the message was sent), queries are
// not; calls posted to a window's thread run in order with its messages and
// go with the thread; dropped files arrive as WM_DROPFILES.
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Records what the model reports to its backend, so that tests can act through the window API and
// then look up which window changed and how. The fixture installs this backend, builds a dialog
// holding the controls under test, and clears the record so that creation does not count. Tests
// clear it again wherever an earlier report could satisfy a later check. One mutex guards both
// records. The posted-call and file-drop tests further down use no recorder; their window
// procedures write to global lists, which are checked after the messages have been pumped.
struct RecordingBackend : CHeadlessBackend {
  std::mutex mu;
  std::vector<std::pair<HWND, UINT>> changes;
  std::set<HMENU> menus;
  void WindowChanged(HWND h, UINT what) override {
    std::lock_guard<std::mutex> g(mu);
    changes.push_back({h, what});
  }
  void MenuChanged(HMENU m) override {
    std::lock_guard<std::mutex> g(mu);
    menus.insert(m);
  }
  // Locks the mutex itself, so a caller must not already hold it. The change code is compared for
  // equality, not as a bit mask.
  bool Saw(HWND h, UINT what) {
    std::lock_guard<std::mutex> g(mu);
    for (auto& c : changes)
      if (c.first == h && c.second == what) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu);
    changes.clear();
    menus.clear();
  }
};

// The ids are those that the tests pass to Item. WS_GROUP on 6 starts the group that 7 joins,
// which is what makes the two radio buttons exclude each other.
const char* kBundle = R"(
menu 70
  popup "f"
    item 5 "x"
  end
end
dialog 60 "mirror" 0 0 300 200 style=WS_POPUP|WS_CAPTION|WS_VISIBLE
  control 1 Edit "" 0 0 50 12
  control 2 ComboBox "" 0 20 50 60 style=CBS_DROPDOWNLIST
  control 3 Button "c" 0 40 50 12 style=BS_AUTOCHECKBOX
  control 4 msctls_progress32 "" 0 60 50 12
  control 5 SysListView32 "" 0 80 100 50 style=LVS_REPORT
  control 6 Button "r1" 60 0 50 12 style=BS_AUTORADIOBUTTON|WS_GROUP
  control 7 Button "r2" 60 20 50 12 style=BS_AUTORADIOBUTTON
  control 8 msctls_trackbar32 "" 60 40 80 20
  control 9 SysTabControl32 "" 150 0 140 100
  control 10 SysTreeView32 "" 150 110 140 80
end
)";

class UiMirror : public ::testing::Test {
 protected:
  // Shared with the UI layer, so the record stays readable whichever side lets go first.
  std::shared_ptr<RecordingBackend> rec = std::make_shared<RecordingBackend>();
  HWND d = 0;
  void SetUp() override {
    std::string err;
    HINSTANCE inst = LoadResourceBundleText(kBundle, &err);
    ASSERT_NE(inst, 0u) << err;
    // Installed before the dialog exists, so the backend sees the window from its creation on.
    SetUiBackend(rec);
    d = CreateDialogParam(inst, 60, 0, nullptr, 0);
    ASSERT_NE(d, 0u);
    rec->Clear();
  }
  void TearDown() override {
    // The dialog goes while the recorder is still installed; only then is the default backend
    // restored.
    DestroyWindow(d);
    SetUiBackend(nullptr);
  }
  HWND Item(int id) { return GetDlgItem(d, id); }
};

TEST_F(UiMirror, EveryChangeIsReportedAndNoQuery) {
  LVITEM row;
  row.mask = LVIF_TEXT;
  row.pszText = const_cast<char*>("row");
  TCITEM tab;
  tab.mask = TCIF_TEXT;
  tab.pszText = const_cast<char*>("tab");
  TVINSERTSTRUCT node;
  node.hParent = TVI_ROOT;
  node.hInsertAfter = TVI_LAST;
  node.item.mask = TVIF_TEXT;
  node.item.pszText = const_cast<char*>("node");
  // The rows run in order on one dialog and build on each other: the selection of index 0 needs
  // the item added two rows above the count, and focus goes to control 3 because control 1 is
  // hidden and disabled by then.
  struct Case {
    const char* what;
    int id;
    std::function<void(HWND)> act;
    UINT expected;  // 0: nothing reported
  } cases[] = {
      {"text sent directly", 1, [](HWND h) { SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")); }, kUiChangeText},
      {"combo item", 2, [](HWND h) { SendMessage(h, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a")); }, kUiChangeContent},
      {"combo selection", 2, [](HWND h) { SendMessage(h, CB_SETCURSEL, 0, 0); }, kUiChangeContent},
      {"combo count", 2, [](HWND h) { SendMessage(h, CB_GETCOUNT, 0, 0); }, 0},
      {"check", 3, [](HWND h) { SendMessage(h, BM_SETCHECK, BST_CHECKED, 0); }, kUiChangeContent},
      {"check read", 3, [](HWND h) { SendMessage(h, BM_GETCHECK, 0, 0); }, 0},
      {"progress", 4, [](HWND h) { SendMessage(h, PBM_SETPOS, 40, 0); }, kUiChangeContent},
      {"list row", 5, [&](HWND h) { SendMessage(h, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&row)); }, kUiChangeContent},
      {"track position", 8, [](HWND h) { SendMessage(h, TBM_SETPOS, TRUE, 3); }, kUiChangeContent},
      {"tab", 9, [&](HWND h) { SendMessage(h, TCM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&tab)); }, kUiChangeContent},
      {"tree node", 10, [&](HWND h) { SendMessage(h, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&node)); }, kUiChangeContent},
      {"style", 1, [](HWND h) { SetWindowLong(h, GWL_STYLE, GetWindowLong(h, GWL_STYLE) | ES_READONLY); }, kUiChangeStyle},
      {"hidden", 1, [](HWND h) { ShowWindow(h, SW_HIDE); }, kUiChangeShow},
      {"moved", 1, [](HWND h) { MoveWindow(h, 5, 5, 40, 12, TRUE); }, kUiChangePosition},
      {"disabled", 1, [](HWND h) { EnableWindow(h, FALSE); }, kUiChangeEnable},
      {"focus", 3, [](HWND h) { SetFocus(h); }, kUiChangeFocus},
  };
  for (const auto& c : cases) {
    // Without this, a report from an earlier row could satisfy this one, and the rows that expect
    // silence would fail.
    rec->Clear();
    c.act(Item(c.id));
    if (c.expected) {
      EXPECT_TRUE(rec->Saw(Item(c.id), c.expected)) << c.what;
    } else {
      // Reads the list directly and so takes the lock here; the other branch leaves that to Saw.
      std::lock_guard<std::mutex> g(rec->mu);
      EXPECT_TRUE(rec->changes.empty()) << c.what;
    }
  }
}

TEST_F(UiMirror, WindowWideChangesAreReported) {
  // Kept in a variable because GetDlgItem looks among direct children and would no longer find the
  // edit once it has moved under the tab control.
  HWND edit = Item(1);
  SetParent(edit, Item(9));
  EXPECT_TRUE(rec->Saw(edit, kUiChangeParent));
  HRGN r = CreateRectRgn(0, 0, 10, 10);
  SetWindowRgn(d, r, TRUE);
  EXPECT_TRUE(rec->Saw(d, kUiChangeRegion));
  // Layered attributes apply only to a window that already has this style, so it is set first.
  SetWindowLong(d, GWL_EXSTYLE, WS_EX_LAYERED);
  SetLayeredWindowAttributes(d, 0, 100, LWA_ALPHA);
  EXPECT_TRUE(rec->Saw(d, kUiChangeOpacity));
  HMENU m = LoadMenu(GetResourceInstance(), 70);
  SetMenu(d, m);
  EXPECT_TRUE(rec->Saw(d, kUiChangeMenu));
  // Drops what LoadMenu and SetMenu reported, so the menu found below must come from the check
  // mark alone.
  rec->Clear();
  CheckMenuItem(m, 5, MF_BYCOMMAND | MF_CHECKED);
  EXPECT_TRUE(rec->menus.count(m));
  // Choosing one radio button unchecks the other: both are reported.
  SendMessage(Item(7), BM_SETCHECK, BST_CHECKED, 0);
  // Checking button 7 was itself reported; clearing that means its next report can only come from
  // the click on 6.
  rec->Clear();
  UiUserClick(Item(6));
  EXPECT_TRUE(rec->Saw(Item(6), kUiChangeContent));
  EXPECT_TRUE(rec->Saw(Item(7), kUiChangeContent));
  EXPECT_EQ(SendMessage(Item(7), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

std::vector<std::string> g_order;
LRESULT OrderProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // Notes the ten messages from WM_USER up, by offset: WM_USER + 1 becomes "msg1".
  if (msg >= WM_USER && msg < WM_USER + 10) g_order.push_back("msg" + std::to_string(msg - WM_USER));
  return DefWindowProc(hwnd, msg, wp, lp);
}

HWND OrderWindow() {
  WNDCLASS wc;
  wc.lpszClassName = "MirrorOrder";
  wc.lpfnWndProc = OrderProc;
  RegisterClass(&wc);
  return CreateWindowEx(0, "MirrorOrder", "", WS_POPUP, 0, 0, 5, 5, 0, 0, 0, nullptr);
}

TEST(UiPostedCalls, RunOnTheWindowsThreadInOrderWithItsMessages) {
  g_order.clear();
  HWND h = OrderWindow();
  std::thread::id ranOn;
  std::thread other([&] {
    PostMessage(h, WM_USER + 1, 0, 0);
    PostWindowCall(h, [&] {
      // Needs no lock, since the call and OrderProc both run on the thread that pumps the
      // messages.
      g_order.push_back("call");
      ranOn = std::this_thread::get_id();
    });
    PostMessage(h, WM_USER + 2, 0, 0);
  });
  // Joining before pumping works because posting does not wait for the receiver, unlike a send.
  other.join();
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
    EXPECT_NE(m.message, WM_UI_POSTED_CALL);  // the call never shows as a message
    DispatchMessage(&m);
  }
  // The call sits between the two messages, so it kept its place in the queue and ran neither
  // early nor last.
  EXPECT_EQ(g_order, (std::vector<std::string>{"msg1", "call", "msg2"}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  DestroyWindow(h);
  // With the window gone the call is refused and the caller is told so.
  EXPECT_FALSE(PostWindowCall(h, [] {}));
}

TEST(UiPostedCalls, GoWithTheThreadThatNeverRanThem) {
  // Its use count shows whether the queued call still exists: one for this variable, plus one for
  // the copy captured in the call.
  auto guard = std::make_shared<int>(0);
  HWND h = 0;
  std::atomic<bool> created{false}, leave{false};
  // Creates the window but never serves messages, so the call posted to it stays queued until the
  // thread ends.
  std::thread worker([&] {
    h = OrderWindow();
    created = true;
    while (!leave) std::this_thread::yield();
  });
  while (!created) std::this_thread::yield();
  std::atomic<bool> ran{false};
  // The guard is captured by value to raise the count to 2; ran is captured by reference and
  // outlives the worker.
  EXPECT_TRUE(PostWindowCall(h, [guard, &ran] { ran = true; }));
  EXPECT_EQ(guard.use_count(), 2);
  leave = true;
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(guard.use_count(), 1);  // the call was freed with the queue
}

std::vector<std::string> g_dropped;
POINT g_dropPoint;
LRESULT DropProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DROPFILES) {
    HDROP drop = static_cast<HDROP>(wp);
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    UINT n = DragQueryFile(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
      char buf[256];
      DragQueryFile(drop, i, buf, sizeof(buf));
      g_dropped.push_back(buf);
    }
    DragQueryPoint(drop, &g_dropPoint);
    // Releases the drop, so it comes after the last query on it.
    DragFinish(drop);
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

TEST(UiDrops, DroppedFilesArriveAsWmDropFiles) {
  WNDCLASS wc;
  wc.lpszClassName = "MirrorDrop";
  wc.lpfnWndProc = DropProc;
  RegisterClass(&wc);
  HWND h = CreateWindowEx(0, "MirrorDrop", "", WS_POPUP, 0, 0, 50, 50, 0, 0, 0, nullptr);
  // A refused drop returns false, and the list is cleared afterwards so that only the accepted one
  // counts.
  EXPECT_FALSE(UiUserDropFiles(h, {"/tmp/a.avi"}, POINT{1, 2}));  // the window takes no drops
  DragAcceptFiles(h, TRUE);
  g_dropped.clear();
  // The space and the upper-case extension must come through unchanged, and the files must keep
  // their order.
  EXPECT_TRUE(UiUserDropFiles(h, {"/tmp/a clip.avi", "/tmp/preset.XML"}, POINT{7, 9}));
  MSG m;
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  EXPECT_EQ(g_dropped, (std::vector<std::string>{"/tmp/a clip.avi", "/tmp/preset.XML"}));
  EXPECT_EQ(g_dropPoint.x, 7);
  EXPECT_EQ(g_dropPoint.y, 9);
  DestroyWindow(h);
}

}  // namespace
