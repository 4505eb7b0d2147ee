/*
 * Checks the preference tree from loading to concurrent use. XML definitions give each node its
 * type, limits and default; setters convert text or numbers to that type, and getters read the
 * result back through dotted keys. The fixture loads one set of definitions into a new tree for
 * every test, while tests of loading errors and size limits build trees of their own. The threaded
 * tests and those on raw text slots cover what callers rely on while a value changes: whole
 * strings, a stable address, and overlays that stay with the threads carrying them.
 */
#include "core/preftree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace {
// The tests depend on details here: the tab before "medium", the limit of 8 bytes for name, the
// settings without a value (destdir and ratio), and the unknown element between first and after. A
// change to a default or an enum entry changes the expected values below.
const char* kDefs = R"(<?xml version="1.0" encoding="UTF-8"?>
<FennoquillPrefs>
  <desc>All settings</desc>
  <node key="overall" type="node" text="Overall">
    <desc>Overall settings</desc>
    <node key="task" type="node" text="Task">
      <node key="overwrite" type="enum" text="Overwrite"><enum>ask|always</enum><enum sel="1">never</enum></node>
      <node key="quality" type="enum" text="Quality"><enum>low|	medium|high</enum><value>high</value></node>
      <node key="name" type="string" text="Name" max="8"><value>abc</value></node>
      <node key="destdir" type="dir" text="Folder"/>
      <node key="count" type="int" text="Count" min="-5" max="99"><value>7</value></node>
      <node key="ratio" type="float" text="Ratio"/>
      <node key="scale" type="float" text="Scale"><value>1.5</value></node>
      <node key="on" type="bool" text="On"><value>enabled</value><flag nosave="1"/></node>
    </node>
    <node key="stray" type="node" text="Stray">
      <node key="first" type="int"><value>1</value></node>
      <other/>
      <node key="after" type="int"><value>2</value></node>
    </node>
  </node>
</FennoquillPrefs>)";

// The tree is a member, so every test starts from the defaults and its writes do not reach the
// next. If loading fails, ASSERT keeps the test body from running.
class PrefTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tree.LoadDefinitionsFromMemory(kDefs, strlen(kDefs), "FennoquillPrefs"), 0); }
  CPrefTree tree;
};
}  // namespace

TEST_F(PrefTreeTest, DefinitionsGiveTypesDefaultsAndDescriptions) {
  PrefNode* task = tree.FindNode("overall.task");
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->type, kPrefNode);
  EXPECT_EQ(tree.FindNode("overall")->desc, "Overall settings");
  // sel names the enum element's index (the second element), not the entry's.
  EXPECT_EQ(tree.GetInt("overall.task.overwrite"), 1);
  EXPECT_EQ(tree.GetInt("overall.task.quality"), 2);    // value overrides sel
  EXPECT_EQ(tree.GetString("overall.task.name"), "abc");
  // The definition gives no max, so this is the limit a folder setting receives on its own.
  EXPECT_EQ(tree.FindNode("overall.task.destdir")->max, 260);
  EXPECT_EQ(tree.FindNode("overall.task.count")->min, -5);
  EXPECT_FLOAT_EQ(tree.GetFloat("overall.task.scale"), 1.5f);
  EXPECT_TRUE(tree.GetBool("overall.task.on"));
  EXPECT_EQ(tree.FindNode("overall.task.on")->flags, kPrefNoSave);
  // A stray element ends its level.
  EXPECT_NE(tree.FindNode("overall.stray.first"), nullptr);
  EXPECT_EQ(tree.FindNode("overall.stray.after"), nullptr);
}

TEST_F(PrefTreeTest, SelIndexCountsEnumElements) {
  // "ask|always" is one enum element (index 0), "never" the second (index 1):
  // sel on the second element makes index 1 the default, entry "always".
  const char* defs = R"(<r><node key="a" type="enum"><enum>x|y</enum><enum sel="">z</enum></node></r>)";
  CPrefTree t;
  ASSERT_EQ(t.LoadDefinitionsFromMemory(defs, strlen(defs), "r"), 0);
  EXPECT_EQ(t.GetInt("a"), 1);
  // Index -1 asks for the text of the current value, here entry 1 of x, y, z.
  EXPECT_STREQ(t.GetEnumText("a", -1), "y");
}

TEST_F(PrefTreeTest, EnumTextConversions) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"medium", 1}, {"MEDIUM", 1}, {"7", 7}, {"true", 1}, {"enabled", 1}, {"word", 0}, {"", 0}, {"high", 2}};
  // The text is first compared with the entries, ignoring case. Otherwise a number is taken as the
  // index, even 7 with only three entries, a word for true gives 1, and anything else gives 0.
  for (const Case& c : cases) {
    ASSERT_TRUE(tree.SetFromText("overall.task.quality", c.text));
    EXPECT_EQ(tree.GetInt("overall.task.quality"), c.expected) << c.text;
  }
  EXPECT_STREQ(tree.GetEnumText("overall.task.quality", 1), "medium");  // the leading tab is skipped
  // A known enum with an index past its entries gives null, whereas a missing key gives an empty
  // string, so callers must tell the two apart.
  EXPECT_EQ(tree.GetEnumText("overall.task.quality", 3), nullptr);
  EXPECT_STREQ(tree.GetEnumText("overall.missing", 0), "");
  // An index outside the entries shows as the first entry.
  tree.SetInt("overall.task.quality", 9);
  EXPECT_EQ(tree.GetAsString("overall.task.quality"), "low");
}

TEST_F(PrefTreeTest, TextValues) {
  struct Case {
    const char* key;
    const char* text;
    const char* expected;
  } cases[] = {
      {"overall.task.name", "123456789012", "12345678"},
      {"overall.task.destdir", "C:\\temp", "C:\\temp\\"},
      {"overall.task.destdir", "/tmp", "/tmp/"},
      {"overall.task.destdir", "/tmp/", "/tmp/"},
      {"overall.task.destdir", "folder#", "folder#"},
      {"overall.task.destdir", "", ""},
      {"overall.task.count", "42abc", "42"},
      {"overall.task.count", "x", "0"},
      {"overall.task.count", "-3", "-3"},
      {"overall.task.on", "Disabled", "false"},
      {"overall.task.on", "5", "true"},
      {"overall.task.ratio", "0.25", "0.250000"},
  };
  // Each text goes through the node's type and back. Folders gain a closing separator in the style
  // the path already uses, except when empty or ending in #. Integers keep their leading digits,
  // so "42abc" gives 42 and "x" gives 0, and floats are written with six decimals.
  for (const Case& c : cases) {
    ASSERT_TRUE(tree.SetFromText(c.key, c.text)) << c.key;
    EXPECT_EQ(tree.GetAsString(c.key), c.expected) << c.key << " <- " << c.text;
  }
  // A group has no value to set, so it is refused just like an unknown key.
  EXPECT_FALSE(tree.SetFromText("overall.task", "1"));
  EXPECT_FALSE(tree.SetFromText("overall.nothing", "1"));
}

TEST_F(PrefTreeTest, StringBufferNeverSplitsUtf8) {
  // Seven letters and a two-byte é. Cutting at 8 bytes would keep half of the é, so the text ends
  // after the seventh letter.
  tree.SetString("overall.task.name", "abcdefg\xC3\xA9");  // 9 bytes into 8
  EXPECT_EQ(tree.GetString("overall.task.name"), "abcdefg");
}

// Dot and slash both separate components. Each component must match in full and in case, so "tas"
// does not find "task". A null key means the root, and reading a missing key gives 0 or an empty
// text rather than an error.
TEST_F(PrefTreeTest, KeyLookup) {
  EXPECT_NE(tree.FindNode("overall.task"), nullptr);
  EXPECT_EQ(tree.FindNode("overall/task"), tree.FindNode("overall.task"));
  EXPECT_EQ(tree.FindNode("Overall.task"), nullptr);
  EXPECT_EQ(tree.FindNode("overall.tas"), nullptr);
  EXPECT_EQ(tree.FindNode(nullptr), &tree.Root());
  EXPECT_EQ(tree.GetInt("missing.key"), 0);
  EXPECT_EQ(tree.GetString("missing.key"), "");
}

TEST_F(PrefTreeTest, SelectedGroupResolvesDotKeys) {
  // Unlike FindNode, SelectGroup accepts shortened components, so "ov.ta" reaches overall.task.
  // Keys that begin with a dot are then looked up inside that group.
  ASSERT_TRUE(tree.SelectGroup("ov.ta"));  // components match by prefix
  EXPECT_EQ(tree.GetInt(".overwrite"), tree.GetInt("overall.task.overwrite"));
  EXPECT_EQ(tree.FindNode(".count"), tree.FindNode("overall.task.count"));
  // A failed selection does not keep the previous group; it clears it, so dot keys no longer find
  // the settings of overall.task.
  EXPECT_FALSE(tree.SelectGroup("overall.nothing"));
  EXPECT_EQ(tree.FindNode(".count"), nullptr);  // cleared: resolved from the root again
}

TEST_F(PrefTreeTest, DefaultsAndRevert) {
  EXPECT_TRUE(tree.IsDefault("overall.task.ratio"));  // no value: 0 and at its default
  EXPECT_EQ(tree.GetFloat("overall.task.ratio"), 0.0f);
  tree.SetFloat("overall.task.ratio", 2.0f);
  EXPECT_FALSE(tree.IsDefault("overall.task.ratio"));
  tree.Revert("overall.task.ratio");
  EXPECT_TRUE(tree.IsDefault("overall.task.ratio"));

  // A new default is followed only by a value still at the old default.
  EXPECT_TRUE(tree.SetDefault("overall.task.count", "10", true));
  EXPECT_EQ(tree.GetInt("overall.task.count"), 10);
  tree.SetInt("overall.task.count", 3);
  tree.SetDefault("overall.task.count", "11", true);
  EXPECT_EQ(tree.GetInt("overall.task.count"), 3);
  EXPECT_FALSE(tree.SetDefault("overall.none", "1", true));

  // Strings without a default are at their default when empty.
  EXPECT_TRUE(tree.IsDefault("overall.task.destdir"));
  // A missing key is not reported as being at its default, so false does not prove that a setting
  // was changed.
  EXPECT_FALSE(tree.IsDefault("overall.none"));
}

TEST_F(PrefTreeTest, NoClampingOfRanges) {
  // The definition allows at most 99, but the range is only stored with the node and not applied
  // when a value is set. Code that needs the limits has to check them itself.
  tree.SetFromText("overall.task.count", "1000");
  EXPECT_EQ(tree.GetInt("overall.task.count"), 1000);
}

TEST_F(PrefTreeTest, PrefixedAndTextBuffer) {
  EXPECT_EQ(tree.GetPrefixed("overall.task.name", '-'), "-abc");
  // A missing key gives an empty text without the prefix, so no lone "-" results.
  EXPECT_EQ(tree.GetPrefixed("overall.none", '-'), "");
  // Room for two characters and the terminator. "abc" is cut to "ab", and the returned 2 is the
  // number of characters copied, not the full length of 3.
  char buf[3];
  EXPECT_EQ(tree.GetText("overall.task.name", buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "ab");
}

TEST_F(PrefTreeTest, ReadersSeeWholeTextsWhileAWriterChangesThem) {
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread writer([&] {
    // Both texts have the same length and share no character, so a read that overlapped a write
    // would show up as a mixture of A and B.
    for (int i = 0; i < 20000; ++i) tree.SetString("overall.task.name", (i & 1) ? "AAAAAAAA" : "BBBBBBBB");
    stop = true;
  });
  std::thread reader([&] {
    while (!stop) {
      std::string s = tree.GetString("overall.task.name");
      // "abc" is allowed too, because the reader may run before the first write. Mismatches are
      // counted here and checked once both threads have been joined.
      if (s != "abc" && s != "AAAAAAAA" && s != "BBBBBBBB") ++torn;
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST(PrefTreeLoad, MissingOrMalformedDefinitionsFail) {
  CPrefTree t;
  EXPECT_EQ(t.LoadDefinitions("/nonexistent/fqcore.xml", "x"), -1);
  // Both elements are left open, so the parser reports an error. The failed load leaves no node
  // behind, as the lookup of "a" shows.
  EXPECT_EQ(t.LoadDefinitionsFromMemory("<a><b>", 6, "x"), -1);
  EXPECT_EQ(t.FindNode("a"), nullptr);
}

// A buffer size from the definitions is a limit, not a reservation: the
// text grows as it needs, and a raw slot handed out earlier stays readable.
TEST(PrefTreeLoad, HugeBufferSizeReservesNothing) {
  CPrefTree t;
  const char* defs = R"(<r><node key="s" type="string" max="2147483647"/><node key="d" type="dir" max="2147483647"/></r>)";
  ASSERT_EQ(t.LoadDefinitionsFromMemory(defs, strlen(defs), "r"), 0);
  // The limit is about 2 GB. The bound on the capacity shows that the buffer is not sized from it
  // when the definitions are loaded.
  EXPECT_LE(t.FindNode("s")->textValue.capacity(), 65536u);
  // Taken before the text grows to 200000 bytes, so that the length check below reads through an
  // old slot. That read is valid only if growing the text does not free the earlier buffer.
  const char* slot = reinterpret_cast<const char*>(t.GetValue("s"));
  std::string big(200000, 'x');
  ASSERT_NE(t.SetString("s", big.c_str()), nullptr);
  EXPECT_EQ(t.GetString("s"), big);
  EXPECT_LE(std::strlen(slot), big.size());
  ASSERT_TRUE(t.SetFromText("d", big.c_str()));
  // The closing separator is added to a long folder text as well, which makes it one byte longer
  // than the input.
  EXPECT_EQ(t.GetString("d"), big + "/");
}

TEST(PrefTreeLoad, DeepNestingIsALoadError) {
  std::string defs = "<r>";
  for (int i = 0; i < 30000; ++i) defs += "<node key=\"a\" type=\"node\">";
  for (int i = 0; i < 30000; ++i) defs += "</node>";
  defs += "</r>";
  CPrefTree t;
  // 30000 nested groups are well-formed XML, so the failure comes from the depth limit and not
  // from the syntax. LoadError must name that reason, and the tree stays empty.
  EXPECT_EQ(t.LoadDefinitionsFromMemory(defs.data(), defs.size(), "r"), -1);
  EXPECT_NE(t.LoadError().find("nested deeper than"), std::string::npos) << t.LoadError();
  EXPECT_EQ(t.FindNode("a"), nullptr);
  // A values file nested as deep over definitions that match it is refused
  // the same way, and changes nothing.
  std::string one = "<r><node key=\"a\" type=\"node\"><node key=\"v\" type=\"int\"><value>1</value></node></node></r>";
  // The same tree loads normally after the refusal, so a failed load does not leave it unusable.
  ASSERT_EQ(t.LoadDefinitionsFromMemory(one.data(), one.size(), "r"), 0);
  std::string values = "<p>";
  for (int i = 0; i < 30000; ++i) values += "<node key=\"a\">";
  values += "<node key=\"v\">5</node>";
  for (int i = 0; i < 30000; ++i) values += "</node>";
  values += "</p>";
  EXPECT_EQ(t.LoadValuesFromMemory(values.data(), values.size(), nullptr), -1);
  // The value 5 sits at the innermost level of the refused file and must not arrive; the 1 from
  // the definitions stays.
  EXPECT_EQ(t.GetInt("a.v"), 1);
}

TEST_F(PrefTreeTest, RawTextSlotStaysValidWhileTheValueChanges) {
  // The raw slot of a text preference is handed to plug-ins, which keep it;
  // later changes land in the same buffer.
  const char* slot = reinterpret_cast<const char*>(tree.GetValue("overall.task.destdir"));
  ASSERT_NE(slot, nullptr);
  // Long, slightly longer, short and empty texts, so the address must hold both when the text
  // grows and when it shrinks.
  const char* texts[] = {"/a/rather/long/output/folder", "/another/long/output/folder/x", "/s", ""};
  for (const char* t : texts) {
    ASSERT_TRUE(tree.SetFromText("overall.task.destdir", t));
    EXPECT_EQ(reinterpret_cast<const char*>(tree.GetValue("overall.task.destdir")), slot) << t;
    // Reads through the old pointer and through the getter must agree after every change,
    // including the separator added to the folder.
    EXPECT_EQ(std::string(slot), tree.GetString("overall.task.destdir")) << t;
  }
  tree.SetString("overall.task.destdir", "/set/through/the/string/setter/");
  EXPECT_STREQ(slot, "/set/through/the/string/setter/");
  // Revert writes into the same buffer too. The folder has no default, so the slot then holds an
  // empty text.
  tree.Revert("overall.task.destdir");
  EXPECT_STREQ(slot, "");
}

TEST_F(PrefTreeTest, FloatIntoAnIntegerStopsAtItsRange) {
  struct Case {
    float v;
    // Fractions are cut towards zero, so -2.9 gives -2. Values beyond the integer range stop at
    // its ends, and NaN leaves the earlier value of 2 in place. The smallest integer is written as
    // a subtraction because 2147483648 does not fit an int.
    int expected;
  } cases[] = {{2.9f, 2}, {-2.9f, -2}, {1e10f, 2147483647}, {-1e10f, -2147483647 - 1}, {NAN, 2}};
  for (const Case& c : cases) {
    // Sets a known value before every case, so the NaN row can show that the setting is kept.
    tree.SetInt("overall.task.count", 2);
    ASSERT_NE(tree.SetFloat("overall.task.count", c.v), nullptr);
    EXPECT_EQ(tree.GetInt("overall.task.count"), c.expected) << c.v;
  }
}

TEST_F(PrefTreeTest, AnOverlayIsSeenOnlyByTheThreadsThatCarryIt) {
  auto overlay = std::make_shared<CPrefOverlay>();
  // The overlay is given the tree along with the key, and refuses keys the tree does not have as
  // well as groups.
  EXPECT_TRUE(overlay->Set(tree, "overall.task.count", "42"));
  EXPECT_TRUE(overlay->Set(tree, "overall.task.quality", "low"));
  EXPECT_TRUE(overlay->Set(tree, "overall.task.name", "mine"));
  EXPECT_FALSE(overlay->Set(tree, "overall.task.none", "1"));
  EXPECT_FALSE(overlay->Set(tree, "overall.task", "1"));
  // A copy of the tree's saved values, compared again below to show that writes under the overlay
  // did not reach them.
  const std::string savedBefore = tree.ValuesText();

  std::atomic<int> seenByWorker{0}, seenElsewhere{0};
  {
    // The overlay applies to this thread until the block ends. After that the same key reads 7
    // again.
    CThreadScopeGuard guard(overlay);
    EXPECT_EQ(tree.GetInt("overall.task.count"), 42);
    EXPECT_EQ(tree.GetAsString("overall.task.quality"), "low");
    EXPECT_EQ(tree.GetString("overall.task.name"), "mine");
    EXPECT_EQ(tree.GetInt("overall.task.overwrite"), 1);  // a key it does not hold
    // A write on a carrying thread changes the copy, not the tree.
    tree.SetInt("overall.task.count", 43);
    EXPECT_EQ(tree.GetInt("overall.task.count"), 43);
    // A CWorkerThread takes over the overlay of the thread that starts it and so reads 43,
    // including the write made just before. The plain std::thread below does not carry it and
    // reads the tree's own 7.
    CWorkerThread worker;
    ASSERT_TRUE(worker.Start([&](CStopRequest&) {
      seenByWorker = tree.GetInt("overall.task.count");
      return 0;
    }));
    // The worker captures local variables by reference, so it must have finished before its result
    // is used.
    worker.Join(kWaitInfinite);
    std::thread other([&] { seenElsewhere = tree.GetInt("overall.task.count"); });
    other.join();
    // Still inside the guard: ValuesText gives the tree's own values, so settings from an overlay
    // do not get into the saved text.
    EXPECT_EQ(tree.ValuesText(), savedBefore);
  }
  EXPECT_EQ(seenByWorker.load(), 43);
  EXPECT_EQ(seenElsewhere.load(), 7);
  EXPECT_EQ(tree.GetInt("overall.task.count"), 7);
  EXPECT_EQ(tree.GetString("overall.task.name"), "abc");
}
