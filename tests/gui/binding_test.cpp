// Binding controls to preferences, and the localisation of dialogs and
// menus.
#include "core/context.h"
#include "core/prefs.h"
#include "gui/binding.h"
#include "gui/frontstate.h"
#include "gui/guistrings.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// These tests drive a dialog whose controls are bound to preferences and check both directions: a
// stored value appears in its control, and a simulated user action stores a value or is refused.
// The preference definitions, resource bundle and language file below are small texts loaded
// afresh for each test, and the binding table joins control ids to preference keys. Creating the
// dialog classifies the rows, localises the texts and refreshes the controls, so a test starts
// with everything shown. Preferences, the last-edited marker and the pending refresh are global,
// which is why several tests clear the marker before they refresh.
const char kDefs[] = R"(<FennoquillPrefs>
 <node key="t" type="node">
  <node key="speed" type="float" min="0" max="10"><value>2.5</value></node>
  <node key="level" type="int" min="1" max="99"><value>5</value></node>
  <node key="wide" type="int" min="0" max="100"><value>3</value></node>
  <node key="zero" type="int" min="0" max="0"><value>0</value></node>
  <node key="any" type="int" min="0" max="0"><value>0</value></node>
  <node key="from5" type="int" min="5" max="0"><value>5</value></node>
  <node key="five10" type="int" min="5" max="10"><value>7</value></node>
  <node key="outdir" type="dir"><value></value></node>
  <node key="mode" type="int" min="0" max="2"><value>0</value></node>
  <node key="flag" type="bool"><value>false</value></node>
  <node key="quality" type="enum"><enum>low|&#9;medium|high</enum></node>
  <node key="name" type="string" max="8"><value>abc</value></node>
  <node key="ratio" type="float" min="0" max="5"><value>1.5</value></node>
  <node key="codec" type="string"><value>aac</value></node>
 </node>
</FennoquillPrefs>)";

// Control ids here must match those in g_rows. A text such as "_title" is looked up without its
// underscore, as id "title", while menu texts are looked up whole. The string is raw, so the \t in
// a menu line stays two characters until the bundle reader turns it into a tab.
const char kBundle[] = R"(
dialog 950 "_title" 0 0 400 400 style=WS_POPUP|WS_CAPTION menu=951
  control 1 Button "_ok" 10 370 60 20 style=BS_DEFPUSHBUTTON
  control 1001 msctls_trackbar32 "" 10 10 100 20
  control 1002 ComboBox "" 10 40 100 80 style=CBS_DROPDOWNLIST
  control 1003 ComboBox "" 10 70 100 80 style=CBS_DROPDOWNLIST
  control 1004 ComboBox "" 10 100 100 80 style=CBS_DROPDOWNLIST
  control 1005 Edit "" 120 10 100 20
  control 1006 Edit "" 120 40 100 20
  control 1007 Edit "" 120 70 100 20
  control 1008 Edit "" 120 100 100 20
  control 1010 Button "_zero" 230 10 60 20 style=BS_AUTORADIOBUTTON|WS_GROUP
  control 1011 Button "one" 230 40 60 20 style=BS_AUTORADIOBUTTON
  control 1012 Button "two" 230 70 60 20 style=BS_AUTORADIOBUTTON
  control 1013 Button "flag" 230 100 60 20 style=BS_AUTOCHECKBOX
  control 1014 Edit "" 10 130 100 20
  control 1015 ComboBox "" 10 160 100 80 style=CBS_DROPDOWN
  control 1016 ComboBox "" 10 190 100 80 style=CBS_DROPDOWNLIST
  control 1017 Edit "" 120 130 100 20
  control 1018 Edit "untouched" 120 160 100 20
  control 1019 Edit "" 120 190 100 20
  control 1020 ComboBox "" 120 220 100 80 style=CBS_DROPDOWN
  control 1021 Button "push" 230 130 60 20
  control 1022 Edit "_missing_key" 230 160 60 20
end
dialog 952 "other" 0 0 100 100
end
menu 951
  popup "menu_file"
    item 40005 "menu_add_file\tCtrl+O"
    item 40006 "menu_add_dir"
    item 40007 "menu_delete"
    item 40008 "untranslated"
    separator
    item 40009 "menu_keep_amp"
    popup "menu_tools"
      item 40010 "menu_add_file"
    end
  end
end
)";

// The ids "missing_key" and "untranslated" are left out on purpose: tests check that a text
// without a translation stays as it is. The double &amp; reaches the menu as "&&", a literal
// ampersand rather than a mnemonic.
const char kLang[] = R"(<lang>
 <language id="1" name="English">
  <section name="fqgui">
   <text id="title">Settings</text>
   <text id="ok">Done</text>
   <text id="zero">Zero</text>
   <text id="original_folder">Original folder</text>
   <text id="menu_file">File</text>
   <text id="menu_add_file">Add file</text>
   <text id="menu_add_dir">Add folder</text>
   <text id="menu_delete">Delete</text>
   <text id="menu_keep_amp">Save &amp;&amp; quit</text>
   <text id="menu_tools">Tools</text>
  </section>
 </language>
</lang>)";

// Each row starts as kBindEdit and gets its real kind when a dialog is created, so the table is
// written to and is shared by every BoundDialog. The third field depends on the control: for the
// radio buttons of t.mode it is the number stored (0, 1 or 2), for the float edit 1019 it is the
// count of decimals. The row with id 0 ends the table.
PrefBinding g_rows[] = {
    {1001, "t.speed", 0, kBindEdit},   {1002, "t.level", 0, kBindEdit},  {1003, "t.wide", 0, kBindEdit},
    {1004, "t.zero", 0, kBindEdit},    {1005, "t.any", 0, kBindEdit},    {1006, "t.from5", 0, kBindEdit},
    {1007, "t.five10", 0, kBindEdit},  {1008, "t.outdir", 0, kBindEdit}, {1010, "t.mode", 0, kBindEdit},
    {1011, "t.mode", 1, kBindEdit},    {1012, "t.mode", 2, kBindEdit},   {1013, "t.flag", 0, kBindEdit},
    {1014, "t.flag", 0, kBindEdit},    {1015, "t.flag", 0, kBindEdit},   {1016, "t.quality", 0, kBindEdit},
    {1017, "t.name", 0, kBindEdit},    {1018, "t.nosuch", 0, kBindEdit}, {1019, "t.ratio", 2, kBindEdit},
    {1020, "t.codec", 0, kBindEdit},   {1021, "t.flag", 0, kBindEdit},   {1022, nullptr, 0, kBindEdit},
    {0, nullptr, 0, kBindEdit},
};

// Counts the hook calls so that tests can tell a handled notification from an ignored one. Its
// init hook refreshes the controls, so CreateDialog alone is enough to fill them.
struct BoundDialog : CDialogWindow {
  int editHooks = 0, selHooks = 0, commandHooks = 0, scrollHooks = 0;
  std::vector<int> scrollCodes;
  PrefBinding* GetBindings() override { return g_rows; }
  bool OnInitHook() override {
    UpdateControls();
    return true;
  }
  bool OnEditChangeHook(int) override {
    ++editHooks;
    return false;
  }
  bool OnSelChangeHook(int) override {
    ++selHooks;
    return false;
  }
  bool OnCommandHook(int) override {
    ++commandHooks;
    return false;
  }
  bool OnScrollHook(int, int code) override {
    ++scrollHooks;
    scrollCodes.push_back(code);
    return false;
  }
};

std::vector<std::string> g_logLines;
// Keeps only log notifications that carry text; every other code is dropped. It is a plain
// function, so the lines go to a global that SetUp empties.
int CaptureLog(int code, const void* data, intptr_t) {
  if (code == kNotifyLog && data) g_logLines.push_back(static_cast<const char*>(data));
  return 0;
}

// The order in SetUp matters: preferences and strings must be loaded before the dialog is created,
// since creation reads both, and the log callback must be in place by then to catch the complaint
// about the unknown key. TearDown takes the callback away while the dialog member still exists, so
// nothing is logged from its destruction.
struct Binding : ::testing::Test {
  HINSTANCE inst = 0;
  TempDir dir;
  BoundDialog d;
  void SetUp() override {
    ASSERT_EQ(LoadCorePrefs(true, kDefs, sizeof(kDefs) - 1, "FennoquillPrefs"), 0);
    std::string err;
    inst = LoadResourceBundleText(kBundle, &err);
    ASSERT_NE(inst, 0u) << err;
    ASSERT_TRUE(LoadGuiStrings(dir.write("lang.xml", kLang), 1));
    g_logLines.clear();
    g_coreContext.callback = CaptureLog;
    SetUiMode(1);
    SetPendingRefresh(0, 0);
    ASSERT_NE(d.CreateDialog(inst, 950, 0), 0u);
  }
  void TearDown() override { g_coreContext.callback = nullptr; }
  std::string Text(int id) { return GetWindowTextString(d.GetItem(id)); }
  int Count(int id) { return static_cast<int>(SendMessage(d.GetItem(id), CB_GETCOUNT, 0, 0)); }
  bool Checked(int id) { return d.IsItemChecked(id); }
  PrefBinding& Row(int id) {
    for (auto& r : g_rows)
      if (r.id == id) return r;
    // Index 21 is the closing row with id 0, returned when the id is not found. Adding a row to
    // g_rows moves it, so this number must follow.
    return g_rows[21];
  }
};

TEST_F(Binding, ControlsAreClassifiedAndFilled) {
  struct Case {
    int id;
    PrefBindingKind kind;
    int value;
  } cases[] = {
      {1001, kBindTrackbar, 0}, {1002, kBindCombo, 1}, {1015, kBindCombo, 0}, {1005, kBindEdit, 0},
      {1010, kBindRadio, 0},    {1012, kBindRadio, 2}, {1013, kBindCheckBox, 0}, {1021, kBindPushButton, 0},
  };
  // The value is checked too because creation may change it: row 1002 is written with 0 in the
  // table and is expected to hold 1 here.
  for (auto& c : cases) {
    EXPECT_EQ(Row(c.id).kind, c.kind) << c.id;
    EXPECT_EQ(Row(c.id).value, c.value) << c.id;
  }
  // A float track bar over 0..10 gets 0..100.
  EXPECT_EQ(d.SendItemMessage(1001, TBM_GETRANGEMIN, 0, 0), 0);
  EXPECT_EQ(d.SendItemMessage(1001, TBM_GETRANGEMAX, 0, 0), 100);
  // Int combos: 1..99 listed; 0..100 and 0..0 list nothing.
  EXPECT_EQ(Count(1002), 99);
  EXPECT_EQ(d.GetComboItemText(1002, 0), "1");
  EXPECT_EQ(d.GetComboItemText(1002, 98), "99");
  EXPECT_EQ(Count(1003), 0);
  EXPECT_EQ(Count(1004), 0);
  // Enum combo: the names, one leading tab dropped.
  EXPECT_EQ(Count(1016), 3);
  EXPECT_EQ(d.GetComboItemText(1016, 1), "medium");
}

TEST_F(Binding, UpdateControlsShowsTheValues) {
  // The track bar counts in tenths: 2.5 is shown at position 25.
  EXPECT_EQ(d.SendItemMessage(1001, TBM_GETPOS, 0, 0), 25);
  EXPECT_EQ(d.GetComboSel(1002), 5);  // a drop-down list selects the value's index
  EXPECT_EQ(Text(1005), "0");
  // An empty directory preference shows the translated "original_folder" text in angle brackets.
  EXPECT_EQ(Text(1008), "<Original folder>");
  EXPECT_TRUE(Checked(1010));
  EXPECT_FALSE(Checked(1011));
  EXPECT_FALSE(Checked(1013));
  // While the flag is false, an edit or combo bound to it is disabled; setting it to 1 further
  // down enables both.
  EXPECT_FALSE(IsWindowEnabled(d.GetItem(1014)));  // bool bound to an edit
  EXPECT_FALSE(IsWindowEnabled(d.GetItem(1015)));  // and to a combo
  EXPECT_EQ(d.GetComboSel(1016), 0);
  EXPECT_EQ(Text(1017), "abc");
  EXPECT_EQ(Text(1018), "untouched");
  // The row's value of 2 asks for two decimals, so 1.5 is shown as "1.50".
  EXPECT_EQ(Text(1019), "1.50");
  EXPECT_EQ(Text(1020), "aac");
  SetPrefInt("t.flag", 1);
  d.UpdateControls();
  EXPECT_TRUE(IsWindowEnabled(d.GetItem(1014)));
  EXPECT_TRUE(IsWindowEnabled(d.GetItem(1015)));
  EXPECT_TRUE(Checked(1013));
}

TEST_F(Binding, UnknownKeyRowIsInertAndLogged) {
  bool logged = false;
  // The line was captured while SetUp created the dialog, so the test has nothing to trigger
  // first.
  for (auto& l : g_logLines) logged |= l.find("t.nosuch") != std::string::npos;
  EXPECT_TRUE(logged);
  int hooks = d.editHooks;
  UiUserType(d.GetItem(1018), "typed");
  EXPECT_EQ(d.editHooks, hooks + 1);  // the hook still runs
  EXPECT_EQ(GetPrefInfo("t.nosuch", 1, nullptr), -1);
  EXPECT_EQ(GetLastEdited().id, 0);  // no row: no marker
}

TEST_F(Binding, FloatTrackbarStoresTenths) {
  UiUserTrack(d.GetItem(1001), 57);
  EXPECT_NEAR(GetPrefFloat("t.speed"), 5.7f, 1e-5);
  EXPECT_EQ(GetLastEdited().window, d.m_hWnd);
  EXPECT_EQ(GetLastEdited().id, 1001);
  // The hook sees the drag and its end; only the end stores.
  EXPECT_EQ(d.scrollCodes, (std::vector<int>{TB_THUMBTRACK, TB_ENDTRACK}));
  // The refresh writes the truncated tenths back.
  SetPrefFloat("t.speed", 3.99f);
  // The drag above left 1001 as the last edited control, and a refresh skips that one. Without
  // this reset the track bar would stay at 57 instead of moving to 39 (3.99 gives 39.9 tenths, cut
  // to 39).
  SetLastEdited(0, 0);
  d.UpdateControls();
  EXPECT_EQ(d.SendItemMessage(1001, TBM_GETPOS, 0, 0), 39);
  // Only the end of a drag stores.
  d.scrollCodes.clear();
  // The preference is still 3.99, which no whole number of tenths can give, so a store by any of
  // these codes would show.
  for (int code : {TB_LINEDOWN, TB_THUMBTRACK, TB_THUMBPOSITION})
    SendMessage(d.m_hWnd, WM_HSCROLL, MAKEWPARAM(static_cast<unsigned>(code), 10), static_cast<LPARAM>(d.GetItem(1001)));
  EXPECT_NEAR(GetPrefFloat("t.speed"), 3.99f, 1e-5);
  EXPECT_EQ(d.scrollCodes, (std::vector<int>{TB_LINEDOWN, TB_THUMBTRACK, TB_THUMBPOSITION}));
}

// A maximum of 0 sets no upper limit, and 0 to 0 sets none at all: t.any takes -3 and 123456,
// while t.from5 refuses 4 but takes 500. With 5 to 10 both ends are included.
TEST_F(Binding, IntEditsStoreOnlyInRange) {
  struct Case {
    int id;
    const char* typed;
    const char* key;
    int expected;
  } cases[] = {
      {1005, "-3", "t.any", -3},     {1005, "123456", "t.any", 123456}, {1006, "4", "t.from5", 5},
      {1006, "500", "t.from5", 500}, {1007, "11", "t.five10", 7},       {1007, "10", "t.five10", 10},
      {1007, "4", "t.five10", 10},   {1007, "6", "t.five10", 6},
  };
  // The cases share one dialog and run in order, so a refused entry leaves what the previous case
  // stored: for t.five10 the values go 7, 10, 10, 6.
  for (auto& c : cases) {
    UiUserType(d.GetItem(c.id), c.typed);
    EXPECT_EQ(GetPrefInt(c.key), c.expected) << c.id << " " << c.typed;
    EXPECT_EQ(Text(c.id), c.typed);  // the typed text stays, stored or not
  }
}

TEST_F(Binding, DirPlaceholderIsNeverStored) {
  // The text lacks its closing bracket, as when a person begins to delete the placeholder; even
  // this part of it must not be taken for a folder name.
  UiUserType(d.GetItem(1008), "<Original folder");
  EXPECT_EQ(GetPrefString("t.outdir"), "");
  UiUserType(d.GetItem(1008), "/srv/out");
  EXPECT_EQ(GetPrefString("t.outdir"), "/srv/out");
  UiUserType(d.GetItem(1008), "");
  EXPECT_EQ(GetPrefString("t.outdir"), "");
  SetLastEdited(0, 0);
  d.UpdateControls();
  EXPECT_EQ(Text(1008), "<Original folder>");
}

TEST_F(Binding, StringEditsAreCutToThePreferenceSize) {
  UiUserType(d.GetItem(1017), "abcdefghij");
  // The preference has max="8", which leaves room for seven characters.
  EXPECT_EQ(GetPrefString("t.name"), "abcdefg");
}

TEST_F(Binding, RadioButtonsStoreTheirValue) {
  UiUserClick(d.GetItem(1012));
  EXPECT_EQ(GetPrefInt("t.mode"), 2);
  EXPECT_FALSE(Checked(1010));
  EXPECT_FALSE(Checked(1011));
  EXPECT_TRUE(Checked(1012));
  // One click gives one command hook, although two other buttons of the group were checked for
  // their state as well.
  EXPECT_EQ(d.commandHooks, 1);
  UiUserClick(d.GetItem(1013));
  EXPECT_EQ(GetPrefInt("t.flag"), 1);
}

// What is stored depends on the preference: the enum and the int take the index of the selection,
// the string takes the text of the chosen item.
TEST_F(Binding, ComboSelectionsByPreferenceType) {
  UiUserSelect(d.GetItem(1016), 2);
  EXPECT_EQ(GetPrefInt("t.quality"), 2);
  UiUserSelect(d.GetItem(1002), 10);
  EXPECT_EQ(GetPrefInt("t.level"), 10);  // a drop-down list stores the index
  d.SendItemMessage(1020, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("mp3"));
  UiUserSelect(d.GetItem(1020), 0);
  EXPECT_EQ(GetPrefString("t.codec"), "mp3");
  EXPECT_EQ(d.selHooks, 3);
}

TEST_F(Binding, WritesDuringUpdateControlsStoreNothing) {
  SetPrefString("t.name", "xyz");
  SetPrefInt("t.any", 9);
  // Set behind the dialog's back, so control 1005 still shows "0". If the refresh let change
  // notifications through, they could write back over the new values.
  SetLastEdited(0, 0);
  int edits = d.editHooks, sels = d.selHooks;
  d.UpdateControls();
  EXPECT_EQ(Text(1017), "xyz");
  EXPECT_EQ(d.editHooks, edits);  // the change notifications were ignored
  EXPECT_EQ(d.selHooks, sels);
  EXPECT_EQ(GetLastEdited().id, 0);
  EXPECT_EQ(GetPrefInt("t.any"), 9);
  // The refresh-nesting counter makes every handler refuse.
  d.m_refreshNesting = 1;
  EXPECT_FALSE(d.OnEditChange(1005));
  EXPECT_FALSE(d.OnCommand(1013));
  d.m_refreshNesting = 0;
}

// The marker protects what a person is typing: while 1007 is the last edited control, a refresh
// leaves its "11" alone. A refresh of another window clears the marker, and the next refresh of
// the first one puts the stored 7 back.
TEST_F(Binding, LastEditedControlIsSkippedAndClearedByAnotherWindow) {
  UiUserType(d.GetItem(1007), "11");  // out of range: kept as typed
  EXPECT_EQ(GetPrefInt("t.five10"), 7);
  d.UpdateControls();
  EXPECT_EQ(Text(1007), "11");
  BoundDialog other;  // any other window with bindings
  other.CreateDialog(inst, 950, 0);
  other.UpdateControls();
  EXPECT_EQ(GetLastEdited().id, 0);
  d.UpdateControls();
  EXPECT_EQ(Text(1007), "7");
}

TEST_F(Binding, ExpertViewAsksForARefresh) {
  // SetUp cleared the pending refresh with mode 1 in force, so the level of 1 below comes from the
  // refresh made in mode 2.
  SetUiMode(2);
  d.UpdateControls();
  EXPECT_EQ(GetPendingRefresh().level, 1);
  EXPECT_EQ(GetPendingRefresh().delay, 0);
  SetUiMode(1);
}

// Each menu level hands out mnemonics from top to bottom, taking the first letter of the text that
// no earlier item has. "Add file" takes a, "Add folder" falls to d, and "Delete" then has to use
// e. Positions count the separator, which is why the item after it is 5.
TEST_F(Binding, DialogTextsAndMenusAreLocalized) {
  EXPECT_EQ(GetWindowTextString(d.m_hWnd), "Settings");
  EXPECT_EQ(Text(1), "Done");
  EXPECT_EQ(Text(1010), "Zero");
  EXPECT_EQ(Text(1022), "_missing_key");  // no translation: left as it is
  HMENU file = GetSubMenu(GetMenu(d.m_hWnd), 0);
  auto item = [](HMENU m, int pos) {
    char buf[64];
    GetMenuString(m, static_cast<UINT>(pos), buf, sizeof(buf), MF_BYPOSITION);
    return std::string(buf);
  };
  EXPECT_EQ(item(GetMenu(d.m_hWnd), 0), "&File");
  EXPECT_EQ(item(file, 0), "&Add file\tCtrl+O");
  EXPECT_EQ(item(file, 1), "A&dd folder");  // 'a' is taken: the next letter
  EXPECT_EQ(item(file, 2), "D&elete");
  EXPECT_EQ(item(file, 3), "untranslated");
  EXPECT_EQ(item(file, 5), "Save && quit");  // has its own '&'
  EXPECT_EQ(item(file, 6), "&Tools");
  EXPECT_EQ(item(GetSubMenu(file, 6), 0), "&Add file");  // a new level, its own letters
}

TEST_F(Binding, AllLettersTakenGivesNoMnemonic) {
  std::string lang = R"(<lang><language id="1" name="E"><section name="fqgui">
    <text id="k1">ab</text><text id="k2">ba</text><text id="k3">ab</text>
    </section></language></lang>)";
  // Replaces the strings loaded by SetUp, so only k1 to k3 can be translated from here on.
  ASSERT_TRUE(LoadGuiStrings(dir.write("lang2.xml", lang), 1));
  HMENU m = CreatePopupMenu();
  AppendMenu(m, MF_STRING, 1, "k1");
  AppendMenu(m, MF_STRING, 2, "k2");
  AppendMenu(m, MF_STRING, 3, "k3");
  CDialogWindow::LocalizeMenu(m);
  char buf[16];
  GetMenuString(m, 0, buf, sizeof(buf), MF_BYPOSITION);
  EXPECT_STREQ(buf, "&ab");
  GetMenuString(m, 1, buf, sizeof(buf), MF_BYPOSITION);
  EXPECT_STREQ(buf, "&ba");
  // Both letters went to the items above, a to the first and b to the second, so the third is
  // translated but gets no ampersand.
  GetMenuString(m, 2, buf, sizeof(buf), MF_BYPOSITION);
  EXPECT_STREQ(buf, "ab");
  // The menu was never attached to a window, so the test has to destroy it itself.
  DestroyMenu(m);
}

TEST_F(Binding, SampleRatesAndEnumFill) {
  struct Page : CWindow {};
  std::string err;
  HINSTANCE pi = LoadResourceBundleText("dialog 960 \"p\" 0 0 10 10\n  control 1067 ComboBox \"\" 0 0 10 10 style=CBS_DROPDOWNLIST\nend\n", &err);
  Page p;
  p.CreateDialog(pi, 960, 0);
  // The function is given no control id: it fills combo 1067 of the window passed in, so the page
  // must use that number. The first rate ends up selected.
  FillSampleRateCombo("44100;48000;32000", &p);
  EXPECT_EQ(p.SendItemMessage(1067, CB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(p.GetComboItemText(1067, 1), "48000 Hz");
  EXPECT_EQ(p.GetComboSel(1067), 0);
  p.SendItemMessage(1067, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(FillComboFromPrefEnum("t.quality", p.GetItem(1067)), 3);
  // The result is the number of names added, so an unknown key gives 0 rather than an error code.
  EXPECT_EQ(FillComboFromPrefEnum("t.nosuch", p.GetItem(1067)), 0);
}

}  // namespace
