// Starting and stopping the web-interface instance the way start-up and
// the front end do.
#include "core/context.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "server/httpd.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

namespace {

TEST(HttpdTest, StartsOnLoopbackKeepsARunningServerAndStops) {
  TempDir dir;
  dir.write("htdocs/index.htm", "home");
  SetAppPathForTesting(dir.path() + "/");
  // Port 0 lets the system choose a free one. StartHttpd writes the real port back here, so it is
  // read again after the start.
  g_coreContext.httpPort = 0;
  ASSERT_EQ(StartHttpd(), 0);
  uint32_t port = g_coreContext.httpPort;
  EXPECT_GT(port, 0u);
  EXPECT_EQ(g_coreContext.htdocs, dir.path() + "/htdocs");
  EXPECT_EQ(WebServer().bindAddress, htonl(0x7f000001));
  // The start is also reported as a success when a server is running, and the unchanged port shows
  // that no second one took its place.
  EXPECT_EQ(StartHttpd(), 0) << "a second start keeps the running server";
  EXPECT_EQ(g_coreContext.httpPort, port);
  std::string out;
  RunShell("curl -s http://127.0.0.1:" + std::to_string(port) + "/index.htm", &out);
  EXPECT_EQ(out, "home");
  // This instance applies the Host rule: the same page that was just served is refused under a
  // foreign name.
  RunShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: other.example' http://127.0.0.1:" + std::to_string(port) +
               "/index.htm",
           &out);
  EXPECT_EQ(out, "403");
  StopHttpd();
  EXPECT_EQ(WebServer().running.load(), 0);
  // The program path is process-wide and points into a folder that goes away with this test.
  SetAppPathForTesting("");
}

TEST(HttpdTest, StreamingServerListensOnLoopbackUnlessTheSettingsSayOtherwise) {
  const char* defs = R"(<FennoquillPrefs><node key="overall" type="node"><node key="streaming" type="node">
    <node key="bindIP" type="enum"><enum>Any</enum><enum sel="1">Local</enum><enum>External</enum></node>
    <node key="ip" type="string" max="64"/></node></node></FennoquillPrefs>)";
  const char* none = "<FennoquillPrefs><node key=\"overall\" type=\"node\"/></FennoquillPrefs>";
  // These preferences have neither bindIP nor ip, which tests the fallback before the full
  // definitions are loaded.
  ASSERT_EQ(LoadCorePrefs(true, none, strlen(none), "FennoquillPrefs"), 0);
  const uint32_t loopback = htonl(0x7f000001);
  EXPECT_EQ(StreamingBindAddress(), loopback) << "no setting: loopback";
  ASSERT_EQ(LoadCorePrefs(true, defs, strlen(defs), "FennoquillPrefs"), 0);
  struct Row {
    const char* bind;
    const char* ip;
    uint32_t address;
  } rows[] = {
      {"1", "", loopback},
      {"0", "", 0},
      {"2", "10.1.2.3", htonl(0x0a010203)},
      {"2", "not an address", loopback},
      {"2", "", loopback},
  };
  for (const Row& r : rows) {
    // Settings carry over from row to row, so both are set each time.
    SetPrefText("overall.streaming.bindIP", r.bind);
    SetPrefString("overall.streaming.ip", r.ip);
    EXPECT_EQ(StreamingBindAddress(), r.address) << r.bind << " " << r.ip;
  }
}

}  // namespace
