// The web interface and remote control of the real program as its users
// reach them: Python's xmlrpc.client drives every fq.* method, curl checks
// the wiring and the access rules, and headless Chromium uses the pages.
#include "programfixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class WebUiProgramTest : public RunningProgramTest {
 protected:
  void PrepareProgramFolder() override {
    // The desktop's handler: a stand-in that notes what it was asked to open.
    opened = prog.file("opened.txt");
    std::string stub = prog.write("stub-bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + ShellQuote(opened) + "\n");
    chmod(stub.c_str(), 0755);
  }
  std::vector<std::string> Environment() override {
    return {"PATH=" + prog.file("stub-bin") + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
  }
  // Runs a Python program with the server's address as its first argument.
  std::string Python(const std::string& program, const std::string& name = "client.py") {
    std::string script = prog.write(name, program);
    std::string out;
    RunShell("PYTHONPATH=" + ShellQuote(FQ_SOURCE_DIR "/tests/server") + " timeout 120 python3 " + ShellQuote(script) +
                 " " + ShellQuote(Url("")),
             &out);
    return out;
  }
  std::string opened;
};

// The proxy every client script starts with: the token comes from the header
// of any reply, as a page of the server reads it.
const char* const kClientHead = R"py(import sys, urllib.request, xmlrpc.client
base = sys.argv[1]
token = urllib.request.urlopen(base + "/fq/appinfo.xml").headers["X-Fennoquill-Token"]
s = xmlrpc.client.ServerProxy(base + "/xmlrpc", headers=[("X-Fennoquill-Token", token)])
def post(path):
    request = urllib.request.Request(base + path, method="POST", headers={"X-Fennoquill-Token": token})
    return urllib.request.urlopen(request).read().decode()
)py";

TEST_F(WebUiProgramTest, EveryFqMethodAnswersThroughXmlRpcClient) {
  ASSERT_EQ(Code("/index.htm"), "200") << Log();
  std::string out = Python(std::string(kClientHead) + R"py(
print(s.fq.queue.add("/m/b.wav"), s.fq.queue.add("/m/c.wav", -1), s.fq.queue.add("/m/a.wav", 0))
print([s.fq.queue.get(i)["filename"] for i in range(3)], s.fq.queue.get(3))
post("/queue?action=remove&file=/m/b.wav")
print([s.fq.queue.get(i)["filename"] for i in range(2)], s.fq.queue.add("/m/z.wav", 5))
print(s.fq.queue.output(0), s.fq.stats.progress(), sorted(s.fq.mplayer.opts(0)))
print(s.fq.prefs.get("overall.task.loops"), s.fq.prefs.set("overall.task.loops", 4), s.fq.prefs.get("overall.task.loops"))
print(s.fq.prefs.set("overall.task.overwrite", "Skip the task"), s.fq.prefs.get("overall.task.overwrite"))
print(s.fq.prefs.set("videoenc.wm.path", "/bin/sh"), s.fq.prefs.set("videoenc.ffmpeg.options", "-y /tmp/x"),
      s.fq.prefs.set("overall.task.destdir", "/tmp"), s.fq.prefs.set("overall.no.such", 1),
      s.fq.prefs.set("overall.task.loops", [4]))
print(s.fq.prefs.revert(), s.fq.prefs.get("overall.task.loops"))
print(s.ui.jobs.stop(), s.ui.jobs.start())
print(s.ui.dialogs.openURL("http://example.org/help", 0), s.ui.dialogs.openURL("file:///etc/passwd", 0))
)py");
  EXPECT_EQ(out,
            "True True True\n['/m/a.wav', '/m/b.wav', '/m/c.wav'] ()\n['/m/a.wav', '/m/c.wav'] False\n"
            "() 0 ['options', 'path']\n1 True 4\nTrue Skip the task\nFalse False False False False\nTrue 1\n"
            "False True\nTrue False\n")
      << Log();
  EXPECT_EQ(ReadFile(opened), "http://example.org/help\n");
}

TEST_F(WebUiProgramTest, TheProgramsHandlersKeepTheirTypesAndAccessRules) {
  ASSERT_EQ(Code("/index.htm"), "200") << Log();
  struct Row {
    const char* path;
    const char* args;
    const char* expect;  // status and content type
  } rows[] = {
      {"/fq/stats", "", "200 text/xml"},
      {"/fq/report.xml", "", "200 text/xml"},
      {"/prefs/prefs.xml?path=overall.task", "", "200 text/xml"},
      {"/prefs/get?path=overall.task.loops", "", "200 text/plain"},
      {"/fq/get?query=progress", "", "200 text/plain"},
      {"/start", "", "200 text/html"},
      {"/tasks.htm", "", "200 text/html"},
      {"/prefs/", "", "200 text/html"},
      {"/prefs/set?overall.task.loops=2", "", "405 text/html"},
      {"/prefs/set?overall.task.loops=2", "-X POST", "403 text/html"},
      {"/queue?action=clear", "-X POST -H 'Origin: http://evil.example'", "403 text/html"},
      {"/xmlrpc", "--data '<methodCall><methodName>fq.prefs.revert</methodName></methodCall>'", "403 text/html"},
      {"/fq/stats", "-H 'Host: evil.example'", "403 text/html"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(Curl(std::string(r.args) + " -o /dev/null -w '%{http_code} %{content_type}' " + ShellQuote(Url(r.path))),
              r.expect);
  }
  EXPECT_EQ(Curl(ShellQuote(Url("/prefs/get?path=overall.task.loops"))), "1") << "nothing above changed it";
}

// A page of the web interface in a real browser: the queue page fills the
// queue and starts it, and a settings page changes a preference that the
// program saves into prefs.xml when it ends.
TEST_F(WebUiProgramTest, NoSanitizeQueueAndSettingsPagesWorkInChromium) {
  ASSERT_EQ(Code("/index.htm"), "200") << Log();
  std::string media = prog.file("tone.wav");
  std::string ffmpeg;
  ASSERT_EQ(RunShell("ffmpeg -v error -f lavfi -i sine=duration=1 -y " + ShellQuote(media), &ffmpeg), 0) << ffmpeg;
  std::string out = Python(R"py(import json, sys, browser
base = sys.argv[1]
media = )py" + std::string("\"") + media + R"py("
b = browser.Browser()
try:
    b.open(base + "/tasks.htm")
    b.evaluate("document.getElementById('source').value = " + json.dumps(media))
    b.evaluate("document.getElementById('add-file').click()")
    b.wait_for("document.querySelectorAll('#queue tr.task').length == 1")
    print(b.evaluate("document.querySelector('#queue tr.task td:nth-child(2)').textContent"))
    b.evaluate("document.getElementById('start').click()")
    b.wait_for("document.getElementById('message').textContent.indexOf('started') >= 0")
    print(b.evaluate("document.getElementById('message').textContent"))
    b.open(base + "/prefs/?path=overall.task")
    b.wait_for("document.getElementById('pref-overall.task.loops')")
    b.evaluate("document.getElementById('pref-overall.task.loops').value = '7'")
    b.evaluate("document.getElementById('pref-overall.task.tempdir').value = '/tmp/elsewhere'")
    b.evaluate("document.getElementById('save').click()")
    b.wait_for("document.getElementById('message').textContent.length > 0")
    print(b.evaluate("document.getElementById('message').textContent"))
    b.open(base + "/status.htm")
    b.wait_for("document.getElementById('processedFiles').textContent !== ''")
    print(b.evaluate("document.getElementById('processedFiles').textContent"))
finally:
    b.close()
)py",
                           "pages.py");
  EXPECT_EQ(out, media + "\nTranscoding started.\n1 of 2 settings saved.\n0\n") << Log();
  EXPECT_EQ(StopProgram(), 0);
  std::string prefs = ReadFile(prog.file("prefs.xml"));
  EXPECT_NE(prefs.find("<node key=\"overall.task.loops\">7</node>"), std::string::npos) << prefs;
  EXPECT_EQ(prefs.find("/tmp/elsewhere"), std::string::npos) << "the folder is closed to the web interface";
}

}  // namespace
