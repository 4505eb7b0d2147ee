// The web interface of the real program: started by core start-up from
// the preferences, reached with curl, with its extensions and page data.
#include "platform/socket.h"
#include "platform/system.h"
#include "server/httpaccess.h"

#include "testsupport.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

int FreePort() {
  uint16_t port = 0;
  CFd probe(OpenListener(htonl(kLoopbackHostOrder), 0, 1, &port, nullptr));
  return port;
}

class ProgramServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePort();
    ASSERT_GT(port, 0);
    prog.write("fqlocal.dat", "");
    prog.write("prefs.xml", "<FennoquillPrefs><node key=\"overall.httpd.enabled\">1</node>"
                            "<node key=\"overall.httpd.port\">" + std::to_string(port) + "</node></FennoquillPrefs>");
    prog.write("extensions/demo/extension.xml", "<extension><category>tools</category><name>Demo</name></extension>");
    prog.write("extensions/demo/index.htm", "demo page");
    prog.write("pack/extension.xml", "<extension><name>Packed</name></extension>");
    std::string out;
    ASSERT_EQ(RunShell("cd " + ShellQuote(prog.file("pack")) + " && 7z a -bd -y ../extensions/packed.7z . >/dev/null", &out), 0)
        << out;
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string log = prog.file("run.log");
      freopen(log.c_str(), "w", stdout);
      freopen(log.c_str(), "a", stderr);
      freopen("/dev/null", "r", stdin);
      setenv("HOME", home.path().c_str(), 1);
      setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
      if (chdir("/") != 0) _exit(126);
      execl(prog.exe().c_str(), prog.exe().c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && Code("/index.htm") != "200"; ++i) SleepMs(50);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string Curl(const std::string& args) const {
    std::string out;
    RunShell("curl -s --max-time 10 " + args, &out);
    return out;
  }
  std::string Code(const std::string& path, const std::string& args = "") const {
    return Curl(args + " -o /dev/null -w '%{http_code}' " + ShellQuote(Url(path)));
  }

  ProgramDir prog;
  TempDir home;
  int port = 0;
  pid_t pid = -1;
};

TEST_F(ProgramServerTest, WebInterfaceServesPagesExtensionsAndSystemData) {
  ASSERT_EQ(Code("/index.htm"), "200") << ReadFile(prog.file("run.log"));
  std::string page = Curl("-i " + ShellQuote(Url("/")));
  EXPECT_NE(page.find(std::string(kHttpTokenHeader) + ": "), std::string::npos) << page.substr(0, 500);
  EXPECT_NE(page.find("fq.js"), std::string::npos);

  std::string out;
  RunShell("curl -s " + ShellQuote(Url("/extensions/extensions.xml")) +
               " | xmllint --xpath 'concat(//extension[@id=\"demo\"]/@name, \" \", "
               "//category[@id=\"other\"]/extension[@id=\"packed.7z\"]/@zipped)' -",
           &out);
  EXPECT_EQ(out, "Demo true\n");
  EXPECT_EQ(Curl(ShellQuote(Url("/extensions/demo/"))), "demo page");

  RunShell("curl -s " + ShellQuote(Url("/fq/sys.xml")) + " | xmllint --xpath 'string(//CPU/Cores)' -", &out);
  EXPECT_EQ(out, std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + "\n");
  EXPECT_NE(Curl(ShellQuote(Url("/fq/sysinfo.xml"))).find("<SystemInformation>"), std::string::npos);

  // What a client may not reach: the program folder's own files, and the
  // server by a foreign name.
  EXPECT_EQ(Code("/~fqcore.xml"), "404");
  EXPECT_EQ(Code("/~prefs.xml"), "404");
  EXPECT_EQ(Code("/../prefs.xml", "--path-as-is"), "404");
  EXPECT_EQ(Code("/index.htm", "-H 'Host: rebound.example:" + std::to_string(port) + "'"), "403");
}

}  // namespace
