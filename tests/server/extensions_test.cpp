// Extension folders and .7z packages made by Debian's 7z: the list, the
// listing document and the files served from the extensions folder.
#include "core/context.h"
#include "server/extensions.h"
#include "server/sevenzip.h"

#include "platform/files.h"
#include "platform/xml.h"
#include "serverfixture.h"

#include <filesystem>

namespace {

// Packs the folder's contents into a .7z package with Debian's 7z.
void Pack(const std::string& folder, const std::string& package) {
  std::string out;
  // Packing from inside the folder makes the stored names relative to it, "inner/page.htm" and not
  // "pkg-b/inner/page.htm", and puts extension.xml at the top of the package. A failed ASSERT
  // leaves this function but not the SetUp that called it.
  ASSERT_EQ(RunShell("cd " + ShellQuote(folder) + " && 7z a -bd -y " + ShellQuote(package) + " . >/dev/null", &out), 0)
      << out;
}

class ExtensionsTest : public ServerTest {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp runs. ServedOverHttp calls StartServer itself, after it
    // has loaded the extension list.
    startInSetUp = false;
    ServerTest::SetUp();
    program = dir.path() + "/prog/";
    std::filesystem::create_directories(program + "extensions");
    // LoadExtensions gets the relative name "extensions", which is looked up under this path. The
    // path ends in a slash, and TearDown resets it because it is process-wide.
    SetAppPathForTesting(program);
    // a: every element; d: same category as a; e: no category or name.
    Write("extensions/a/extension.xml",
          "<extension><category>tools</category><name>Alpha</name><window width=\"640\" height=\"480\" "
          "resizable=\"YES\"/><plugin>alpha-plugin</plugin></extension>");
    Write("extensions/a/page.htm", "alpha page");
    Write("extensions/d/extension.xml",
          "<extension><category>tools</category><name>Delta &amp; co</name><window resizable=\"no\"/></extension>");
    Write("extensions/e/extension.xml", "<extension/>");
    // This manifest and the next are well formed, so it is the leading underscore or dot of the
    // folder name that keeps them off the list.
    Write("extensions/_hidden/extension.xml", "<extension><name>Hidden</name></extension>");
    Write("extensions/.dot/extension.xml", "<extension><name>Dot</name></extension>");
    // The manifest breaks off inside an element, so parsing fails and the folder is skipped.
    Write("extensions/broken/extension.xml", "<extension><name>");
    Write("extensions/nomanifest/page.htm", "x");
    Write("pkg-b/extension.xml", "<extension><category>media</category><name>Bravo</name></extension>");
    Write("pkg-b/inner/page.htm", "inside the package");
    Write("pkg-c/readme.txt", "no manifest here");
    Pack(program + "pkg-b", program + "extensions/b.7z");
    // A readable package without a manifest, in contrast to junk.7z below, which cannot be opened
    // as a package.
    Pack(program + "pkg-c", program + "extensions/c.7z");
    Write("extensions/junk.7z", "not a package at all");
    // Lies beside the extensions folder, not in it. ServedOverHttp asks for it by several paths
    // and must get 404.
    Write("secret.txt", "a program-folder file");
  }
  void TearDown() override {
    // The list is still null here in tests that do not load it, so freeing has to accept that.
    FreeExtensionList(&list);
    SetAppPathForTesting("");
    ServerTest::TearDown();
  }
  // No data pointer is passed with the handler. ServedOverHttp puts the list it serves in
  // g_coreContext.
  void Register(CHttpServer* s) override { s->AddHandler("extensions", OnExtensions, nullptr); }
  void Write(const std::string& name, const std::string& text) { dir.write("prog/" + name, text); }
  std::string program;
  ExtensionInfo* list = nullptr;
};

TEST_F(ExtensionsTest, FoldersAndPackagesAreReadAndTheRestSkipped) {
  // The folder has ten entries. The folders a, d and e and the package b.7z are read; _hidden,
  // .dot, broken, nomanifest, c.7z and junk.7z are skipped without failing the load.
  EXPECT_EQ(LoadExtensions("extensions", &list), 4);
  std::map<std::string, const ExtensionInfo*> byId;
  // Each node owns the next one, and the map borrows them, so its pointers hold only while the
  // list does. A package's id keeps its ".7z" ending.
  for (const ExtensionInfo* e = list; e; e = e->next.get()) byId[e->id] = e;
  ASSERT_EQ(byId.size(), 4u);
  // Checked before the lookups below, because operator[] on a missing id would insert a null
  // pointer that they then dereference.
  ASSERT_TRUE(byId.count("a") && byId.count("b.7z") && byId.count("d") && byId.count("e"));
  const ExtensionInfo* a = byId["a"];
  EXPECT_EQ(a->name, "Alpha");
  EXPECT_EQ(a->category, "tools");
  EXPECT_EQ(a->width, 640);
  EXPECT_EQ(a->height, 480);
  // Equality, not a bit test: "YES" counts as resizable in capitals too, and a plain folder must
  // not carry the packaged flag.
  EXPECT_EQ(a->flags, static_cast<uint32_t>(kExtensionResizable));
  EXPECT_EQ(a->plugin, "alpha-plugin");
  EXPECT_EQ(byId["d"]->flags, 0u) << "resizable \"no\" keeps the window fixed";
  EXPECT_EQ(byId["d"]->name, "Delta & co");
  // An empty manifest still makes an extension: the category falls back to "other" and the name to
  // the id.
  EXPECT_EQ(byId["e"]->category, "other");
  EXPECT_EQ(byId["e"]->name, "e");
  EXPECT_EQ(byId["b.7z"]->flags, static_cast<uint32_t>(kExtensionPackaged));
  EXPECT_EQ(byId["b.7z"]->name, "Bravo");
  // The second load is given a list that is still filled. It finds nothing, returns 0 and leaves
  // the pointer null, which TearDown then frees without harm.
  EXPECT_EQ(LoadExtensions("no-such-folder", &list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(ExtensionsTest, ListingGroupsByCategoryInListingOrder) {
  // Builds the chain tools, media, tools by hand. The third item has to join the first group, so
  // the document holds two categories, tools with a and c, then media with b.7z.
  auto a = std::make_unique<ExtensionInfo>();
  a->id = "a";
  a->name = "A";
  a->category = "tools";
  a->width = 10;
  a->flags = kExtensionResizable;
  a->next = std::make_unique<ExtensionInfo>();
  ExtensionInfo* b = a->next.get();
  b->id = "b.7z";
  b->name = "B <&>";
  b->category = "media";
  b->flags = kExtensionPackaged;
  b->plugin = "p";
  b->next = std::make_unique<ExtensionInfo>();
  b->next->id = "c";
  b->next->name = "C";
  b->next->category = "tools";
  // The stylesheet name tries to close the processing instruction with a quote and "?>" and to add
  // an element of its own. It must come out as attribute text.
  std::string doc = BuildExtensionsXml(a.get(), "list.xsl\"?><evil/><?x");
  CXML xml;
  ASSERT_TRUE(xml.Read(doc.data(), doc.size())) << doc;
  pugi::xml_node root = xml.Root();
  EXPECT_STREQ(root.name(), "extensions");
  pugi::xml_node tools = root.first_child();
  EXPECT_STREQ(tools.attribute("id").value(), "tools");
  EXPECT_STREQ(tools.first_child().attribute("id").value(), "a");
  EXPECT_STREQ(tools.first_child().attribute("width").value(), "10");
  // The height was left unset and is omitted from the document, while the width of 10 is written.
  EXPECT_TRUE(tools.first_child().attribute("height").empty());
  EXPECT_STREQ(tools.first_child().attribute("resizable").value(), "true");
  EXPECT_STREQ(tools.last_child().attribute("id").value(), "c");
  pugi::xml_node media = tools.next_sibling();
  EXPECT_STREQ(media.attribute("id").value(), "media");
  EXPECT_STREQ(media.first_child().attribute("name").value(), "B <&>");
  EXPECT_STREQ(media.first_child().attribute("zipped").value(), "true");
  EXPECT_STREQ(media.first_child().attribute("plugin").value(), "p");
  EXPECT_FALSE(root.child("evil")) << doc;
  // The quote becomes &quot; and the ">" becomes &gt;, so the "?>" inside the name cannot end the
  // instruction early.
  EXPECT_NE(doc.find("<?xml-stylesheet type=\"text/xsl\" href=\"list.xsl&quot;?&gt;"), std::string::npos) << doc;
}

TEST_F(ExtensionsTest, ServedOverHttp) {
  // The handler reads the global list, so it is filled before the server starts. TearDown frees
  // only the fixture's own list, which is why this one is freed at the end of the test.
  ASSERT_EQ(LoadExtensions("extensions", &g_coreContext.extensions), 4);
  StartServer();
  std::string out;
  RunShell("curl -s " + ShellQuote(Url("/extensions/extensions.xml")) + " | xmllint --xpath "
           "'concat(count(//extension), \" \", //extension[@id=\"b.7z\"]/@zipped, \" \", "
           "//category[@id=\"media\"]/extension/@name)' -", &out);
  // Four extensions, the zipped mark of b.7z and the name in the media category, joined by spaces;
  // xmllint ends its output with a newline.
  EXPECT_EQ(out, "4 true Bravo\n");
  EXPECT_EQ(Curl(Url("/extensions/a/page.htm")), "alpha page");
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " + Url("/extensions/b.7z/inner/page.htm")), "404")
      << "files inside packages are not served";
  // These paths leave the folder by plain or encoded dots and slashes, merely begin with
  // "/extensions", or start with a tilde.
  struct Row {
    const char* path;
  } escapes[] = {{"/extensions/../secret.txt"}, {"/extensions/%2e%2e/secret.txt"}, {"/extensions%2f..%2fsecret.txt"},
                 {"/extensionsX"}, {"/~secret.txt"}, {"/~extensions/a/page.htm"}};
  for (const Row& r : escapes) {
    // Without --path-as-is curl would fold "/../" itself and the server would not see it.
    EXPECT_EQ(Curl("--path-as-is -o /dev/null -w '%{http_code}' " + ShellQuote(Url(r.path))), "404") << r.path;
  }
  FreeExtensionList(&g_coreContext.extensions);
}

TEST_F(ExtensionsTest, PackageReader) {
  std::unique_ptr<SevenZipReader> reader = Create7zReader();
  std::string package = program + "extensions/b.7z";
  const char* data = nullptr;
  // The result is the file's size, and "inside the package" has 18 bytes. The string below is
  // built from that length and so does not count on a terminating zero.
  EXPECT_EQ(Extract7zFile(reader.get(), package.c_str(), "inner/page.htm", &data), 18);
  EXPECT_EQ(std::string(data, 18), "inside the package");
  EXPECT_GE(Extract7zFile(reader.get(), package.c_str(), nullptr, nullptr), 3);
  EXPECT_EQ(Extract7zFile(reader.get(), package.c_str(), "inner", &data), -1) << "a folder is no file";
  EXPECT_EQ(Extract7zFile(reader.get(), package.c_str(), "missing", &data), -1);
  std::string junk = program + "extensions/junk.7z";
  // The same reader is used again after a good package. A broken package, a missing one and a null
  // path each return -1, and none may leave an archive open.
  EXPECT_EQ(Extract7zFile(reader.get(), junk.c_str(), "extension.xml", &data), -1);
  EXPECT_EQ(Extract7zFile(reader.get(), (program + "nothing.7z").c_str(), "x", &data), -1);
  EXPECT_EQ(Extract7zFile(reader.get(), nullptr, "x", &data), -1);
  EXPECT_FALSE(reader->archive.IsOpen());
  // The reader is moved in, so it must not be used after this call.
  Free7zReader(std::move(reader));
}

}  // namespace
