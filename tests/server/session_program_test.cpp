// Sessions of the real program driven over its web interface: progress read
// through XML-RPC while a transcode runs, the status page in a browser
// reaching Done, and a stop that ends every worker and its encoder.
#include "heldtool.h"
#include "programfixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

class SessionProgramTest : public RunningProgramTest {
 protected:
  void PrepareProgramFolder() override {
    lame = WriteHeldTool(prog.path(), "lame");
    std::filesystem::create_directories(prog.file("out"));
  }
  std::string ExtraPrefs() override {
    return "<node key=\"overall.audio.format\">MP3</node><node key=\"overall.video.enabled\">0</node>"
           "<node key=\"overall.task.parallelize\">4</node>"
           "<node key=\"overall.task.destdir\">" + prog.file("out") + "</node>"
           "<node key=\"audioenc.lame.path\">" + lame.script + "</node>";
  }
  // Runs Python with the client proxy s, post() and stats() ready.
  std::string Python(const std::string& body) {
    std::string script = prog.write("client.py", std::string(R"py(import sys, time, urllib.request, xmlrpc.client
import xml.etree.ElementTree as E
base = sys.argv[1]
token = urllib.request.urlopen(base + "/fq/appinfo.xml").headers["X-Fennoquill-Token"]
s = xmlrpc.client.ServerProxy(base + "/xmlrpc", headers=[("X-Fennoquill-Token", token)])
def stats(field):
    return E.fromstring(urllib.request.urlopen(base + "/fq/stats").read()).findtext(".//" + field)
def wait_done(files):
    for _ in range(1200):
        if int(stats("processedFiles") or 0) + int(stats("errorFiles") or 0) >= files and s.fq.stats.progress() == 0:
            return True
        time.sleep(0.05)
    return False
)py") + body);
    std::string out;
    RunShell("PYTHONPATH=" + ShellQuote(FQ_SOURCE_DIR "/tests/server") + " timeout 120 python3 " + ShellQuote(script) +
                 " " + ShellQuote(Url("")),
             &out);
    return out;
  }
  std::string Tone(const std::string& name, int seconds) {
    std::string path = prog.file(name), out;
    EXPECT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i sine=duration=" + std::to_string(seconds) + " -ac 2 -ar 44100 " +
                           ShellQuote(path),
                       &out),
              0)
        << out;
    return path;
  }
  double Duration(const std::string& file) {
    std::string out;
    RunShell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + ShellQuote(file), &out);
    return std::atof(out.c_str());
  }
  HeldTool lame;
};

TEST_F(SessionProgramTest, ProgressIsReadThroughXmlRpcWhileATranscodeRuns) {
  ASSERT_EQ(Code("/index.htm"), "200") << Log();
  const std::string source = Tone("half.flac", 20);
  prog.write("hold-on", "");
  EXPECT_EQ(Python("print(s.fq.queue.add(" + ShellQuote(source) + "), s.fq.stats.progress(), s.ui.jobs.start())\n"),
            "True 0 True\n");
  // The encoder holds once it has read part of the audio.
  ASSERT_EQ(HeldProcesses(lame, 1, 60000).size(), 1u) << Log();
  std::string out = Python("p = s.fq.stats.progress()\nprint(0 < p < 100, p)\n");
  EXPECT_EQ(out.substr(0, 5), "True ") << out;
  std::filesystem::remove(lame.marker);
  EXPECT_EQ(Python("print(wait_done(1), stats('outputFiles'))\n"), "True 1\n") << Log();
  EXPECT_NEAR(Duration(prog.file("out/half.mp3")), 20.0, 0.1);
}

TEST_F(SessionProgramTest, StopEndsEveryWorkerAndItsEncoder) {
  ASSERT_EQ(Code("/index.htm"), "200") << Log();
  std::string add;
  for (const char* n : {"hold1.flac", "hold2.flac", "hold3.flac", "hold4.flac"})
    add += "s.fq.queue.add(" + ShellQuote(Tone(n, 1)) + ")\n";
  prog.write("hold-on", "");
  EXPECT_EQ(Python(add + "print(s.ui.jobs.start())\n"), "True\n");
  std::vector<pid_t> held = HeldProcesses(lame, 4, 60000);
  ASSERT_EQ(held.size(), 4u) << Log();
  EXPECT_EQ(Python("print(s.ui.jobs.stop())\n"), "True\n");
  // The stop waits for the workers, which end their encoders first.
  for (pid_t p : held) EXPECT_TRUE(ProcessEnded(p)) << p;
  // queue.xml lies beside the program; every stopped task is Ready again.
  EXPECT_EQ(Python("print([i.findtext('state', '0') for i in E.parse(" + ShellQuote(prog.file("queue.xml")) +
                   ").getroot().iter('item')], stats('outputFiles'), stats('errorFiles'))\n"),
            "['0', '0', '0', '0'] 0 0\n")
      << Log();
  // The stopped tasks are ready to run again, and do.
  std::filesystem::remove(lame.marker);
  EXPECT_EQ(Python("print(s.ui.jobs.start(), wait_done(4), stats('outputFiles'))\n"), "True True 4\n") << Log();
  for (const char* n : {"hold1.mp3", "hold2.mp3", "hold3.mp3", "hold4.mp3"})
    EXPECT_NEAR(Duration(prog.file(std::string("out/") + n)), 1.0, 0.1) << n;
}

// The status page follows a session started from the queue page until it
// shows Done.
TEST_F(SessionProgramTest, NoSanitizeStatusPageReachesDoneAfterStartOnTheQueuePage) {
  ASSERT_EQ(Code("/index.htm"), "200") << Log();
  const std::string media = Tone("tone.flac", 1);
  std::string out = Python(R"py(
import json, browser
b = browser.Browser()
try:
    b.open(base + "/tasks.htm")
    b.evaluate("document.getElementById('source').value = " + json.dumps()py" + std::string("\"") + media + R"py("))
    b.evaluate("document.getElementById('add-file').click()")
    b.wait_for("document.querySelectorAll('#queue tr.task').length == 1")
    b.evaluate("document.getElementById('start').click()")
    b.wait_for("document.getElementById('message').textContent.indexOf('started') >= 0")
    b.open(base + "/status.htm")
    b.wait_for("document.getElementById('state').textContent == 'Done'")
    print(b.evaluate("document.getElementById('state').textContent"),
          b.evaluate("document.getElementById('outputFiles').textContent"))
finally:
    b.close()
)py");
  EXPECT_EQ(out, "Done 1\n") << Log();
  EXPECT_NEAR(Duration(prog.file("out/tone.mp3")), 1.0, 0.1);
}

}  // namespace
