/*
 * Exercises the global preference tree: definitions come from an XML text, values arrive through
 * setters, value files or dumps, and results are checked through getters, saved files and dumps.
 * The fixture writes the definitions to a temporary folder and loads them before a test starts.
 * The tree is shared by the whole process, so a test that needs clean defaults again loads the
 * definitions a second time before it reads a values file. Values come in layers: definition
 * values, then platform values and run-time defaults, then what the user set, and a reset peels
 * off the last layer except for a keep list.
 */
#include "core/prefs.h"
#include "platform/files.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace {
// Several tests depend on details of this text: title holds at most 10 bytes and starts as
// "default", mode has four entries and so indexes 0 to 3, and secret is marked nosave. The tempdir
// and fileTypes nodes have no value here, so what the tests find in them was filled in by the
// loader at run time.
const char* kDefs = R"(<?xml version="1.0" encoding="UTF-8"?>
<FennoquillPrefs>
  <node key="overall" type="node" text="Overall">
    <node key="task" type="node" text="Task">
      <node key="overwrite" type="int" text="Overwrite"><value>0</value></node>
      <node key="destdir" type="dir" text="Output folder"/>
      <node key="tempdir" type="dir" text="Temporary folder"/>
      <node key="title" type="string" text="Title" max="10"><value>default</value></node>
      <node key="mode" type="enum" text="Mode"><enum>a|b|c|d</enum></node>
      <node key="scale" type="float" text="Scale"><value>1.0</value></node>
      <node key="secret" type="int" text="Session only"><flag nosave="1"/></node>
      <node key="file" type="file" text="A file"/>
    </node>
    <node key="ui" type="node" text="UI">
      <node key="noWelcome" type="int"/>
      <node key="mode" type="int"/>
      <node key="param" type="string"/>
      <node key="language" type="int"/>
    </node>
    <node key="generic" type="node" text="Generic">
      <node key="ignoredBuild" type="int"/>
      <node key="autoRevert" type="bool"/>
      <node key="fileTypes" type="string" max="1024"/>
    </node>
    <node key="plugin" type="node"><node key="onclose" type="int"/></node>
  </node>
</FennoquillPrefs>)";

// The fixture object is built anew for each test, so names such as prefs.xml can be reused without
// one test seeing the file of another. The preference tree is not part of the object and has to be
// loaded again in SetUp.
class PrefValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is kept in a member because tests load the same definitions again to get back to
    // the defaults.
    defs = dir.write("fqcore.xml", kDefs);
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs on a tree
    // that failed to load.
    ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
  }
  TempDir dir;
  std::string defs;
};
}  // namespace

TEST_F(PrefValuesTest, CoreLoadSetsRunTimeDefaults) {
  EXPECT_EQ(GetPrefString("overall.task.tempdir").back(), '/');
  std::string types = GetPrefString("overall.generic.fileTypes");
  // rfind with position 0 can match only at the start of the text, which makes it a prefix test.
  // The same idiom is used further down.
  EXPECT_EQ(types.rfind("mp2;mpa;mp3;", 0), 0u) << types;
  EXPECT_NE(types.find(";txt"), std::string::npos);
  EXPECT_EQ(LoadCorePrefs(false, "/no/such/fqcore.xml", 0, "FennoquillPrefs"), -1);
}

// The nested file builds the key from its levels and carries the value as an attribute; the flat
// file has the dotted key in one node and the value as element text.
TEST_F(PrefValuesTest, NestedAndFlatFilesHaveTheSameEffect) {
  const char* nested = R"(<p><node key="overall"><node key="task"><node key="overwrite" value="1"/></node></node></p>)";
  const char* flat = R"(<p><node key="overall.task.overwrite">1</node></p>)";
  for (const char* text : {nested, flat}) {
    // Without going back to 0, the second form would pass on the 1 left behind by the first.
    SetPrefInt("overall.task.overwrite", 0);
    ASSERT_EQ(LoadPrefs(text, static_cast<int>(strlen(text)), nullptr), 0);
    EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 1) << text;
  }
}

TEST_F(PrefValuesTest, ValueForms) {
  // The rows separate cases that look alike. An empty value attribute sets an empty text, while a
  // node without attribute or text reverts to the default. "C" finds the entry "c" in spite of its
  // case, and "~+2" on the enum moves from index 0 to index 2, again "c". "default" plus
  // "_long_suffix" is cut at 10 bytes, leaving "default_lo". A full key inside an unknown group
  // has no effect.
  struct Case {
    const char* xml;
    const char* key;
    const char* expected;
  } cases[] = {
      {R"(<p><node key="overall.task.title">t1</node></p>)", "overall.task.title", "t1"},
      {R"(<p><node key="overall.task.title"><value>x</value><value>t2</value><value/></node></p>)",
       "overall.task.title", "default"},  // the last value child is empty: back to the default
      {R"(<p><node key="overall.task.title"><value>x</value><value>t3</value></node></p>)", "overall.task.title", "t3"},
      {R"(<p><node key="overall.task.title"/></p>)", "overall.task.title", "default"},
      {R"(<p><node key="overall.task.title" value=""/></p>)", "overall.task.title", ""},
      {R"(<p><node key="overall.task.mode">C</node></p>)", "overall.task.mode", "c"},
      {R"(<p><node key="overall.task.overwrite">~+2</node></p>)", "overall.task.overwrite", "7"},
      {R"(<p><node key="overall.task.overwrite">~-7</node></p>)", "overall.task.overwrite", "-2"},
      {R"(<p><node key="overall.task.overwrite">~*0.5</node></p>)", "overall.task.overwrite", "2"},
      {R"(<p><node key="overall.task.overwrite">~x9</node></p>)", "overall.task.overwrite", "5"},
      {R"(<p><node key="overall.task.scale">~*2.5</node></p>)", "overall.task.scale", "2.500000"},
      {R"(<p><node key="overall.task.title">~+_long_suffix</node></p>)", "overall.task.title", "default_lo"},
      {R"(<p><node key="overall.task.mode">~+2</node></p>)", "overall.task.mode", "c"},
      {R"(<p><node key="unknown"><node key="overall.task.title">no</node></node></p>)", "overall.task.title",
       "default"},
  };
  for (const Case& c : cases) {
    // The relative edits on the integer start from 5: "~+2" gives 7, "~-7" gives -2, "~*0.5" gives
    // 2.5 cut to 2, and "~x9", which is no known operator, leaves 5.
    SetPrefInt("overall.task.overwrite", 5);
    // The three resets undo the row before, so the order of the table has no influence on the
    // results.
    ResetPref("overall.task.title");
    ResetPref("overall.task.mode");
    ResetPref("overall.task.scale");
    ASSERT_EQ(LoadPrefs(c.xml, static_cast<int>(strlen(c.xml)), nullptr), 0) << c.xml;
    // GetAsString gives a text for nodes of any type used here, so one table covers integers,
    // floats, enums and strings. A float is written with six decimals, hence "2.500000".
    EXPECT_EQ(g_prefTree.GetAsString(c.key), c.expected) << c.xml;
  }
  // Relative edits that leave the integer range stop at its ends.
  struct Edge {
    // The value in the tree before the edit. With 5 and "~+2147483647" the true sum no longer fits
    // an int and stops at 2147483647; with "~+99999999999" the operand itself is already too
    // large.
    int start;
    const char* text;
    // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit an
    // int. Not-a-number leaves the value alone, and a sign after the operator belongs to the
    // operand, so 7 with "~+-2" is 5. The row ending in 2147483646 must be exact, which single
    // precision could not deliver.
    int expected;
  } edges[] = {
      {5, "~+2147483647", 2147483647},   {-5, "~-2147483647", -2147483647 - 1}, {5, "~+99999999999", 2147483647},
      {5, "~-99999999999", -2147483647 - 1}, {7, "~*1e300", 2147483647},       {7, "~*-1e300", -2147483647 - 1},
      {7, "~*nan", 7},                   {2147483647, "~-1", 2147483646},      {7, "~+-2", 5},
  };
  for (const Edge& e : edges) {
    SetPrefInt("overall.task.overwrite", e.start);
    std::string xml = std::string("<p><node key=\"overall.task.overwrite\">") + e.text + "</node></p>";
    ASSERT_EQ(LoadPrefs(xml.c_str(), static_cast<int>(xml.size()), nullptr), 0);
    EXPECT_EQ(GetPrefInt("overall.task.overwrite"), e.expected) << e.start << " " << e.text;
  }
  // ~*0.5 of 7 truncates toward zero.
  SetPrefInt("overall.task.overwrite", 7);
  const char* half = R"(<p><node key="overall.task.overwrite">~*0.5</node></p>)";
  LoadPrefs(half, static_cast<int>(strlen(half)), nullptr);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 3);
}

// A leaf is written as a direct child of the root with its full dotted key, and leaves still at
// their default are left out.
TEST_F(PrefValuesTest, SaveWritesOnlyChangedValuesFlat) {
  SetPrefInt("overall.task.overwrite", 2);
  SetPrefInt("overall.task.secret", 9);        // nosave is still written to prefs.xml
  SetPrefString("overall.task.title", "");     // empty over a non-empty default: written empty
  SetPrefString("overall.task.file", "/m\xC3\xBCsik/a b.wav");
  std::string out = dir.file("prefs.xml");
  ASSERT_EQ(SavePrefsXml(out.c_str()), 0);
  // Python's own XML parser reads the file, so a mistake shared by the writer and the reader under
  // test would still show. The loop visits direct children of the root only; leaves nested in
  // groups would not be printed as key and value.
  std::string py = "import xml.etree.ElementTree as E,sys\nr=E.parse(sys.argv[1]).getroot()\n"
                   "print(r.tag)\nfor n in r: print(n.get('key')+'='+(n.text or ''))\n";
  std::string script = dir.write("read.py", py);
  std::string printed;
  // The script's output is captured in printed, which the assertion also shows when the command
  // fails.
  ASSERT_EQ(RunShell("python3 " + ShellQuote(script) + " " + ShellQuote(out), &printed), 0) << printed;
  EXPECT_NE(printed.find("FennoquillPrefs\n"), std::string::npos);
  EXPECT_NE(printed.find("overall.task.overwrite=2\n"), std::string::npos);
  EXPECT_NE(printed.find("overall.task.secret=9\n"), std::string::npos);
  EXPECT_NE(printed.find("overall.task.file=/m\xC3\xBCsik/a b.wav\n"), std::string::npos);
  // The line break right after the equals sign is part of the search, so any text in the title
  // would make it fail.
  EXPECT_NE(printed.find("overall.task.title=\n"), std::string::npos);
  // The scale was not touched and still equals its definition value of 1.0, so its key must not
  // appear in the file.
  EXPECT_EQ(printed.find("overall.task.scale"), std::string::npos);

  // The values come back in a fresh tree; the cleared title stays cleared.
  ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
  // The definitions were loaded again just before, so the values checked below can come only from
  // the saved file.
  ASSERT_EQ(LoadPrefsKeeping(out.c_str(), nullptr), 0);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 2);
  EXPECT_EQ(GetPrefString("overall.task.file"), "/m\xC3\xBCsik/a b.wav");
  EXPECT_EQ(GetPrefString("overall.task.title"), "");
}

// Values the user set come back as they were after a save and a start.
TEST_F(PrefValuesTest, SavedValuesComeBackExactly) {
  // The rows hold texts that a save could damage: a leading "~" that the reader could take for a
  // relative edit, carriage returns that an XML parser turns into line feeds when they are written
  // raw, and "]]>", which ends a CDATA section. An empty title must not fall back to "default".
  struct Case {
    const char* key;
    const char* set;  // through the string setter
    // Used for the enum rows. Index 2 is the entry "c", while 7 lies beyond the last index, 3, and
    // must still survive as a number.
    int number;       // through the integer setter when set is null
    const char* expected;
  } cases[] = {
      {"overall.task.title", "~/Vid", 0, "~/Vid"},
      {"overall.task.title", "~+x", 0, "~+x"},
      {"overall.task.title", "~*2", 0, "~*2"},
      {"overall.task.title", "a\rb", 0, "a\rb"},
      {"overall.task.title", "\r", 0, "\r"},
      {"overall.task.title", "", 0, ""},
      {"overall.task.destdir", "~/Videos/", 0, "~/Videos/"},
      {"overall.task.file", "/m/a\r\nb.wav", 0, "/m/a\r\nb.wav"},
      {"overall.task.file", "~user/x]]>\r.wav", 0, "~user/x]]>\r.wav"},
      {"overall.task.mode", nullptr, 7, "7"},  // outside the entries, as remote control may set it
      {"overall.task.mode", nullptr, 2, "c"},
  };
  for (const Case& c : cases) {
    // Each row starts from the defaults, so a value left by an earlier row is not saved along with
    // this one.
    ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
    if (c.set) SetPrefString(c.key, c.set);
    else SetPrefInt(c.key, c.number);
    std::string out = dir.file("prefs.xml");
    ASSERT_EQ(SavePrefsXml(out.c_str()), 0);
    // Loading the definitions again drops the value from memory; otherwise the check would pass
    // even if the file did not hold it.
    ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
    ASSERT_EQ(LoadPrefsKeeping(out.c_str(), nullptr), 0);
    std::string back = c.set ? GetPrefString(c.key) : std::to_string(GetPrefInt(c.key));
    // An index inside the enum is compared by its entry name, so 2 must read "c". The 7 has no
    // entry and stays compared as the number formatted above.
    if (!c.set && c.number < 4) back = g_prefTree.GetAsString(c.key);
    EXPECT_EQ(back, c.expected) << ReadFile(out);
  }
}

// In a values file written by hand, '~' starts a relative edit only where
// one is listed for the type; for texts anything else is the text itself.
TEST_F(PrefValuesTest, TildeTextsOfTextNodes) {
  // A folder gets its closing slash, so "~/Videos" becomes "~/Videos/". On the title "~+x" appends
  // and gives "defaultx", while "~-3" has no meaning for a text and yields "default". The file
  // node does not take "~+x" either and stays empty, and "~/9" on the integer leaves the 5 set
  // before the load.
  struct Case {
    const char* key;
    const char* text;
    const char* expected;
  } cases[] = {
      {"overall.task.destdir", "~/Videos", "~/Videos/"},
      {"overall.task.file", "~/a.wav", "~/a.wav"},
      {"overall.task.title", "~/x", "~/x"},
      {"overall.task.title", "~", "~"},
      {"overall.task.title", "~+x", "defaultx"},
      {"overall.task.title", "~-3", "default"},
      {"overall.task.file", "~+x", ""},
      {"overall.task.overwrite", "~/9", "5"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
    SetPrefInt("overall.task.overwrite", 5);
    // The text goes into the XML without escaping, so rows of this table must not contain markup
    // characters.
    std::string xml = std::string("<p><node key=\"") + c.key + "\">" + c.text + "</node></p>";
    ASSERT_EQ(LoadPrefs(xml.c_str(), static_cast<int>(xml.size()), nullptr), 0);
    EXPECT_EQ(g_prefTree.GetAsString(c.key), c.expected) << xml;
  }
}

// A reset puts back the values that suit the platform and the defaults set
// at run time, over the definition values; the keep list still wins.
TEST_F(PrefValuesTest, ResetPutsBackPlatformValuesAndRunTimeDefaults) {
  std::string platform =
      dir.write("wine.xml", R"(<p><node key="overall.task.overwrite">3</node><node key="overall.ui.mode">2</node></p>)");
  // The platform values take effect at once, and they are remembered: the reset further down
  // brings the 3 back over the definition's 0.
  ASSERT_EQ(LoadPlatformPrefs(platform.c_str()), 0);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 3);
  // The title still has its default here, so the new default shows immediately as its value.
  SetPrefDefault("overall.task.title", "run time");
  EXPECT_EQ(GetPrefString("overall.task.title"), "run time");
  // From here on the three values differ from what the platform file and the run-time default
  // gave, so the reset has something to undo.
  SetPrefInt("overall.task.overwrite", 9);
  SetPrefInt("overall.ui.mode", 1);
  SetPrefString("overall.task.title", "changed");
  ASSERT_EQ(ResetAllPrefs(), 0);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 3);
  // This key is on the keep list, so the user's 1 stays, neither the platform's 2 nor an empty
  // definition. The other two fall back to their platform value and run-time default.
  EXPECT_EQ(GetPrefInt("overall.ui.mode"), 1);
  EXPECT_EQ(GetPrefString("overall.task.title"), "run time");
  // The platform values differ from the definitions: they are saved.
  std::string out = dir.file("prefs.xml");
  ASSERT_EQ(SavePrefsXml(out.c_str()), 0);
  // The search text spans the end of the key attribute and the element text, so it matches the
  // value of this very key and not a 3 elsewhere.
  EXPECT_NE(ReadFile(out).find("overall.task.overwrite\">3<"), std::string::npos) << ReadFile(out);
  EXPECT_EQ(LoadPlatformPrefs(dir.file("none.xml").c_str()), -1);
}

TEST_F(PrefValuesTest, BlankValuesSurviveASave) {
  // A value of blanks only is a value: it comes back as it was, not as the
  // default that a leaf without text reverts to.
  const char* values[] = {" ", "  \t ", "\n", " x "};
  // Each value goes through two forms, first the flat file of a save and then the nested text of a
  // dump, since the two are produced by different calls.
  for (const char* v : values) {
    ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
    SetPrefString("overall.task.title", v);
    std::string out = dir.file("prefs.xml");
    ASSERT_EQ(SavePrefsXml(out.c_str()), 0);
    ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
    ASSERT_EQ(LoadPrefsKeeping(out.c_str(), nullptr), 0);
    EXPECT_EQ(GetPrefString("overall.task.title"), v) << ReadFile(out);
    // The nested form of a dump keeps it too.
    std::string dump = g_prefTree.Dump("overall.task.title", false, nullptr, 0xFFFFFFFFu, 0x10);
    // A different title is put in place so that the dump has to bring the blanks back itself.
    SetPrefString("overall.task.title", "other");
    ASSERT_EQ(LoadPrefs(dump.c_str(), static_cast<int>(dump.size()), nullptr), 0);
    EXPECT_EQ(GetPrefString("overall.task.title"), v) << dump;
  }
}

TEST_F(PrefValuesTest, FailedSaveIsReportedAndKeepsTheOldFile) {
  // A folder that does not exist, and a name taken by a folder, fail loudly.
  EXPECT_EQ(SavePrefsXml(dir.file("missing/folder/prefs.xml").c_str()), -1);
  // A folder now occupies the name the save needs, and a file cannot take the place of a folder.
  mkdir(dir.file("taken").c_str(), 0700);
  EXPECT_EQ(SavePrefsXml(dir.file("taken").c_str()), -1);
  std::string out = dir.write("ro/prefs.xml", "<FennoquillPrefs><node key=\"overall.task.overwrite\">4</node></FennoquillPrefs>");
  // Mode 0500 takes away the right to create or rename entries in the folder. The file's own
  // permissions do not matter for that.
  chmod(dir.file("ro").c_str(), 0500);
  // The permission bits alone do not tell whether writing fails, since a privileged user passes
  // them. The lambda therefore tries to create a probe file, and removes it again if that worked.
  bool writable = access(dir.file("ro/x").c_str(), F_OK) == 0 || [&] {
    FILE* f = fopen(dir.file("ro/probe").c_str(), "w");
    if (f) fclose(f), remove(dir.file("ro/probe").c_str());
    return f != nullptr;
  }();
  if (writable) {
    // The skip leaves the test at once, so the folder must be made writable first or its contents
    // could not be deleted with the temporary folder.
    chmod(dir.file("ro").c_str(), 0700);
    GTEST_SKIP() << "running with rights that ignore folder permissions";
  }
  SetPrefInt("overall.task.overwrite", 1);
  EXPECT_EQ(SavePrefsXml(out.c_str()), -1);
  // Write permission comes back before the last check, so that the cleanup works even if that
  // check fails.
  chmod(dir.file("ro").c_str(), 0700);
  // The tree holds 1 by now, so a 4 in the file shows that the failed save did not touch the old
  // text.
  EXPECT_NE(ReadFile(out).find(">4<"), std::string::npos);
}

TEST_F(PrefValuesTest, ResetKeepsTheKeepListOnly) {
  SetPrefInt("overall.ui.mode", 3);
  // A folder set without a closing slash gets one, which is why "/out/" is expected after the
  // reset.
  SetPrefText("overall.task.destdir", "/out");
  SetPrefInt("overall.task.overwrite", 4);
  SetPrefString("overall.task.title", "changed");
  ASSERT_EQ(ResetAllPrefs(), 0);
  EXPECT_EQ(GetPrefInt("overall.ui.mode"), 3);
  EXPECT_EQ(GetPrefString("overall.task.destdir"), "/out/");
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 0);
  EXPECT_EQ(GetPrefString("overall.task.title"), "default");
  // The run-time defaults survive a reset.
  EXPECT_FALSE(GetPrefString("overall.generic.fileTypes").empty());
}

TEST_F(PrefValuesTest, KeepingRefusesUnknownKeysAndMissingFiles) {
  SetPrefInt("overall.task.overwrite", 4);
  // The list of keys ends with a null pointer. One unknown key is enough to refuse the whole load,
  // and the refusal comes before any value changes: overwrite stays 4 although the file says 1.
  const char* keep[] = {"overall.task.title", "no.such.key", nullptr};
  std::string file = dir.write("p.xml", R"(<p><node key="overall.task.overwrite">1</node></p>)");
  EXPECT_EQ(LoadPrefsKeeping(file.c_str(), keep), -1);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 4);
  EXPECT_EQ(LoadPrefsKeeping(dir.file("none.xml").c_str(), nullptr), -1);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 4);
  const char* keepTitle[] = {"overall.task.title", nullptr};
  SetPrefString("overall.task.title", "mine");
  // The file has no title, and loading it would put "default" back if the key were not in the
  // list. The overwrite key is not listed, so the file's 1 replaces the 4.
  EXPECT_EQ(LoadPrefsKeeping(file.c_str(), keepTitle), 0);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 1);
  EXPECT_EQ(GetPrefString("overall.task.title"), "mine");
}

TEST_F(PrefValuesTest, KeptFloatsComeBackExactly) {
  const char* keep[] = {"overall.task.scale", nullptr};
  // The file sets the very key that is kept, so the test also shows that the kept value wins over
  // the 9 in the file.
  std::string file = dir.write("p.xml", R"(<p><node key="overall.task.scale">9</node></p>)");
  // Six decimals would turn 1e-7 into zero and shorten the others. The last number lies close to
  // the limit of a float.
  for (float v : {1e-7f, 0.1f, 123456.789f, -3.4e38f}) {
    SetPrefFloat("overall.task.scale", v);
    ASSERT_EQ(LoadPrefsKeeping(file.c_str(), keep), 0);
    // Exact comparison is intended: the kept value must be the same float, not a close one.
    EXPECT_EQ(GetPrefFloat("overall.task.scale"), v);
  }
}

TEST_F(PrefValuesTest, LoadPrefsTellsFilesFromText) {
  std::string file = dir.write("p.xml", R"(<p><node key="overall.task.overwrite">6</node></p>)");
  // With a length of 0 the call has to find out by itself whether it was given a path or XML text;
  // both kinds are passed below.
  EXPECT_EQ(LoadPrefs(file.c_str(), 0, nullptr), 0);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 6);
  EXPECT_EQ(LoadPrefs("<p><node key=\"overall.task.overwrite\">8</node></p>", 0, nullptr), 0);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 8);
  EXPECT_EQ(LoadPrefs("<p><broken", 0, nullptr), -1);
  EXPECT_EQ(LoadPrefs(nullptr, 0, nullptr), -1);
  // A start path positions the reader.
  const char* plugin = R"(<FennoquillPlugin><presets><common><node key="overall.task.overwrite">9</node></common></presets></FennoquillPlugin>)";
  // The path leads to the element whose children are read. The keys below it are still full dotted
  // keys, not relative to that element.
  EXPECT_EQ(LoadPrefs(plugin, 0, "/FennoquillPlugin/presets/common"), 0);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 9);
  // A start path that leads nowhere is an error, not an empty load.
  EXPECT_EQ(LoadPrefs(plugin, 0, "/FennoquillPlugin/none"), -1);
}

TEST_F(PrefValuesTest, PrefInfo) {
  // Both places start at -1, which is not a valid index, so the checks notice if only one of them
  // is written.
  int range[2] = {-1, -1};
  // Query 3 fills two ints, so the caller must pass an array. Four enum entries give the range 0
  // to 3.
  ASSERT_EQ(GetPrefInfo("overall.task.mode", 3, range), 0);
  EXPECT_EQ(range[0], 0);
  EXPECT_EQ(range[1], 3);
  int type = 0;
  ASSERT_EQ(GetPrefInfo("overall.task.title", 1, &type), 0);
  EXPECT_EQ(type, kPrefString);
  const char* label = nullptr;
  // The output type depends on the query: this one stores a text pointer, where query 1 stores an
  // int.
  ASSERT_EQ(GetPrefInfo("overall.task.title", 4, &label), 0);
  EXPECT_STREQ(label, "Title");
  EXPECT_EQ(GetPrefInfo("overall.task.title", 2, &type), -1);
  EXPECT_EQ(GetPrefInfo("overall.task.title", 6, &type), -1);
  EXPECT_EQ(GetPrefInfo("no.key", 1, &type), -1);
  EXPECT_EQ(GetPrefSize("overall.task.title"), 10);
  // The size query has no error code; an unknown key simply has size 0.
  EXPECT_EQ(GetPrefSize("no.key"), 0);
}

TEST_F(PrefValuesTest, DumpHonoursTheMask) {
  // The value is changed on purpose: its absence from the first dump is then due to the nosave
  // flag and not to an unchanged value.
  SetPrefInt("overall.task.secret", 3);
  SetPrefInt("overall.task.overwrite", 2);
  const unsigned kAll = 0xFFFFFFFFu;  // depth -1: the whole tree
  std::string changed = g_prefTree.Dump(nullptr, false, nullptr, kAll, 0x10);
  EXPECT_NE(changed.find("<value>2</value>"), std::string::npos) << changed;
  EXPECT_EQ(changed.find("secret"), std::string::npos);  // nosave is left out without mask bit 1
  std::string all = g_prefTree.Dump(nullptr, false, "prefs.xsl", kAll, 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x40);
  EXPECT_NE(all.find("xml-stylesheet"), std::string::npos);
  EXPECT_NE(all.find("secret"), std::string::npos);
  EXPECT_NE(all.find("type=\"enum\""), std::string::npos);
  // The definition lists the entries as "a|b|c|d"; the dump writes them as separate elements.
  EXPECT_NE(all.find("<enum>d</enum>"), std::string::npos);
  EXPECT_NE(all.find("max=\"10\""), std::string::npos);
  // A sub-tree: the leading groups are opened, then the path's own subtree.
  std::string sub = g_prefTree.Dump("overall.task.overwrite", true, nullptr, kAll, 0x1);
  EXPECT_NE(sub.find("key=\"overall\""), std::string::npos) << sub;
  EXPECT_NE(sub.find(">2<"), std::string::npos) << sub;
  // The second part of the path does not exist, so nothing of the neighbouring task group may slip
  // into the output.
  std::string missing = g_prefTree.Dump("overall.none.x", false, nullptr, kAll, 0x1);
  EXPECT_EQ(missing.find("overwrite"), std::string::npos);
}

TEST_F(PrefValuesTest, KeptValuesNeverShowTheirResetStateToOtherThreads) {
  // A worker reading the output folder while a preset is loaded sees the
  // user's folder throughout, never the definition's.
  SetPrefText("overall.task.destdir", "/out");
  std::atomic<bool> stop{false};
  // The reader thread only counts mismatches; the assertion is made by the main thread after the
  // join.
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop)
      if (GetPrefString("overall.task.destdir") != "/out/") ++wrong;
  });
  // The folder is on the keep list, so a reset has to carry its value across. Many rounds give the
  // reader a chance to catch a moment in which the definition's empty folder is visible.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(ResetAllPrefs(), 0);
  // The flag must be set before the join, because the reader loops until it sees it.
  stop = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(PrefValuesTest, LongTemporaryFolderIsCutWholeCharacters) {
  // A temporary folder longer than 260 bytes whose 260th byte falls inside a
  // two-byte character: the default keeps whole characters only.
  std::string path = dir.path();
  while (path.size() + 1 < 259) path += "/" + std::string(std::min<size_t>(200, 259 - path.size() - 1), 'a');
  // Folder names of at most 200 bytes are added, as file systems limit a single name. The length
  // must be exactly 259 so that the next character starts at byte 260.
  ASSERT_EQ(path.size(), 259u);
  // The character takes bytes 260 and 261, so a plain cut after 260 bytes would leave its first
  // half, 0xC3, at the end.
  path += "\xC3\xA9" + std::string(20, 'b');
  ASSERT_TRUE(MakeDir(path));
  const char* old = getenv("TMPDIR");
  // The text is copied because the pointer from getenv may no longer be valid once setenv changes
  // the variable.
  std::string saved = old ? old : "";
  setenv("TMPDIR", path.c_str(), 1);
  ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
  // The variable is restored before the checks, so a failing check does not leave the long path to
  // later tests.
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  std::string temp = GetPrefString("overall.task.tempdir");
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.find('\xC3'), std::string::npos) << temp;
  EXPECT_EQ(temp.rfind(path.substr(0, 259), 0), 0u);
}

TEST_F(PrefValuesTest, DumpDepthCountsLevels) {
  // Each level below the written node takes one from the depth; children are
  // written only while it is above 1.
  struct Case {
    // A null path starts at the root: depth 2 reaches "overall", 3 reaches "task" and 4 reaches
    // "overwrite". Groups that lead to a given path cost no depth, so "overall.task" with depth 1
    // still shows both groups, and its leaves need depth 2.
    const char* path;
    unsigned depth;
    bool overall, task, overwrite;
  } cases[] = {
      {nullptr, 0, false, false, false}, {nullptr, 1, false, false, false},      {nullptr, 2, true, false, false},
      {nullptr, 3, true, true, false},   {nullptr, 4, true, true, true},         {nullptr, 0xFFFFFFFFu, true, true, true},
      {"overall", 2, true, true, false}, {"overall.task", 1, true, true, false}, {"overall.task", 2, true, true, true},
  };
  for (const Case& c : cases) {
    std::string d = g_prefTree.Dump(c.path, false, nullptr, c.depth, 0x1);
    const char* what = c.path ? c.path : "(root)";
    // Presence is compared with the expected flag in both directions, so a level written too many
    // fails just as a missing one does.
    EXPECT_EQ(d.find("key=\"overall\"") != std::string::npos, c.overall) << what << " " << c.depth << "\n" << d;
    EXPECT_EQ(d.find("key=\"task\"") != std::string::npos, c.task) << what << " " << c.depth << "\n" << d;
    EXPECT_EQ(d.find("key=\"overwrite\"") != std::string::npos, c.overwrite) << what << " " << c.depth << "\n" << d;
  }
}
