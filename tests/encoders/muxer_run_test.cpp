// Every muxer joins generated streams with its real program or our
// stand-in, and failures are reported with the inputs left in place.
#include "encoders/muxers.h"

#include "core/codecdefs.h"
#include "core/prefs.h"
#include "media.h"
#include "platform/files.h"
#include "support/testsupport.h"
#include "core/taskvars.h"
#include "jobfixture.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests call this before they construct a Job, because the Job constructor replaces the tempdir
// and destdir set here. Called afterwards, it would send temporary files back to /tmp/. Overrides
// for a single case are set after it with SetPrefString or SetPrefInt.
void RunPrefs() {
  SetAppPathForTesting(FQ_PROG_DIR);
  TestPrefs()
      .Enum("overall.container.muxer", MuxerNames(), 0)
      .Int("overall.container.format", 3)
      .Int("overall.container.trackOrder", 0)
      .Str("overall.task.tempdir", "/tmp/")
      .Str("overall.task.destdir", "")
      .Str("overall.video.fourcc", "")
      .Str("muxer.mp4box.path", "codecs\\MP4Box.exe")
      .Bool("muxer.mp4box.fps", true)
      .Str("muxer.matroska.path", "mkvmerge")
      .Str("muxer.tsmuxer.path", "codecs\\tsMuxeR.exe")
      .Int("muxer.tsmuxer.vbvbuf", 500)
      .Str("videoenc.mencoder.path", "mencoder")
      .Str("muxer.ffmpeg.path", "codecs\\ffmpeg.exe")
      .Str("muxer.pmp.path", "codecs\\pmp_muxer.exe")
      .Str("muxer.mp4creator.path", "codecs\\mp4creator.exe")
      .Bool("muxer.mp4creator.hint", false)
      .Str("muxer.vcd.path", "vcdimager")
      .Load();
}

// The constructor writes global preferences, so the Job built last decides the temp and
// destination folders for the whole process. The slash is appended because the value serves as a
// bare prefix: in VcdImage, DestDir followed by "o.cue" must give a path inside the folder.
struct Job : TestJob {
  Job(const std::string& video, const std::string& audio, const std::string& temp) : TestJob(video, audio) {
    SetPrefString("overall.task.tempdir", (temp + "/").c_str());
    SetPrefString("overall.task.destdir", (temp + "/").c_str());
    // These are defaults that BuildCommandLine gets through ctx. A test that needs another
    // container or audio format must assign it after construction and before the command line is
    // built.
    ctx.containerIndex = 0;
    ctx.audioFormatName = "MP3";
  }
};

// Takes a fresh muxer through both stages, building and running. False can come from either stage,
// so tests that must tell them apart call the two methods themselves. An absent tool is recorded
// as a test failure but does not stop the attempt.
bool Mux(int index, Job& job, const std::string& dest) {
  std::unique_ptr<CMuxer> m(CreateMuxer(index));
  EXPECT_TRUE(m->IsToolPresent()) << m->GetName();
  MuxCommand cmd;
  if (!m->BuildCommandLine(&job.ctx, dest.c_str(), &cmd)) return false;
  return m->Run(&job.task, dest.c_str(), cmd);
}

// The checks are non-fatal, so one bad file reports its missing streams and its wrong length
// together. With the default duration, lengths from 1.7 to 2.3 seconds pass, which leaves room for
// streams that do not end on the same instant.
void ExpectBoth(const std::string& file, const char* video, const char* audio, double duration = 2.0) {
  ProbeResult r = Probe(file);
  EXPECT_TRUE(HasStream(r, std::string("video:") + video)) << file;
  EXPECT_TRUE(HasStream(r, std::string("audio:") + audio)) << file;
  EXPECT_NEAR(duration, r.duration, 0.3) << file;
}

}  // namespace

TEST(MuxerRun, Mp4boxAndMp4creator) {
  RunPrefs();
  TempDir d;
  Job job(MakeMedia(d.path(), "v.264"), MakeMedia(d.path(), "a.aac"), d.path());
  ASSERT_TRUE(Mux(0, job, d.file("box.mp4")));
  ExpectBoth(d.file("box.mp4"), "h264", "aac");
  ASSERT_TRUE(Mux(6, job, d.file("creator.mp4")));
  ExpectBoth(d.file("creator.mp4"), "h264", "aac");
  // Hinting afterwards, one run per stream.
  SetPrefInt("muxer.mp4creator.hint", 1);
  // The hint preference was off during the mux above and is turned on before this object exists.
  // PostProcess works on creator.mp4 in place, so the probe after it checks that both streams
  // survived.
  std::unique_ptr<CMuxer> c(CreateMuxer(kMuxerMp4Creator));
  EXPECT_TRUE(c->PostProcess(d.file("creator.mp4").c_str(), job.ctx.muxList));
  ExpectBoth(d.file("creator.mp4"), "h264", "aac");
  // Track extraction.
  std::unique_ptr<CMuxer> b(CreateMuxer(kMuxerMp4box));
  // Tracks count from 1 here and the job lists video before audio, so 2 is the AAC track. The
  // result is an exit-style code, 0 for success, unlike the bool that Run returns.
  EXPECT_EQ(0, b->ExtractTrack(d.file("box.mp4").c_str(), d.file("x.aac").c_str(), 2));
  EXPECT_TRUE(HasStream(Probe(d.file("x.aac")), "audio:aac"));
  EXPECT_NE(0, c->ExtractTrack(d.file("none.mp4").c_str(), d.file("y.aac").c_str(), 1));
}

TEST(MuxerRun, MatroskaReadByMkvmerge) {
  RunPrefs();
  TempDir d;
  Job job(MakeMedia(d.path(), "v.264"), MakeMedia(d.path(), "a.mp3"), d.path());
  std::string dest = d.file("o.mkv");
  ASSERT_TRUE(Mux(1, job, dest));
  std::string json;
  // mkvmerge -J prints its identification of the file as JSON, so the file is judged by Matroska's
  // own tool as well as by the probe in ExpectBoth.
  ASSERT_EQ(0, RunShell("mkvmerge -J " + ShellQuote(dest), &json));
  EXPECT_NE(std::string::npos, json.find("\"type\": \"video\""));
  EXPECT_NE(std::string::npos, json.find("\"type\": \"audio\""));
  EXPECT_NE(std::string::npos, json.find("\"display_dimensions\": \"160x120\""));
  ExpectBoth(dest, "h264", "mp3");
  // HE-AAC audio carries the SBR flag for the file's own track.
  Job he(MakeMedia(d.path(), "v.264"), MakeMedia(d.path(), "a.aac"), d.path());
  // Replaces the "MP3" that the constructor put there; it has to happen before Mux, which builds
  // the command line from ctx.
  he.ctx.audioFormatName = "HE-AAC";
  ASSERT_TRUE(Mux(1, he, d.file("he.mkv")));
  EXPECT_TRUE(HasStream(Probe(d.file("he.mkv")), "audio:aac"));
}

TEST(MuxerRun, MatroskaWarningsAreNoFailure) {
  RunPrefs();
  TempDir d;
  // An MP3 stream with a run of junk in the middle: mkvmerge skips it,
  // warns and ends with code 1, the file being complete.
  std::string good = MakeMedia(d.path(), "a.mp3"), junk = d.file("junk.mp3");
  // The first 4000 bytes are followed by 5000 letters x, then by the rest of the file. tail counts
  // from 1, so +4001 resumes exactly where head stopped and no byte of the original is lost or
  // doubled.
  ASSERT_EQ(0, RunShell("(head -c 4000 " + ShellQuote(good) + "; head -c 5000 /dev/zero | tr '\\0' x; tail -c +4001 " +
                        ShellQuote(good) + ") > " + ShellQuote(junk)));
  // Proves that the installed mkvmerge really answers this input with code 1. Without this check
  // the test could pass on a plain success and never exercise the warning case.
  ASSERT_EQ(1, RunShell("mkvmerge -q -o " + ShellQuote(d.file("probe.mkv")) + " " + ShellQuote(junk)));
  Job job(MakeMedia(d.path(), "v.264"), junk, d.path());
  std::string dest = d.file("o.mkv");
  ASSERT_TRUE(Mux(1, job, dest));
  ExpectBoth(dest, "h264", "mp3");
}

TEST(MuxerRun, MatroskaWithRelativeNames) {
  RunPrefs();
  TempDir d;
  MakeMedia(d.path(), "v.264");
  MakeMedia(d.path(), "a.mp3");
  // mkvmerge runs in the program's codecs folder; names relative to our
  // own folder still reach it.
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  // The working folder belongs to the whole process. The mux result is therefore only stored, and
  // the old folder is restored before it is asserted: a fatal assertion in between would return
  // early and leave later tests running in the temporary folder.
  ASSERT_EQ(0, chdir(d.path().c_str()));
  Job job("v.264", "a.mp3", d.path());
  bool ok = Mux(1, job, "o.mkv");
  ASSERT_EQ(0, chdir(here));
  ASSERT_TRUE(ok);
  ExpectBoth(d.file("o.mkv"), "h264", "mp3");
}

TEST(MuxerRun, TransportStreamMeta) {
  RunPrefs();
  TempDir d;
  Job job(MakeMedia(d.path(), "v.264"), MakeMedia(d.path(), "a.ac3"), d.path());
  job.ctx.containerIndex = 8;
  std::string dest = d.file("o.m2ts");
  // The two stages are called directly instead of through Mux, since the test needs the meta
  // file's name from the command after the run.
  std::unique_ptr<CMuxer> m(CreateMuxer(kMuxerTS));
  MuxCommand cmd;
  ASSERT_TRUE(m->BuildCommandLine(&job.ctx, dest.c_str(), &cmd));
  const std::string meta = cmd.metaFile;
  EXPECT_EQ(GetTaskVariable(&job.task, &job.ctx, "TempFile") + "muxer.tsmuxer.meta", meta);
  ASSERT_TRUE(m->Run(&job.task, dest.c_str(), cmd));
  EXPECT_FALSE(FileExist(meta));  // removed after the run
  ExpectBoth(dest, "h264", "ac3");
  // A meta file that cannot be written fails the run.
  SetPrefString("overall.task.tempdir", d.file("none/").c_str());
  // Building still succeeds, because it does not write the meta file. Run does that, and it fails
  // since the folder "none" was never created.
  ASSERT_TRUE(m->BuildCommandLine(&job.ctx, dest.c_str(), &cmd));
  EXPECT_FALSE(m->Run(&job.task, dest.c_str(), cmd));
}

// The meta file's writer and the muxer's reader keep to one quoting rule:
// names holding quotes, backslashes and commas reach the muxer intact.
TEST(MuxerRun, TransportStreamMetaNamesWithQuotes) {
  RunPrefs();
  TempDir d;
  ASSERT_EQ(0, mkdir(d.file("a \"b\", c\\").c_str(), 0755));
  const std::string v = d.file("a \"b\", c\\/v \"1\".264"), a = d.file("a \"b\", c\\/x,\"y\\\".ac3");
  ASSERT_EQ(0, RunShell("cp " + ShellQuote(MakeMedia(d.path(), "v.264")) + " " + ShellQuote(v) + " && cp " +
                        ShellQuote(MakeMedia(d.path(), "a.ac3")) + " " + ShellQuote(a)));
  Job job(v, a, d.path());
  const std::string dest = d.file("o \"1\".ts");
  std::unique_ptr<CMuxer> m(CreateMuxer(kMuxerTS));
  MuxCommand cmd;
  ASSERT_TRUE(m->BuildCommandLine(&job.ctx, dest.c_str(), &cmd));
  ASSERT_TRUE(m->Run(&job.task, dest.c_str(), cmd)) << cmd.metaText;
  ExpectBoth(dest, "h264", "ac3");
}

TEST(MuxerRun, MencoderAndFFmpegCopy) {
  RunPrefs();
  TempDir d;
  std::string avi = d.file("v.avi");
  ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v mpeg4 "
                        "-vtag XVID " + ShellQuote(avi)));
  Job job(avi, MakeMedia(d.path(), "a.mp3"), d.path());
  job.ctx.videoFormatIndex = 0;
  job.ctx.containerIndex = 2;
  ASSERT_TRUE(Mux(3, job, d.file("mencoder.avi")));
  ExpectBoth(d.file("mencoder.avi"), "mpeg4", "mp3");
  // FFmpeg gets a raw MPEG-4 stream where MEncoder was given an AVI, so the two muxers are tested
  // on different kinds of video input.
  Job raw(MakeMedia(d.path(), "v.m4v"), MakeMedia(d.path(), "a.mp3"), d.path());
  raw.ctx.videoFormatIndex = 0;
  raw.ctx.containerIndex = 2;
  ASSERT_TRUE(Mux(4, raw, d.file("ffmpeg.avi")));
  ExpectBoth(d.file("ffmpeg.avi"), "mpeg4", "mp3");
  // Two audio tracks.
  raw.Add(MakeMedia(d.path(), "a.mp2"), 1);
  ASSERT_TRUE(Mux(4, raw, d.file("two.avi")));
  ProbeResult r = Probe(d.file("two.avi"));
  EXPECT_TRUE(HasStream(r, "audio:mp2"));
  // One video and two audio streams. The count shows that the added MP2 track joined the MP3 one
  // instead of replacing it.
  EXPECT_EQ(3u, r.codecs.size());
}

TEST(MuxerRun, FFmpegAsfGoesThroughTheRemuxer) {
  RunPrefs();
  TempDir d;
  std::string v = d.file("v.wmv"), a = d.file("a.wma");
  ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v wmv2 " +
                        ShellQuote(v) + " -f lavfi -i sine=duration=2 -map 1 -c:a wmav2 " + ShellQuote(a)));
  Job job(v, a, d.path());
  job.ctx.videoFormatIndex = 8;
  job.ctx.containerIndex = 11;
  std::string dest = d.file("o.wmv");
  ASSERT_TRUE(Mux(4, job, dest));
  ExpectBoth(dest, "wmv2", "wmav2");
  // The first stage writes this intermediate file and the remuxer turns it into the destination.
  // Its name derives from the task's temp name, so both runs of this job use the same one; its
  // absence after the first run is what gives the later check its meaning.
  const std::string muxed = d.file(GetTaskVariable(&job.task, &job.ctx, "TempFileName") + "-muxed.wmv");
  EXPECT_FALSE(FileExist(muxed));
  // The remuxer failing keeps the intermediate and reports failure.
  std::string blocked = d.file("blocked.wmv");
  // A folder bearing the destination's name makes only the second stage fail: the intermediate can
  // still be written, but no file can be created at the destination.
  ASSERT_TRUE(MakeDir(blocked));
  EXPECT_FALSE(Mux(4, job, blocked));
  EXPECT_TRUE(FileExist(muxed));
}

TEST(MuxerRun, PmpWithAacFromAnMp4Track) {
  RunPrefs();
  TempDir d;
  Job job(MakeMedia(d.path(), "v.264"), MakeMedia(d.path(), "a.mp3"), d.path());
  ASSERT_TRUE(Mux(5, job, d.file("o.pmp")));
  ExpectBoth(d.file("o.pmp"), "h264", "mp3");
  // An .m4a is turned into its raw AAC stream first.
  Job m4a(MakeMedia(d.path(), "v.m4v"), MakeMedia(d.path(), "a.m4a"), d.path());
  ASSERT_TRUE(Mux(5, m4a, d.file("aac.pmp")));
  // Muxing changes the job itself: entry 1 of its list, the audio counted from 0, now names the
  // extracted stream, and the .m4a is deleted. Code that reuses such a job must read the path
  // again.
  EXPECT_EQ(d.file("a.aac"), m4a.Path(1));
  EXPECT_FALSE(FileExist(d.file("a.m4a")));
  ExpectBoth(d.file("aac.pmp"), "mpeg4", "aac");
  // When the extraction fails the .m4a stays and nothing is muxed.
  std::string kept = d.file("b.m4a");
  // A copy under a new name keeps this case apart from the a.aac that the successful extraction
  // left in the same folder.
  ASSERT_EQ(0, RunShell("cp " + ShellQuote(MakeMedia(d.path(), "a.m4a")) + " " + ShellQuote(kept)));
  // The extraction runs the program from the MP4Box preference, so the standard command false,
  // which just exits with an error, breaks that step while the PMP muxer itself stays available.
  SetPrefString("muxer.mp4box.path", "false");
  Job bad(MakeMedia(d.path(), "v.m4v"), kept, d.path());
  EXPECT_FALSE(Mux(5, bad, d.file("bad.pmp")));
  EXPECT_TRUE(FileExist(kept));
  EXPECT_EQ(kept, bad.Path(1));
}

TEST(MuxerRun, VcdImage) {
  RunPrefs();
  TempDir d;
  std::string mpg = d.file("v.mpg");
  ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -f lavfi -i testsrc=rate=25:duration=2 -f lavfi -i sine=duration=2 "
                        "-target pal-vcd " + ShellQuote(mpg)));
  const std::string defs =
      "<codecs><muxers><muxer name=\"VCD\"><path key=\"muxer.vcd.path\"/><arg>-t vcd2</arg>"
      "<var name=\"DestDir\" prefix=\"-c \" postfix=\"o.cue\"/><var name=\"DestDir\" prefix=\"-b \" postfix=\"o.bin\"/>"
      "<var name=\"SourceFile\"/>"
      "</muxer></muxers></codecs>";
  // The first argument true means the definitions are passed as text with their length;
  // ShippedSettingsReachEveryMuxingProgram passes false and a file name instead.
  ASSERT_EQ(0, LoadCodecDefs(true, defs.data(), defs.size()));
  Job job(mpg, "", d.path());
  // This definition reads SourceFile, not the mux list, so the MPEG file must also be set as the
  // task's source.
  job.SetSource(mpg);
  std::unique_ptr<CMuxer> m(CreateMuxer(kMuxerVCD));
  MuxCommand cmd;
  ASSERT_TRUE(m->BuildCommandLine(&job.ctx, d.file("o.bin").c_str(), &cmd));
  ASSERT_TRUE(m->Run(&job.task, d.file("o.bin").c_str(), cmd));
  EXPECT_GT(GetFileBytes(d.file("o.bin")), 100000);
  EXPECT_NE(std::string::npos, ReadFile(d.file("o.cue")).find("MODE2/2352"));
}

TEST(MuxerRun, FailingProgramGivesFailureAndKeepsTheInputs) {
  RunPrefs();
  TempDir d;
  std::string v = MakeMedia(d.path(), "v.264"), a = MakeMedia(d.path(), "a.aac");
  Job job(v, d.file("missing.aac"), d.path());
  for (int index : {0, 1, 2, 4, 6}) {
    // Each muxer gets its own output name, such as o0.out, so a file left by one cannot influence
    // the next.
    EXPECT_FALSE(Mux(index, job, d.file("o" + std::to_string(index) + ".out"))) << index;
  }
  EXPECT_TRUE(FileExist(v));
  // A program that exits with an error fails even when it wrote something.
  SetPrefString("muxer.matroska.path", "sh");
  Job ok(v, a, d.path());
  std::unique_ptr<CMuxer> m(CreateMuxer(kMuxerMatroska));
  MuxCommand cmd;
  // Exit code 2 is chosen because this muxer accepts 1 as a mere warning. The command is filled in
  // by hand, so output must be set here too, and the partial file shows that an existing output
  // does not outweigh the exit code.
  cmd.commandLine = "sh -c \"echo partial > '" + d.file("p.mkv") + "'; exit 2\"";
  cmd.output = d.file("p.mkv");
  EXPECT_FALSE(m->Run(&ok.task, d.file("p.mkv").c_str(), cmd));
  // A missing tool is seen before anything runs.
  SetPrefString("muxer.mp4box.path", "codecs\\NoSuchMuxer.exe");
  std::unique_ptr<CMuxer> none(CreateMuxer(kMuxerMp4box));
  EXPECT_FALSE(none->IsToolPresent());
  EXPECT_TRUE(FileExist(a));
}

// A muxer path the user configured that names no file is a missing tool,
// even when a program of that name is on PATH; the program's own names
// still find the system's program.
TEST(MuxerRun, ConfiguredMuxerPathThatIsMissingIsNotPresent) {
  RunPrefs();
  TempDir d;
  const struct {
    const char* path;
    bool present;
  } rows[] = {
      {"/nonexistent/fq/mkvmerge", false},
      {"/nonexistent/fq/mkvmerge.exe", false},
      {"bin/mkvmerge", false},
      {"codecs\\mkvmerge.exe", true},
      {"mkvmerge", true},
  };
  for (const auto& r : rows) {
    SetPrefString("muxer.matroska.path", r.path);
    std::unique_ptr<CMuxer> m(CreateMuxer(kMuxerMatroska));
    EXPECT_EQ(r.present, m->IsToolPresent()) << r.path;
  }
  // Run anyway, the missing program fails the mux and writes nothing.
  SetPrefString("muxer.matroska.path", "/nonexistent/fq/mkvmerge");
  Job job(MakeMedia(d.path(), "v.264"), MakeMedia(d.path(), "a.mp3"), d.path());
  std::unique_ptr<CMuxer> m(CreateMuxer(kMuxerMatroska));
  MuxCommand cmd;
  // The command line can be built without the tool; its absence only shows when Run tries to start
  // it.
  ASSERT_TRUE(m->BuildCommandLine(&job.ctx, d.file("o.mkv").c_str(), &cmd));
  EXPECT_FALSE(m->Run(&job.task, d.file("o.mkv").c_str(), cmd));
  EXPECT_FALSE(FileExist(d.file("o.mkv")));
}

TEST(MuxerRun, OneSharedObjectServesTwoWorkersAtOnce) {
  RunPrefs();
  TempDir d;
  // The muxer object is shared, so whatever belongs to one job has to live in its own MuxCommand,
  // task and context. State kept in the object between building and running would mix up the two
  // jobs.
  std::unique_ptr<CMuxer> shared(CreateMuxer(kMuxerMatroska));
  Job one(MakeMedia(d.path(), "v.264"), MakeMedia(d.path(), "a.mp3"), d.path());
  Job two(MakeMedia(d.path(), "v.264"), MakeMedia(d.path(), "a.ac3"), d.path());
  MuxCommand c1, c2;
  // Both commands are built before either runs: neither replaces the other.
  ASSERT_TRUE(shared->BuildCommandLine(&one.ctx, d.file("1.mkv").c_str(), &c1));
  ASSERT_TRUE(shared->BuildCommandLine(&two.ctx, d.file("2.mkv").c_str(), &c2));
  bool r1 = false, r2 = false;
  // Each thread writes only its own flag and the flags are read after both joins, so no lock is
  // needed. The differing audio codecs, MP3 and AC-3, would expose swapped commands.
  std::thread t1([&] { r1 = shared->Run(&one.task, d.file("1.mkv").c_str(), c1); });
  std::thread t2([&] { r2 = shared->Run(&two.task, d.file("2.mkv").c_str(), c2); });
  t1.join();
  t2.join();
  EXPECT_TRUE(r1);
  EXPECT_TRUE(r2);
  ExpectBoth(d.file("1.mkv"), "h264", "mp3");
  ExpectBoth(d.file("2.mkv"), "h264", "ac3");
}

TEST(MuxerRun, ShippedSettingsReachEveryMuxingProgram) {
  SetAppPathForTesting(FQ_PROG_DIR);
  std::string defs = std::string(FQ_SOURCE_DIR) + "/data/fqcore.xml";
  ASSERT_EQ(0, LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"));
  std::string codecs = std::string(FQ_SOURCE_DIR) + "/data/fqcodecs.xml";
  ASSERT_EQ(0, LoadCodecDefs(false, codecs.c_str(), 0));
  for (int i = 0; i < 8; ++i) {
    std::unique_ptr<CMuxer> m(CreateMuxer(i));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->IsToolPresent()) << m->GetName() << ": " << m->GetToolPath();
  }
  std::unique_ptr<CMuxer> mkv(CreateMuxer(kMuxerMatroska));
  EXPECT_NE(std::string::npos, mkv->GetVersion().find("mkvmerge")) << mkv->GetVersion();
  std::unique_ptr<CMuxer> box(CreateMuxer(kMuxerMp4box));
  EXPECT_NE(std::string::npos, box->GetVersion().find("MP4Box"));
  // The shipped VCD definition images the mux list's MPEG stream (not the
  // task's own source) into the destination, with its cue sheet beside it.
  TempDir d;
  std::string mpg = d.file("v.mpg");
  ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -f lavfi -i testsrc=rate=25:duration=1 -f lavfi -i sine=duration=1 "
                        "-target pal-vcd " + ShellQuote(mpg)));
  // The source is deliberately plain text: if the definition imaged it instead of the mux list's
  // file, no valid disc image could result. The quotes and the space in its name test the quoting
  // as well.
  std::string source = d.write("in \"movie\".avi", "not an MPEG stream");
  ASSERT_EQ(0, mkdir(d.file("disc").c_str(), 0755));
  // The destination lies in disc/, while the Job sets the destdir preference to the folder above.
  // Finding the cue sheet in disc/ proves that its place follows the destination name and not that
  // preference.
  const std::string dest = d.file("disc/my image.bin");
  Job job(mpg, "", d.path());
  job.SetSource(source);
  std::unique_ptr<CMuxer> vcd(CreateMuxer(kMuxerVCD));
  MuxCommand cmd;
  ASSERT_TRUE(vcd->BuildCommandLine(&job.ctx, dest.c_str(), &cmd));
  // Position 0 means the command must begin with this text, not merely contain it.
  EXPECT_EQ(0u, cmd.commandLine.find("codecs\\vcdimager.exe --type=vcd2")) << cmd.commandLine;
  EXPECT_TRUE(vcd->Run(&job.task, dest.c_str(), cmd)) << cmd.commandLine;
  EXPECT_GT(GetFileBytes(dest), 100000);
  const std::string cue = ReadFile(d.file("disc/my image.cue"));
  EXPECT_NE(std::string::npos, cue.find("MODE2/2352")) << cmd.commandLine;
  EXPECT_NE(std::string::npos, cue.find("my image.bin")) << cue;
  EXPECT_EQ("not an MPEG stream", ReadFile(source));
}
