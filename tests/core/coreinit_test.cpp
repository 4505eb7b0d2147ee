/*
 * Starts and stops the core against a temporary application directory and preferences parsed from
 * a literal, then checks the result codes, the filled context and what reached the host callback
 * and the log. The fixture loads fresh preferences and resets the context before each test. The
 * callback appends to a list shared by the whole program, so SetUp has to empty it. Within a test
 * the preferences are set first, CoreInit reads them, and CoreUninit runs before the log file is
 * read back.
 */
#include "core/coreinit.h"
#include "core/context.h"
#include "core/prefs.h"
#include "platform/files.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {
std::mutex g_seenLock;
std::vector<std::pair<int, std::string>> g_seen;

// The lock lets messages arrive from more than one thread. A null data pointer is stored as an
// empty string, because building a std::string from null is undefined.
int Record(int code, const void* data, intptr_t) {
  std::lock_guard<std::mutex> g(g_seenLock);
  g_seen.emplace_back(code, data ? static_cast<const char*>(data) : "");
  return 0;
}

// The 4 under task.mode comes back as ctx.taskMode, and language 1 is the id of the lang.xml entry
// that holds the "inited" text.
const char* kDefs = R"(<FennoquillPrefs><node key="overall" type="node">
  <node key="ui" type="node"><node key="language" type="int"><value>1</value></node></node>
  <node key="task" type="node"><node key="mode" type="int"><value>4</value></node><node key="tempdir" type="dir"/></node>
  <node key="generic" type="node"><node key="logging" type="bool"/><node key="logfile" type="file"/>
    <node key="fileTypes" type="string" max="1024"/></node>
  <node key="httpd" type="node"><node key="enabled" type="bool"/></node>
  <node key="presets" type="node"><node key="languages" type="string"/></node>
</node></FennoquillPrefs>)";

class CoreInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppPathForTesting(dir.path());
    ASSERT_EQ(LoadCorePrefs(true, kDefs, strlen(kDefs), "FennoquillPrefs"), 0);
    g_seen.clear();
    ctx.Reset();
    ctx.callback = &Record;
  }
  // The application path is global, so it is reset here, before the member dir goes away.
  void TearDown() override { SetAppPathForTesting(""); }
  TempDir dir;
  CoreContext ctx;
};
}  // namespace

TEST_F(CoreInitTest, LogsInitedAndFillsTheContext) {
  dir.write("lang.xml", R"(<lang><language id="1" name="English"><section name="fqcore">
      <text id="inited">Core ready.</text></section></language>
      <language id="2" name="Other"/></lang>)");
  std::string log = dir.file("core.log");
  SetPrefText("overall.generic.logging", "true");
  SetPrefString("overall.generic.logfile", log.c_str());
  ASSERT_EQ(CoreInit(&ctx, nullptr, 0), 0);
  EXPECT_EQ(ctx.taskMode, 4);
  EXPECT_GT(ctx.systemInfo.processorCount, 0);
  // The names of both languages are joined with a semicolon in file order, even though the second
  // has no texts.
  EXPECT_EQ(GetPrefString("overall.presets.languages"), "English;Other");
  ASSERT_FALSE(g_seen.empty());
  // Only the last message is examined; CoreInit may send others before it.
  EXPECT_EQ(g_seen.back().first, 10);
  EXPECT_NE(g_seen.back().second.find("] Core ready."), std::string::npos) << g_seen.back().second;
  CoreUninit(&ctx);
  EXPECT_NE(ReadFile(log).find("] Core ready.\r\n"), std::string::npos);
}

TEST_F(CoreInitTest, ResultCodes) {
  // No language file: the core runs without its string table.
  EXPECT_EQ(CoreInit(&ctx, nullptr, 0), 0);
  CoreUninit(&ctx);
  // Loading the preferences again keeps each case independent of what the previous one left in
  // them.
  ASSERT_EQ(LoadCorePrefs(true, kDefs, strlen(kDefs), "FennoquillPrefs"), 0);
  // A language file named by the caller must exist: its absence gives 3, while the absent default
  // file above gave 0.
  EXPECT_EQ(CoreInit(&ctx, dir.file("missing.xml").c_str(), 0), 3);
  ASSERT_EQ(LoadCorePrefs(true, kDefs, strlen(kDefs), "FennoquillPrefs"), 0);
  dir.write("lang.xml", "<lang><broken");
  EXPECT_EQ(CoreInit(&ctx, nullptr, 0), 4);
  CoreUninit(nullptr);  // nothing happens
  // Without a host callback the console callback is installed.
  ASSERT_EQ(LoadCorePrefs(true, kDefs, strlen(kDefs), "FennoquillPrefs"), 0);
  // The malformed file has to go, or this CoreInit would answer 4 again.
  std::remove(dir.file("lang.xml").c_str());
  ctx.callback = nullptr;
  EXPECT_EQ(CoreInit(&ctx, nullptr, 0), 0);
  EXPECT_NE(ctx.callback.load(), nullptr);
  // The console callback answers message 5 with 6, where Record would have answered 0.
  EXPECT_EQ(ctx.callback.load()(5, "question", 0), 6);
  CoreUninit(&ctx);
}
