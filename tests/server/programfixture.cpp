/*
 * Starts the program as a child process on a free loopback port and talks to it through curl.
 * SetUp picks the port, fills the program folder, writes the preferences with that port in them,
 * forks and polls until a page answers. Url, Curl and Code build on the same port, and StopProgram
 * clears pid, so TearDown may follow an explicit stop.
 */
#include "programfixture.h"

#include "platform/system.h"
#include "serverfixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

void RunningProgramTest::SetUp() {
  port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  prog.write("fqlocal.dat", "");
  PrepareProgramFolder();
  prog.write("prefs.xml", "<FennoquillPrefs><node key=\"overall.httpd.enabled\">1</node>"
                          "<node key=\"overall.httpd.port\">" + std::to_string(port) + "</node>" + ExtraPrefs() +
                              "</FennoquillPrefs>");
  // Built before the fork and alive in the child until execl, because putenv keeps the pointer it
  // is given instead of copying the text.
  std::vector<std::string> environment = Environment();
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string log = prog.file("run.log");
    freopen(log.c_str(), "w", stdout);
    freopen(log.c_str(), "a", stderr);
    freopen("/dev/null", "r", stdin);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
    if (chdir("/") != 0) _exit(126);
    execl(prog.exe().c_str(), prog.exe().c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Up to 200 polls 50 ms apart give start-up about 10 s; the loop then ends whether or not the
  // page came.
  for (int i = 0; i < 200 && Code("/index.htm") != "200"; ++i) SleepMs(50);
}

void RunningProgramTest::TearDown() { StopProgram(); }

int RunningProgramTest::StopProgram() {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunningProgramTest::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port) + path;
}

std::string RunningProgramTest::Curl(const std::string& args) const {
  std::string out;
  RunShell("curl -s --max-time 10 " + args, &out);
  return out;
}

std::string RunningProgramTest::Code(const std::string& path, const std::string& args) const {
  return Curl(args + " -o /dev/null -w '%{http_code}' " + ShellQuote(Url(path)));
}

std::string RunningProgramTest::Log() const { return ReadFile(prog.file("run.log")); }
