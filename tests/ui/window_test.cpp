// Windows, classes, properties and the built-in controls of the windowing
// layer.
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One message as a window procedure received it.
struct Seen {
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
// Filled by RecordingProc and shared by the tests, which empty it just before the step whose
// messages they look for.
std::vector<Seen> g_seen;
void* g_createParam = nullptr;

// Records before the default handling, so the order is that of arrival. The CREATESTRUCT is only
// valid while WM_CREATE is being handled, so its parameter is copied out at once.
LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  g_seen.push_back({msg, wp, lp});
  if (msg == WM_CREATE) g_createParam = reinterpret_cast<CREATESTRUCT*>(lp)->lpCreateParams;
  return DefWindowProc(hwnd, msg, wp, lp);
}

// Called at the start of several tests and may find the class already there; the result is not
// looked at.
void RegisterRecording() {
  WNDCLASS wc;
  wc.lpszClassName = "RecordingClass";
  wc.lpfnWndProc = RecordingProc;
  RegisterClass(&wc);
}

// Tells whether a message arrived since the list was last emptied, at whatever position.
bool SawMessage(UINT msg) {
  for (auto& s : g_seen)
    if (s.msg == msg) return true;
  return false;
}

TEST(UiWindow, CreationPassesParameterAndDestructionSendsDestroy) {
  RegisterRecording();
  g_seen.clear();
  int marker = 7;
  // The class was registered as "RecordingClass". The lookup ignores case, and the name read back
  // below has the registered spelling.
  HWND h = CreateWindowEx(0, "recordingclass", "Title", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, 0, 0, 0, &marker);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(g_createParam, &marker);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].msg, static_cast<UINT>(WM_CREATE));
  EXPECT_EQ(GetWindowTextString(h), "Title");
  EXPECT_TRUE(SetWindowText(h, "Other"));
  EXPECT_EQ(GetWindowTextString(h), "Other");
  char small[4];
  // Four bytes hold three characters and the terminator. The result is the number of characters
  // copied, not the length of the title, which is 5.
  EXPECT_EQ(GetWindowText(h, small, sizeof(small)), 3);
  EXPECT_STREQ(small, "Oth");
  EXPECT_EQ(GetClassNameString(h), "RecordingClass");
  // Emptied so that the two messages below can only come from the destruction.
  g_seen.clear();
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_TRUE(SawMessage(WM_DESTROY));
  EXPECT_TRUE(SawMessage(WM_NCDESTROY));
  EXPECT_FALSE(IsWindow(h));
  // A handle of a destroyed window is not an error to use: sending gives 0 and posting reports
  // failure.
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
}

TEST(UiWindow, HandlesAreNeverReused) {
  RegisterRecording();
  HWND last = 0;
  for (int i = 0; i < 50; ++i) {
    HWND h = CreateWindowEx(0, "RecordingClass", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr);
    // Each window is destroyed before the next is made, which is when a freed handle could come
    // back. Requiring a larger handle each time rules out any earlier one, not just the last.
    ASSERT_GT(h, last);
    last = h;
    DestroyWindow(h);
  }
}

TEST(UiWindow, UnknownClassFailsAndChildNeedsParent) {
  EXPECT_EQ(CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);
  // The class exists here, so the missing parent is the reason for the failure.
  EXPECT_EQ(CreateWindowEx(0, WC_BUTTON, "", WS_CHILD, 0, 0, 1, 1, 0, 0, 0, nullptr), 0u);
}

TEST(UiWindow, DestroyingAParentDestroysChildrenAndOwnedWindows) {
  RegisterRecording();
  HWND top = CreateWindowEx(0, "RecordingClass", "", 0, 0, 0, 100, 100, 0, 0, 0, nullptr);
  // For a child window the menu argument carries the control id, here 5, which GetDlgItem then
  // looks up.
  HWND child = CreateWindowEx(0, WC_BUTTON, "b", WS_CHILD, 0, 0, 10, 10, top, static_cast<HMENU>(5), 0, nullptr);
  // A popup given a parent is owned by it rather than being its child. GetParent still returns the
  // owner, and GW_OWNER confirms the relation.
  HWND owned = CreateWindowEx(0, "RecordingClass", "", WS_POPUP, 0, 0, 10, 10, top, 0, 0, nullptr);
  EXPECT_EQ(GetDlgItem(top, 5), child);
  EXPECT_EQ(GetDlgCtrlID(child), 5);
  EXPECT_EQ(GetParent(owned), top);
  EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
  DestroyWindow(top);
  // One call has to take down both kinds, the child inside the window and the popup outside it.
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(IsWindow(owned));
}

TEST(UiWindow, ShowStatePlacementAndRectangles) {
  RegisterRecording();
  HWND h = CreateWindowEx(0, "RecordingClass", "", WS_CAPTION | WS_THICKFRAME, 100, 50, 400, 300, 0, 0, 0, nullptr);
  HWND c = CreateWindowEx(0, WC_STATIC, "", WS_CHILD, 10, 20, 30, 40, h, static_cast<HMENU>(1), 0, nullptr);
  RECT client;
  GetClientRect(h, &client);
  // The frame takes 4 pixels on each side and the caption 20 more at the top, so 400 by 300 leaves
  // a client area of 392 by 272.
  EXPECT_EQ(client.right, 400 - 8);
  EXPECT_EQ(client.bottom, 300 - 8 - 20);
  RECT cr;
  GetWindowRect(c, &cr);
  // The child's position counts from the parent's client area. On screen that is 100 + 4 + 10 =
  // 114 across and 50 + 4 + 20 + 20 = 94 down; ScreenToClient then has to lead back to 10, 20.
  EXPECT_EQ(cr.left, 100 + 4 + 10);
  EXPECT_EQ(cr.top, 50 + 4 + 20 + 20);
  POINT p{cr.left, cr.top};
  ScreenToClient(h, &p);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  // Hidden, the placement still tells the state the window comes back in.
  WINDOWPLACEMENT hidden;
  ASSERT_TRUE(GetWindowPlacement(h, &hidden));
  EXPECT_EQ(hidden.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
  g_seen.clear();
  // ShowWindow returns whether the window was visible before, not whether the call worked, so
  // FALSE is right for a window that was created hidden.
  EXPECT_FALSE(ShowWindow(h, SW_SHOW));
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_TRUE(SawMessage(WM_SHOWWINDOW));
  ShowWindow(h, SW_MINIMIZE);
  WINDOWPLACEMENT wp;
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  // 2 is SW_SHOWMINIMIZED. Hiding the window below must not lose it, or a window brought back from
  // the tray would have forgotten that it was minimised.
  EXPECT_EQ(wp.showCmd, 2u);
  EXPECT_TRUE(IsIconic(h));
  ShowWindow(h, SW_HIDE);  // minimised to the tray
  ASSERT_TRUE(GetWindowPlacement(h, &wp));
  EXPECT_EQ(wp.showCmd, 2u);
  ShowWindow(h, SW_RESTORE);
  EXPECT_FALSE(IsIconic(h));
  g_seen.clear();
  // Both place and size change here, so a move and a size message are due along with the general
  // one.
  MoveWindow(h, 5, 6, 200, 100, TRUE);
  EXPECT_TRUE(SawMessage(WM_WINDOWPOSCHANGED));
  EXPECT_TRUE(SawMessage(WM_MOVE));
  EXPECT_TRUE(SawMessage(WM_SIZE));
  // EnableWindow returns whether the window was disabled before the call: FALSE the first time,
  // TRUE when it is enabled again.
  EXPECT_TRUE(EnableWindow(c, FALSE) == FALSE);
  EXPECT_FALSE(IsWindowEnabled(c));
  EXPECT_TRUE(EnableWindow(c, TRUE));
  // The two flags make the four zeros meaningless, so only the stacking changes. Being topmost
  // shows up as a bit in the extended style.
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(GetWindowLong(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  DestroyWindow(h);
}

TEST(UiWindow, EnumChildWindowsVisitsDescendantsInOrder) {
  RegisterRecording();
  HWND top = CreateWindowEx(0, "RecordingClass", "", 0, 0, 0, 100, 100, 0, 0, 0, nullptr);
  HWND a = CreateWindowEx(0, WC_STATIC, "", WS_CHILD, 0, 0, 1, 1, top, static_cast<HMENU>(1), 0, nullptr);
  HWND a1 = CreateWindowEx(0, WC_STATIC, "", WS_CHILD, 0, 0, 1, 1, a, static_cast<HMENU>(2), 0, nullptr);
  HWND b = CreateWindowEx(0, WC_STATIC, "", WS_CHILD, 0, 0, 1, 1, top, static_cast<HMENU>(3), 0, nullptr);
  std::vector<HWND> seen;
  EnumChildWindows(
      top,
      [](HWND h, LPARAM lp) {
        // The lambda captures nothing so that it can serve as a plain callback; the list travels
        // through the LPARAM instead. Returning TRUE keeps the enumeration going.
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  // A window's own children come straight after it, so a1 stands between a and its sibling b.
  EXPECT_EQ(seen, (std::vector<HWND>{a, a1, b}));
  DestroyWindow(top);
}

// A parent that records the notifications its controls send.
std::vector<std::pair<UINT, WPARAM>> g_notes;
// Stores the message and what identifies the event. For WM_COMMAND and WM_HSCROLL that is in
// wParam; for WM_NOTIFY it is the code in the NMHDR, which is read here because the structure
// belongs to the sender. Returning 0 keeps these messages from the default handling.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COMMAND || msg == WM_HSCROLL || msg == WM_NOTIFY) {
    WPARAM w = msg == WM_NOTIFY ? reinterpret_cast<NMHDR*>(lp)->code : wp;
    g_notes.push_back({msg, w});
    return 0;
  }
  return DefWindowProc(hwnd, msg, wp, lp);
}

// Gives each test a new parent and an empty notification list. Controls need no cleanup of their
// own, because destroying the parent destroys its children.
struct UiControls : ::testing::Test {
  HWND parent = 0;
  void SetUp() override {
    WNDCLASS wc;
    wc.lpszClassName = "NoteParent";
    wc.lpfnWndProc = ParentProc;
    RegisterClass(&wc);
    parent = CreateWindowEx(0, "NoteParent", "", 0, 0, 0, 500, 500, 0, 0, 0, nullptr);
    g_notes.clear();
  }
  void TearDown() override { DestroyWindow(parent); }
  // Puts each control at the same place and size; the tests address them by handle, not by
  // position. WS_EX_NOPARENTNOTIFY keeps creation and destruction from being announced to the
  // parent.
  HWND Make(const char* cls, DWORD style, int id, const char* text = "") {
    return CreateWindowEx(WS_EX_NOPARENTNOTIFY, cls, text, WS_CHILD | style, 0, 0, 50, 20, parent,
                          static_cast<HMENU>(id), 0, nullptr);
  }
};

TEST_F(UiControls, EditNotifiesEveryChange) {
  HWND e = Make(WC_EDIT, 0, 10);
  SetWindowText(e, "abc");
  ASSERT_EQ(g_notes.size(), 1u);
  // Text set by the program notifies just as typing does. The low word is the control id and the
  // high word the code.
  EXPECT_EQ(g_notes[0].second, MAKEWPARAM(10, EN_CHANGE));
  // Selects from 1 up to but not including 2, which is the "b" of "abc". Replacing it with two
  // characters gives "aXYc".
  SendMessage(e, EM_SETSEL, 1, 2);
  SendMessage(e, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("XY"));
  EXPECT_EQ(GetWindowTextString(e), "aXYc");
  SendMessage(e, EM_SETREADONLY, TRUE, 0);
  // Read-only holds back the simulated user, who is refused here.
  EXPECT_FALSE(UiUserType(e, "typed"));
}

TEST_F(UiControls, ComboListAndSelection) {
  HWND list = Make(WC_COMBOBOX, CBS_DROPDOWNLIST, 20);
  HWND drop = Make(WC_COMBOBOX, CBS_DROPDOWN, 21);
  for (const char* s : {"one", "two", "three"}) SendMessage(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(SendMessage(list, CB_GETCOUNT, 0, 0), 3);
  // Adding strings selects nothing. CB_ERR also answers an index past the end, here 5 with three
  // entries.
  EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessage(list, CB_SETCURSEL, 5, 0), CB_ERR);
  EXPECT_TRUE(UiUserSelect(list, 1));
  EXPECT_EQ(GetWindowTextString(list), "two");
  // The single entry comes from the user's choice; the three additions and the failed CB_SETCURSEL
  // left no notification.
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].second, MAKEWPARAM(20, CBN_SELCHANGE));
  // The length leaves out the terminator, so a buffer for "three" needs one byte more than the 5
  // reported.
  EXPECT_EQ(SendMessage(list, CB_GETLBTEXTLEN, 2, 0), 5);
  char buf[16];
  SendMessage(list, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "three");
  // A drop-down list only takes texts it lists.
  EXPECT_EQ(SendMessage(list, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("nine")), CB_ERR);
  EXPECT_EQ(SendMessage(list, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("one")), TRUE);
  // Setting a listed text also moves the selection to that entry, from index 1 to index 0.
  EXPECT_EQ(SendMessage(list, CB_GETCURSEL, 0, 0), 0);
  // A drop-down takes any text; typing sends the edit update code 6.
  g_notes.clear();
  EXPECT_TRUE(UiUserType(drop, "free"));
  EXPECT_EQ(GetWindowTextString(drop), "free");
  ASSERT_FALSE(g_notes.empty());
  // Only the first notification is checked; typing may send others after it.
  EXPECT_EQ(g_notes[0].second, MAKEWPARAM(21, CBN_EDITUPDATE));
  SendMessage(list, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessage(list, CB_GETCOUNT, 0, 0), 0);
  // Clearing the list also clears the text that was shown for the selected entry.
  EXPECT_EQ(GetWindowTextString(list), "");
}

TEST_F(UiControls, AutoRadioButtonsClearTheirGroup) {
  // A group starts at a button with WS_GROUP and runs until the next one in creation order, so r1
  // to r3 form one group and the fourth button starts another.
  HWND r1 = Make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 31);
  HWND r2 = Make(WC_BUTTON, BS_AUTORADIOBUTTON, 32);
  HWND r3 = Make(WC_BUTTON, BS_AUTORADIOBUTTON, 33);
  HWND other = Make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 34);
  // Checked by message, which sends no notification; the two entries counted below are from the
  // clicks alone.
  SendMessage(other, BM_SETCHECK, BST_CHECKED, 0);
  UiUserClick(r1);
  UiUserClick(r3);
  EXPECT_EQ(SendMessage(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(r2, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(r3, BM_GETCHECK, 0, 0), BST_CHECKED);
  // The clicks on r1 and r3 must not reach past the group's border, so the button checked earlier
  // keeps its mark.
  EXPECT_EQ(SendMessage(other, BM_GETCHECK, 0, 0), BST_CHECKED);
  ASSERT_EQ(g_notes.size(), 2u);
  EXPECT_EQ(g_notes[1].second, MAKEWPARAM(33, BN_CLICKED));
  HWND check = Make(WC_BUTTON, BS_AUTOCHECKBOX, 35);
  UiUserClick(check);
  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  EnableWindow(check, FALSE);
  // A disabled button refuses the simulated click.
  EXPECT_FALSE(UiUserClick(check));
}

TEST_F(UiControls, TrackbarRangeAndEndOfDrag) {
  HWND t = Make(TRACKBAR_CLASS, 0, 40);
  // The range is packed into one value, minimum in the low word and maximum in the high word.
  SendMessage(t, TBM_SETRANGE, TRUE, MAKELONG(0, 100));
  SendMessage(t, TBM_SETPOS, TRUE, 150);
  // 150 lies past the end of the range and is pulled back to 100 instead of being refused.
  EXPECT_EQ(SendMessage(t, TBM_GETPOS, 0, 0), 100);
  EXPECT_TRUE(UiUserTrack(t, 57));
  EXPECT_EQ(SendMessage(t, TBM_GETPOS, 0, 0), 57);
  // Setting the position by message notified nobody; the user's drag sends one message for the
  // movement and one for its end. The code is in the low word.
  ASSERT_EQ(g_notes.size(), 2u);
  EXPECT_EQ(g_notes[0].first, static_cast<UINT>(WM_HSCROLL));
  EXPECT_EQ(LOWORD(g_notes[0].second), TB_THUMBTRACK);
  EXPECT_EQ(LOWORD(g_notes[1].second), TB_ENDTRACK);
}

TEST_F(UiControls, ListBoxSingleAndExtendedSelection) {
  HWND one = Make(WC_LISTBOX, LBS_NOTIFY, 50);
  HWND many = Make(WC_LISTBOX, LBS_EXTENDEDSEL, 51);
  for (const char* s : {"a", "b", "c"}) {
    SendMessage(one, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessage(many, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  EXPECT_TRUE(UiUserSelect(one, 2));
  EXPECT_EQ(SendMessage(one, LB_GETCURSEL, 0, 0), 2);
  // The flag goes in wParam and the row in lParam. In an extended list each call adds to the
  // selection and does not replace it.
  SendMessage(many, LB_SETSEL, TRUE, 0);
  SendMessage(many, LB_SETSEL, TRUE, 2);
  EXPECT_EQ(SendMessage(many, LB_GETSELCOUNT, 0, 0), 2);
  int items[4];
  // The 4 is the room in the array. Two rows are returned, so only items[0] and items[1] are
  // filled.
  EXPECT_EQ(SendMessage(many, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)), 2);
  EXPECT_EQ(items[1], 2);
  // The caret follows the row whose selection was set last.
  EXPECT_EQ(SendMessage(many, LB_GETCARETINDEX, 0, 0), 2);
  SendMessage(one, LB_DELETESTRING, 2, 0);
  // Deleting the selected row leaves no selection; it does not pass to a neighbour.
  EXPECT_EQ(SendMessage(one, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(UiControls, ListViewRowsStatesAndKeys) {
  HWND lv = Make(WC_LISTVIEW, LVS_REPORT, 60);
  LVCOLUMN col;
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.pszText = const_cast<char*>("Name");
  col.cx = 100;
  // An insertion returns the index of the new column, or of the new row further down, so 0 is a
  // success here.
  EXPECT_EQ(SendMessage(lv, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col)), 0);
  col.pszText = const_cast<char*>("Size");
  EXPECT_EQ(SendMessage(lv, LVM_INSERTCOLUMN, 1, reinterpret_cast<LPARAM>(&col)), 1);
  for (int i = 0; i < 3; ++i) {
    LVITEM it;
    it.mask = LVIF_TEXT;
    it.iItem = i;
    it.pszText = const_cast<char*>("row");
    EXPECT_EQ(SendMessage(lv, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it)), i);
  }
  LVITEM sub;
  sub.iSubItem = 1;
  sub.pszText = const_cast<char*>("12 MB");
  // The row is given in wParam and the column in iSubItem, so this writes to row 1 under "Size".
  EXPECT_TRUE(SendMessage(lv, LVM_SETITEMTEXT, 1, reinterpret_cast<LPARAM>(&sub)));
  sub.iSubItem = 2;
  // Columns 0 and 1 exist, so 2 is the first one to be refused.
  EXPECT_FALSE(SendMessage(lv, LVM_SETITEMTEXT, 1, reinterpret_cast<LPARAM>(&sub)));
  char buf[32];
  LVITEM get;
  get.iSubItem = 1;
  get.pszText = buf;
  get.cchTextMax = sizeof(buf);
  SendMessage(lv, LVM_GETITEMTEXT, 1, reinterpret_cast<LPARAM>(&get));
  EXPECT_STREQ(buf, "12 MB");
  EXPECT_TRUE(UiUserClickRow(lv, 2, 1));
  // Searching starts after the given row, so -1 makes row 0 the first candidate.
  EXPECT_EQ(SendMessage(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  EXPECT_EQ(SendMessage(lv, LVM_GETITEMSTATE, 2, LVIS_FOCUSED), static_cast<LRESULT>(LVIS_FOCUSED));
  bool sawRightClick = false;
  // A click may send more than one notification, so the whole list is searched instead of a fixed
  // place in it.
  for (auto& n : g_notes) sawRightClick |= n.first == WM_NOTIFY && n.second == NM_RCLICK;
  EXPECT_TRUE(sawRightClick);
  g_notes.clear();
  SendMessage(lv, WM_KEYDOWN, VK_DELETE, 0);
  ASSERT_EQ(g_notes.size(), 1u);
  // The list view does not act on Delete itself; it reports the key and leaves the decision to the
  // parent.
  EXPECT_EQ(g_notes[0].second, LVN_KEYDOWN);
}

TEST_F(UiControls, StatusBarTabsAndTreeItems) {
  HWND sb = Make(STATUSCLASSNAME, 0, 300);
  // The numbers are right edges, not widths, and -1 runs to the end of the bar. The middle part is
  // therefore 435 - 80 = 355 pixels wide.
  int parts[3] = {80, 435, -1};
  EXPECT_TRUE(SendMessage(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts)));
  // The part's index and its drawing flags share wParam, so the flags must be split off before the
  // index is used. The text is then read back with the plain index 1.
  SendMessage(sb, SB_SETTEXT, 1 | SBT_NOBORDERS, reinterpret_cast<LPARAM>("Ready"));
  char buf[32];
  LRESULT r = SendMessage(sb, SB_GETTEXT, 1, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "Ready");
  // The low word of the result is the text length, 5 for "Ready".
  EXPECT_EQ(LOWORD(static_cast<uintptr_t>(r)), 5);
  // Three parts have the indices 0 to 2, so 3 is out of range.
  EXPECT_FALSE(SendMessage(sb, SB_SETTEXT, 3, reinterpret_cast<LPARAM>("x")));

  HWND tab = Make(WC_TABCONTROL, 0, 1049);
  TCITEM ti;
  ti.mask = TCIF_TEXT;
  ti.pszText = const_cast<char*>("Log");
  SendMessage(tab, TCM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ti));
  ti.pszText = const_cast<char*>("Info");
  SendMessage(tab, TCM_INSERTITEM, 1, reinterpret_cast<LPARAM>(&ti));
  // Forgets what inserting the tabs may have sent, so that the two entries below belong to the
  // user's selection. The change itself is reported second.
  g_notes.clear();
  EXPECT_TRUE(UiUserSelectTab(tab, 1));
  EXPECT_EQ(SendMessage(tab, TCM_GETCURSEL, 0, 0), 1);
  ASSERT_EQ(g_notes.size(), 2u);
  EXPECT_EQ(g_notes[1].second, TCN_SELCHANGE);

  HWND tree = Make(WC_TREEVIEW, 0, 70);
  TVINSERTSTRUCT is;
  is.hParent = TVI_ROOT;
  is.hInsertAfter = TVI_LAST;
  is.item.mask = TVIF_TEXT | TVIF_PARAM;
  is.item.pszText = const_cast<char*>("feed");
  is.item.lParam = 99;
  // The result of the insertion is the new item's handle, which the selection below needs; 0 would
  // mean failure.
  HTREEITEM item = static_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&is)));
  ASSERT_NE(item, 0u);
  g_notes.clear();
  EXPECT_TRUE(UiUserSelectTreeItem(tree, item));
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].second, TVN_SELCHANGED);
  // Given the root in place of an item, the deletion empties the whole tree.
  SendMessage(tree, TVM_DELETEITEM, 0, static_cast<LPARAM>(TVI_ROOT));
  EXPECT_EQ(SendMessage(tree, TVM_GETCOUNT, 0, 0), 0);
}

}  // namespace
