#include "platform/stringtable.h"
#include "platform/text.h"
#include "platform/xml.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CXML, CursorMovesAndAttributes) {
  const char* text = R"(<codecs><audio><encoder name="lame"><path>codecs\lame.exe</path></encoder>
    <encoder name="flac" min="3"/></audio><muxers/></codecs>)";
  CXML x;
  ASSERT_TRUE(x.Read(text, strlen(text)));
  EXPECT_STREQ(x.ElementName(), "codecs");
  EXPECT_EQ(x.ChildCount(), 2);
  ASSERT_TRUE(x.GotoPath("/codecs/audio/encoder[@name=\"flac\"]"));
  EXPECT_EQ(x.AttrInt("min", 0), 3);
  EXPECT_EQ(x.AttrInt("max", 7), 7);
  EXPECT_STREQ(x.Attr("none", "dflt"), "dflt");
  ASSERT_TRUE(x.GotoParent());
  ASSERT_TRUE(x.GotoChild("encoder"));
  EXPECT_STREQ(x.Attr("name"), "lame");
  ASSERT_TRUE(x.GotoChild());
  EXPECT_STREQ(x.Text(), "codecs\\lame.exe");
  EXPECT_FALSE(x.GotoNext());
  EXPECT_FALSE(x.GotoPath("/codecs/audio/encoder[@name=\"none\"]"));
  EXPECT_STREQ(x.ElementName(), "path");  // a failed move leaves the cursor
  EXPECT_FALSE(x.GotoPath("/codecs/[broken"));
}

TEST(CXML, MalformedInputIsRefused) {
  CXML x;
  EXPECT_FALSE(x.Read("<a><b></a>", 10));
  EXPECT_FALSE(x.IsOpen());
  EXPECT_FALSE(x.Open("/no/such/file.xml"));
  EXPECT_FALSE(x.Read(nullptr, 0));
  TempDir dir;
  EXPECT_FALSE(x.Open(dir.path()));  // a folder named like a values file
  EXPECT_FALSE(x.IsOpen());
}

TEST(CXML, WritesUtf8WithStylesheetAndSavesThroughATemporaryFile) {
  TempDir dir;
  CXML x;
  x.New("queue", "1.0", "queue.xsl");
  x.AddChild("item");
  x.SetAttr("src", "/m\xC3\xBCsik/\"quoted\" & <x>.wav");
  x.SetAttr("size", 5000000000LL);
  x.SetText("text");
  std::string out = x.Serialize();
  EXPECT_NE(out.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos) << out;
  EXPECT_NE(out.find("<?xml-stylesheet type=\"text/xsl\" href=\"queue.xsl\"?>"), std::string::npos) << out;
  std::string file = dir.file("q.xml");
  ASSERT_TRUE(x.Save(file));
  // An independent reader sees the same values.
  std::string printed;
  ASSERT_EQ(RunShell("python3 -c 'import sys,xml.etree.ElementTree as E; i=E.parse(sys.argv[1]).getroot()[0]; "
                     "sys.stdout.write(i.get(\"src\")+\"|\"+i.get(\"size\"))' " + ShellQuote(file), &printed), 0);
  EXPECT_EQ(printed, "/m\xC3\xBCsik/\"quoted\" & <x>.wav|5000000000");
  EXPECT_FALSE(x.Save(dir.file("no/folder/q.xml")));
  CXML y;
  ASSERT_TRUE(y.Open(file));
  ASSERT_TRUE(y.GotoChild("item"));
  EXPECT_STREQ(y.Attr("src"), "/m\xC3\xBCsik/\"quoted\" & <x>.wav");
}

// Texts that an XML reader changes or drops when they are written as they
// stand come back exactly, both to this program and to another reader.
TEST(CXML, TextsComeBackExactly) {
  TempDir dir;
  const char* texts[] = {"plain", " ", "  \t ", "\n", "a\rb", "\r", " \r ", "\r\n", "x]]>y", " a ", "~/Videos",
                         "<&>\"'", "m\xC3\xBCsik"};
  std::string files, expected;
  for (size_t i = 0; i < std::size(texts); ++i) {
    const char* t = texts[i];
    CXML x;
    x.New("queue");
    x.AddChild("file");
    x.SetText(t);
    std::string file = dir.file("t" + std::to_string(i) + ".xml");
    ASSERT_TRUE(x.Save(file));
    CXML y;
    ASSERT_TRUE(y.Open(file));
    ASSERT_TRUE(y.GotoChild("file"));
    std::string back;
    EXPECT_TRUE(GetElementText(y.Node(), back)) << "[" << t << "]";
    EXPECT_EQ(back, t) << ReadFile(file);
    files += " " + ShellQuote(file);
    for (unsigned char c : std::string(t)) expected += StrPrintf("%02x", c);
    expected += "\n";
  }
  // Another reader sees the same texts.
  std::string printed;
  ASSERT_EQ(RunShell("python3 -c 'import sys,xml.etree.ElementTree as E\n"
                     "for f in sys.argv[1:]: print(E.parse(f).getroot()[0].text.encode().hex())'" + files, &printed),
            0) << printed;
  EXPECT_EQ(printed, expected);
}

// A document that was read, or whose texts were set without the exact
// writer, is written so that its texts read back the same.
TEST(CXML, ReadTextsAreWrittenBackExactly) {
  const char* text = "<r><a>&#32;&#9;</a><b>&#10;</b><c>x</c></r>";
  CXML x;
  ASSERT_TRUE(x.Read(text, strlen(text)));
  x.Root().append_child("d").append_child(pugi::node_pcdata).set_value("  ");
  x.Root().append_child("e").append_child(pugi::node_cdata).set_value("a\rb\r");
  std::string out = x.Serialize();
  CXML y;
  ASSERT_TRUE(y.Read(out.data(), out.size()));
  const std::pair<const char*, const char*> expected[] = {{"a", " \t"}, {"b", "\n"}, {"c", "x"}, {"d", "  "},
                                                          {"e", "a\rb\r"}};
  for (const auto& [name, value] : expected) {
    std::string back;
    EXPECT_TRUE(GetElementText(y.Root().child(name), back)) << name;
    EXPECT_EQ(back, value) << name << ": " << out;
  }
  EXPECT_EQ(y.Serialize(), out);
  // The document itself is left as it was.
  EXPECT_STREQ(x.Root().child("d").first_child().value(), "  ");
}

// A marked text is written in CDATA sections, carriage returns included,
// and reads back marked; an unmarked one reads back unmarked.
TEST(CXML, MarkedTextsAreKeptApart) {
  const char* texts[] = {"~+x", "~\r~", "\r~", "~]]>", " "};
  for (const char* t : texts) {
    for (bool marked : {false, true}) {
      CXML x;
      x.New("r");
      PutElementText(x.Root(), t, marked);
      std::string text = x.Serialize();
      CXML y;
      ASSERT_TRUE(y.Read(text.data(), text.size()));
      std::string back;
      bool wasMarked = false;
      ASSERT_TRUE(GetElementText(y.Root(), back, &wasMarked));
      EXPECT_EQ(back, t) << text;
      EXPECT_EQ(wasMarked, marked || std::string(t) == " ") << text;
    }
  }
  CXML z;
  ASSERT_TRUE(z.Read("<r><a/></r>", 11));
  std::string none;
  EXPECT_FALSE(GetElementText(z.Root(), none));
}

// Documents nested deeper than any file of the program are refused with a
// reason before anything walks them.
TEST(CXML, DeepNestingIsRefused) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<node>";
    for (int i = 0; i < levels; ++i) s += "</node>";
    return s;
  };
  CXML x;
  std::string fine = nested(kMaxXmlDepth);
  EXPECT_TRUE(x.Read(fine.data(), fine.size()));
  std::string deep = nested(30000);
  EXPECT_FALSE(x.Read(deep.data(), deep.size()));
  EXPECT_FALSE(x.IsOpen());
  EXPECT_NE(x.Error().find("nested deeper than"), std::string::npos) << x.Error();
  TempDir dir;
  EXPECT_FALSE(x.Open(dir.write("deep.xml", nested(kMaxXmlDepth + 1))));
  EXPECT_NE(x.Error().find("nested deeper than"), std::string::npos) << x.Error();
  EXPECT_TRUE(x.Open(dir.write("fine.xml", fine)));
  EXPECT_TRUE(x.Error().empty());
}

TEST(CStringTable, SectionsLanguagesAndFallback) {
  TempDir dir;
  std::string file = dir.write("lang.xml", R"(<lang>
    <language id="1" name="English" resource="fqres.res">
      <section name="fqcore"><text id="a">A</text><text id="b">B</text></section>
      <section name="fqgui"><text id="g">G</text></section>
    </language>
    <language id="2" name="Deutsch" resource="fqres_de.res">
      <section name="fqcore"><text id="a">A-de</text></section>
    </language></lang>)");
  CStringTable t;
  std::string list;
  ASSERT_TRUE(t.Load(file, "fqcore", 2, &list));
  EXPECT_EQ(list, "English;Deutsch");
  EXPECT_STREQ(t.Get("a"), "A-de");
  EXPECT_STREQ(t.Get("b"), "B");  // missing in the chosen language: the first language's
  EXPECT_EQ(t.Get("g"), nullptr);
  EXPECT_STREQ(t.GetOrId("zz"), "zz");
  EXPECT_EQ(t.ResourceFile(), "fqres_de.res");
  ASSERT_TRUE(t.Load(file, "fqgui", 0));  // 0: the first language
  EXPECT_STREQ(t.Get("g"), "G");
  ASSERT_TRUE(t.Load(file, "fqcore", 9, &list, 8));  // unknown id: first language; the list is cut
  EXPECT_STREQ(t.Get("a"), "A");
  EXPECT_EQ(list, "English");
  EXPECT_FALSE(t.Load(dir.write("bad.xml", "<lang/>"), "fqcore", 1));
  EXPECT_FALSE(t.Load(dir.file("none.xml"), "fqcore", 1));
}
