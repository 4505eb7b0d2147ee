// Starting and stopping the web-interface instance the way start-up and
// the front end do.
#include "core/context.h"
#include "platform/files.h"
#include "server/httpd.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

TEST(HttpdTest, StartsOnLoopbackKeepsARunningServerAndStops) {
  TempDir dir;
  dir.write("htdocs/index.htm", "home");
  SetAppPathForTesting(dir.path() + "/");
  g_coreContext.httpPort = 0;
  ASSERT_EQ(StartHttpd(), 0);
  uint32_t port = g_coreContext.httpPort;
  EXPECT_GT(port, 0u);
  EXPECT_EQ(g_coreContext.htdocs, dir.path() + "/htdocs");
  EXPECT_EQ(WebServer().bindAddress, htonl(0x7f000001));
  EXPECT_EQ(StartHttpd(), 0) << "a second start keeps the running server";
  EXPECT_EQ(g_coreContext.httpPort, port);
  std::string out;
  RunShell("curl -s http://127.0.0.1:" + std::to_string(port) + "/index.htm", &out);
  EXPECT_EQ(out, "home");
  RunShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: other.example' http://127.0.0.1:" + std::to_string(port) +
               "/index.htm",
           &out);
  EXPECT_EQ(out, "403");
  StopHttpd();
  EXPECT_EQ(WebServer().running.load(), 0);
  SetAppPathForTesting("");
}

}  // namespace
