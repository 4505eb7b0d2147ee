// The documents about the run and the queue: statistics while a task runs,
// the progress query, the queue report, media information from Debian's
// mediainfo, the read benchmark and the codec list program.
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "platform/system.h"
#include "core/source.h"
#include "server/stathandlers.h"

#include "webfixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

class StatHandlersTest : public WebServerTest {
 protected:
  void TearDown() override {
    QueueLock g = LockQueue();
    // The statistics test stores the address of a context on its own stack, which is gone by now.
    // Clearing the slot keeps the reset and the server stop below from following it.
    for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) t->contexts[0] = nullptr;
    g_coreContext.Reset();
    WebServerTest::TearDown();
  }
  // One XPath value of a document the server answers.
  std::string XPath(const std::string& path, const std::string& expression) {
    std::string out;
    // xmllint ends the value with a line break, so the expected strings do too. A failed fetch is
    // not reported here; it shows as a mismatch in the caller's comparison.
    RunShell("curl -s " + ShellQuote(Url(path)) + " | xmllint --xpath " + ShellQuote(expression) + " -", &out);
    return out;
  }
};

TEST_F(StatHandlersTest, StatisticsShowTheSessionAndTheRunningTasksFigures) {
  EXPECT_EQ(XPath("/fq/stats", "concat(/stats/state, ' ', count(/stats/speed), ' ', count(/stats/fps))"), "0 0 0\n")
      << "no speed without elapsed time, no frame rate without output files";
  CTranscodeContext ctx(0);
  ctx.stats.framesEncoded = 490;
  // videoTime is in seconds, videoExpectedMs in milliseconds: 20400 / 53826 is 37.9 %, and the
  // document shows 37, cut and not rounded.
  ctx.stats.videoTime = 20.4f;
  ctx.stats.videoExpectedMs = 53826;  // 37.9 % done
  ctx.stats.audioSpeed = 3.5f;
  ctx.stats.audioTime = 12.9f;
  ctx.videoSource = new CVideoSource("test");
  TaskItem* t = Queue("/m/film.mkv");
  ctx.owner = t;
  t->contexts[0] = &ctx;
  t->state = kTaskEncoding;
  // Dating the start 12500 ms back gives an elapsed time to check without waiting for it.
  g_coreContext.taskStartTick = GetTickCount32() - 12500;
  g_coreContext.outputFiles = 2;
  // Speed is media time over encode time, 60000 / 20000 = 3.00. The frame rate is the sum divided
  // by the output files, 50.0 / 2 = 25.00.
  g_coreContext.sessionTotals.mediaMs = 60000;
  g_coreContext.sessionTotals.encodeMs = 20000;
  g_coreContext.sessionTotals.fpsSum = 50.0f;
  g_coreContext.failedCount = 1;
  EXPECT_EQ(XPath("/fq/stats", "concat(/stats/state, ' ', /stats/percent, ' ', /stats/speed, ' ', /stats/fps, ' ', "
                               "/stats/errorFiles)"),
            "3 37 3.00 25.00 1\n");
  // The task started 12.5 s before the first of these requests.
  const double elapsed = std::atof(XPath("/fq/stats", "string(/stats/elapsedTime)").c_str());
  EXPECT_GE(elapsed, 12.5);
  // The 7.5 s above the lower bound leave room for the shell, curl and xmllint runs on a slow
  // machine.
  EXPECT_LT(elapsed, 20.0);
  // The fractions are cut off here too: 20.4 gives 20, 12.9 gives 12 and 3.5 gives 3.
  EXPECT_EQ(XPath("/fq/stats", "concat(/stats/video/frame, ' ', /stats/video/pos, ' ', /stats/audio/pos, ' ', "
                               "/stats/audio/speed)"),
            "490 20 12 3\n");
  EXPECT_EQ(Get("/fq/get?query=progress").body, "37");
  Reply styled = Get("/fq/stats?xsl=stats.xsl");
  EXPECT_NE(styled.body.find("href=\"stats.xsl\""), std::string::npos);
}

TEST_F(StatHandlersTest, ReportListsEveryTaskWithItsAnalysisTagsAndBenchmark) {
  // The & in the path and the & and < in the title would break the document if they were written
  // unescaped. XPath returns the decoded text, so the expected strings show them plain.
  TaskItem* a = Queue("/m/a & b.mkv");
  a->SetFlag(kTaskAnalysed);
  a->SetFlag(kTaskHasTags);
  a->sizeKB = 2048;
  // 125000 ms appear as 2:05 in the item and unchanged in the benchmark, where 125 s of media in 5
  // s of elapsed time make the speed 25.00.
  a->durationMs = 125000;
  a->title = StrDup("Tom & Jerry <live>");
  a->year = 1999;
  VideoStreamInfo* v = AppendVideoStream(a);
  v->width = 640;
  v->height = 360;
  // 30000 / 1001 is shown as 29.97, and the bit rates are shown in thousands, 900000 as 900.
  v->fpsNum = 30000;
  v->fpsDen = 1001;
  v->bitrate = 900000;
  AudioStreamInfo* s = AppendAudioStream(a);
  s->sampleRate = 48000;
  s->bitrate = 128000;
  a->elapsedMs = 5000;
  a->encodedFrames = 3750;
  TaskItem* b = Queue("/m/c.wav");
  b->state = kTaskDone;
  std::string all = "/fq/report.xml?xslt=";
  EXPECT_EQ(XPath(all, "concat(count(//item), ' ', //item[1]/path, ' ', //item[1]/duration, ' ', //item[2]/done)"),
            "2 /m/a & b.mkv 2:05 1\n");
  EXPECT_EQ(XPath(all, "concat(//video/fps, ' ', //video/bitrate, ' ', //audio/bitrate, ' ', //tags/title, ' ', "
                       "//tags/year)"),
            "29.97 900 128 Tom & Jerry <live> 1999\n");
  EXPECT_EQ(XPath(all, "concat(//benchmark/elapsed, ' ', //benchmark/frames, ' ', //benchmark/duration, ' ', "
                       "//benchmark/speed)"),
            "5 3750 125000 25.00\n");
  // The index variable counts from zero, so 1 selects the second task, while XPath positions such
  // as item[1] count from one.
  EXPECT_EQ(XPath("/fq/report.xml?index=1", "concat(count(//item), ' ', //item/path)"), "1 /m/c.wav\n");
  EXPECT_NE(Get("/fq/report.xml").body.find("href=\"report.xsl\""), std::string::npos)
      << "the default stylesheet without variables";
}

TEST_F(StatHandlersTest, StreamingModeGivesEachItemItsMediaServerAddress) {
  TaskItem* v = Queue("/m/film.mkv");
  // The video stream decides the folder in the address: film.mkv has one and lands in VideoItems,
  // song.flac has none and lands in AudioItems. The number is the place in the queue counted from
  // one, and the extension is that of the source.
  AppendVideoStream(v);
  Queue("/m/song.flac");
  SetPrefText("overall.streaming.ip", "192.0.2.7");
  SetPrefText("overall.streaming.port", "8100");
  SetPrefText("overall.streaming.transcoding", "0");
  g_coreContext.taskMode = 5;
  EXPECT_EQ(XPath("/fq/report.xml?xslt=", "concat(//item[1]/url, ' ', //item[2]/url)"),
            "http://192.0.2.7:8100/MediaServer/VideoItems/1.mkv http://192.0.2.7:8100/MediaServer/AudioItems/2.flac\n");
  SetPrefText("overall.streaming.ip", "");
  EXPECT_EQ(XPath("/fq/report.xml?xslt=", "count(//url)"), "0\n");
}

TEST_F(StatHandlersTest, MediaInformationOfARealFileIsAWellFormedDocument) {
  std::string file = dir.file("two audio.mkv");
  std::string out;
  // Two sine inputs give two audio streams, so the document has to tell repeated sections apart;
  // the XPath below picks the second one by its id attribute. The & in the title checks the
  // escaping on a real file.
  ASSERT_EQ(RunShell("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                     "-f lavfi -i sine=frequency=500:duration=1 -map 0 -map 1 -map 2 -c:v mpeg4 -c:a mp2 "
                     "-metadata title=\"Rock & Roll\" -y " + ShellQuote(file),
                     &out),
            0)
      << out;
  ASSERT_EQ(RunShell("mediainfo " + ShellQuote(file), &out), 0);
  std::string xml = dir.write("mediainfo.xml", MediaInfoTextToXml(out, "mi.xsl"));
  std::string check;
  ASSERT_EQ(RunShell("xmllint --noout " + ShellQuote(xml), &check), 0) << check;
  RunShell("xmllint --xpath 'concat(count(/MediaInfo/Audio), \" \", /MediaInfo/Audio[@id=\"2\"]/Format, \" \", "
           "/MediaInfo/Video/Width, \" \", /MediaInfo/General/Movie_name)' " + ShellQuote(xml),
           &check);
  EXPECT_EQ(check, "2 MPEG Audio 64 pixels Rock & Roll\n");

  // Parentheses vanish, while a space, slash, asterisk, apostrophe or & becomes one underscore
  // each, so " & " turns into three. An XML name cannot begin with a digit, hence the underscore
  // before 3D, and it cannot be empty either.
  struct Row {
    const char* text;
    const char* name;
  } names[] = {
      {"Bit rate mode", "Bit_rate_mode"},  {"Channel(s)", "Channels"},         {"Format/Info", "Format_Info"},
      {"Writing library*", "Writing_library_"}, {"3D format", "_3D_format"}, {"Director's cut & more", "Director_s_cut___more"},
      {"", "_"},
  };
  for (const Row& r : names) EXPECT_EQ(MediaInfoElementName(r.text), r.name) << r.text;
  // A null stylesheet leaves out the xml-stylesheet instruction. A colon without a space before it
  // separates name and value just as well.
  EXPECT_EQ(MediaInfoTextToXml("General\nFormat : MPEG-4\nName: short\n", nullptr),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MediaInfo>\n  <General>\n    <Format>MPEG-4</Format>\n"
            "    <Name>short</Name>\n  </General>\n</MediaInfo>\n");
}

TEST_F(StatHandlersTest, TheBenchmarkReadsRegularFilesOnlyAndNeverWaitsOnAPipe) {
  std::string file = dir.write("data.bin", std::string(3 << 20, 'x'));
  EXPECT_GT(MeasureReadSpeed(file.c_str(), -1), 0);
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string link = dir.file("link");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // Opening a pipe for reading normally blocks until a writer appears, and /dev/zero never runs
  // out, hence the time limit below. The link is refused although it points to the very file
  // measured above.
  const std::string refused[] = {fifo, "/dev/zero", link, dir.path(), dir.file("missing")};
  for (const std::string& f : refused) {
    SCOPED_TRACE(f);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MeasureReadSpeed(f.c_str(), -1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  EXPECT_EQ(Get("/fq/benchmark/fileread?file=" + fifo).body, "Speed: 0.000000 MB/s");
  // The speed of a real read varies, so only the start of the answer is checked: rfind with
  // position 0 matches nowhere else.
  EXPECT_EQ(Get("/fq/benchmark/fileread?file=" + file).body.rfind("Speed: ", 0), 0u);
}

TEST_F(StatHandlersTest, CodecListIsTheConfiguredProgramsOutput) {
  EXPECT_EQ(Get("/fq/wmcodecs.xml").status, "404") << "no program configured";
  // The space in the file name checks that the configured path reaches the shell or the system as
  // one word.
  std::string lister = dir.write("list codecs.sh", "#!/bin/sh\necho '<codecs><codec name=\"wmv2\"/></codecs>'\n");
  chmod(lister.c_str(), 0755);
  SetPrefText("videoenc.wm.path", lister.c_str());
  Reply r = Get("/fq/wmcodecs.xml?xsl=c.xsl");
  EXPECT_EQ(r.type, "text/xml");
  // The script prints neither the declaration nor the stylesheet instruction; the server puts both
  // in front of its output.
  EXPECT_EQ(r.body,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><?xml-stylesheet type=\"text/xsl\" href=\"c.xsl\"?>\n"
            "<codecs><codec name=\"wmv2\"/></codecs>\n");
}

}  // namespace
