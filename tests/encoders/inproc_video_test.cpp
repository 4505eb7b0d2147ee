// The in-process video encoders fed as the video encode thread feeds them:
// Xvid on Debian's Xvid core and Dirac on the program's own Dirac encoder
// library, their outputs read back by ffprobe and compared with ffmpeg.
#include "core/context.h"
#include "core/jobhelpers.h"
#include "core/prefs.h"
#include "core/taskvars.h"
#include "encoders/diracencoder.h"
#include "encoders/dll.h"
#include "encoders/muxers.h"
#include "encoders/videoencoders.h"
#include "encoders/xvidencoder.h"
#include "jobfixture.h"
#include "platform/files.h"
#include "support/testsupport.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Drives both encoders through one life cycle and judges them by the files they write. A test
// loads InprocVideoPrefs into the program's preferences, RawFrames has ffmpeg draw the input once
// per folder, and RunPass takes an encoder from SetFormat to Shutdown before FrameCount, CodecOf
// and Psnr examine the result. Tests that check single steps use XvidRun or call the encoder
// directly. Preferences have to be loaded before Open, and single ones are changed after Load so
// that the loaded set does not replace them.
const std::string kDiracLibrary = std::string(FQ_PROG_DIR) + "/codecs/libdirac_encoder.so";
constexpr int kWidth = 160, kHeight = 120, kFrames = 25;

// Returns the set unloaded, so a caller can still add entries before calling Load, as the muxer
// test does with the FFmpeg path.
TestPrefs InprocVideoPrefs(const std::string& temp) {
  TestPrefs p;
  p.Str("overall.task.tempdir", temp + "/")
      .Int("overall.video.mode", 1)
      .Int("overall.video.quality", 70)
      .Bool("overall.video.interlace", false)
      .Int("overall.generic.priority", 0)
      .Bool("overall.task.adjustThreads", false)
      .Str("videoenc.xvid.path", "libxvidcore.so.4")
      .Int("videoenc.xvid.profile", 0)
      .Bool("videoenc.xvid.asm", true)
      .Int("videoenc.xvid.threads", 0)
      .Int("videoenc.xvid.bframes", 2)
      .Int("videoenc.xvid.b_ratio", 150)
      .Int("videoenc.xvid.b_offset", 100)
      .Bool("videoenc.xvid.packed", false)
      .Bool("videoenc.xvid.closedgop", true)
      .Int("videoenc.xvid.keyint", 0)
      .Int("videoenc.xvid.vop", 5)
      .Int("videoenc.xvid.meQuality", 6)
      .Int("videoenc.xvid.vhq", 1)
      .Bool("videoenc.xvid.turbo", false)
      .Int("videoenc.xvid.keyframe_boost", 10)
      .Int("videoenc.xvid.overflow_control_strength", 5)
      .Int("videoenc.xvid.overflow_improvement", 5)
      .Int("videoenc.xvid.overflow_degradation", 5)
      .Int("videoenc.xvid.kfreduction", 20)
      .Int("videoenc.xvid.kfthreshold", 1)
      .Int("videoenc.xvid.container_overhead", 24)
      .Str("videoenc.dirac.path", kDiracLibrary)
      .Int("videoenc.dirac.preset", 0)
      .Float("videoenc.dirac.qf", 7)
      .Int("videoenc.dirac.L1_sep", 3)
      .Int("videoenc.dirac.num_L1", 7)
      .Int("videoenc.dirac.xblen", 12)
      .Int("videoenc.dirac.yblen", 12)
      .Int("videoenc.dirac.xbsep", 8)
      .Int("videoenc.dirac.ybsep", 8)
      .Int("videoenc.dirac.wlt_depth", 4);
  return p;
}

const char* PixelFormatOf(int kind) {
  switch (kind) {
    case kColorYUY2: return "yuyv422";
    case kColorBGR24: return "bgr24";
    default: return "yuv420p";
  }
}

// The test picture as raw frames of a colour kind, made once per folder.
std::string RawFrames(const std::string& dir, int kind) {
  std::string path = dir + "/frames" + std::to_string(kind) + ".raw";
  // The kind is part of the name, so one folder holds the layouts side by side and later calls
  // need no second ffmpeg run.
  if (FileExist(path)) return path;
  if (kind == kColorYV12) {
    // I420 with the two chroma planes swapped.
    std::string frames = ReadFile(RawFrames(dir, kColorI420));
    // For 160x120 this gives luma = 19200 and chroma = 4800, so a frame is 28800 bytes: the planes
    // to swap start at 19200 and 24000. The loop stops before an incomplete frame.
    const size_t luma = static_cast<size_t>(kWidth) * kHeight, chroma = luma / 4;
    for (size_t at = 0; at + luma + 2 * chroma <= frames.size(); at += luma + 2 * chroma)
      std::swap_ranges(frames.begin() + static_cast<long>(at + luma),
                       frames.begin() + static_cast<long>(at + luma + chroma),
                       frames.begin() + static_cast<long>(at + luma + chroma));
    return WriteFileAtomic(path, frames) ? path : "";
  }
  std::string out;
  int r = RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(kWidth) + "x" +
                       std::to_string(kHeight) + ":rate=25 -frames:v " + std::to_string(kFrames) +
                       " -vf format=" + PixelFormatOf(kind) + " -f rawvideo " + ShellQuote(path),
                   &out);
  return r == 0 ? path : "";
}

VideoFormatInfo Format(int kind) {
  VideoFormatInfo v;
  v.colorKind = kind;
  v.width = kWidth;
  v.height = kHeight;
  v.fpsNum = 25;
  v.fpsDen = 1;
  v.aspectNum = 1;
  v.aspectDen = 1;
  return v;
}

// Lets ffprobe decode the stream and count, since a bare stream carries no total to read. A failed
// probe gives -1, which no expected count equals.
int FrameCount(const std::string& file) {
  std::string out;
  if (RunShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 " +
                   ShellQuote(file) + " 2>/dev/null",
               &out) != 0)
    return -1;
  return std::atoi(out.c_str());
}

std::string CodecOf(const std::string& file) {
  std::string out;
  RunShell("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 " + ShellQuote(file) +
               " 2>/dev/null",
           &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Average PSNR of an encoded stream against the I420 frames.
double Psnr(const std::string& encoded, const std::string& i420) {
  // The psnr filter prints its summary in ffmpeg's log, hence -v info and 2>&1. Both inputs get
  // timestamps from their frame numbers, so frame n meets frame n whatever times the encoded
  // stream carries.
  std::string out;
  RunShell("ffmpeg -nostdin -v info -i " + ShellQuote(encoded) + " -f rawvideo -pix_fmt yuv420p -s " +
               std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r 25 -i " + ShellQuote(i420) +
               " -lavfi \"[0:v]setpts=N/25/TB[a];[1:v]setpts=N/25/TB[b];[a][b]psnr\" -f null - 2>&1",
           &out);
  // The 8 is the length of the searched label. A missing summary gives 0 and fails the callers'
  // limit of 30; identical pictures print inf, which atof reads as infinity.
  size_t at = out.find("average:");
  return at == std::string::npos ? 0 : std::atof(out.c_str() + at + 8);
}

// Runs one pass of an encoder over the raw frames as the job does; true
// when every step succeeded.
bool RunPass(CVideoEncoder* e, TestJob& job, const VideoFormatInfo& v, const std::string& frames,
             const std::string& dest, int pass) {
  e->pass = pass;
  e->videoPipe = true;
  e->noAudio = true;
  if (!e->SetFormat(&v, nullptr) || !e->Open(&job.ctx) || !e->Prepare(&job.task)) return false;
  // An encoder inside the process starts no program, so its command line is just the destination
  // variable, unreplaced. The real path goes to Start.
  std::string line = e->GetCommandLine();
  if (line != "$(DestFile)") return false;
  if (!e->Start(dest.c_str())) return false;
  std::string data = ReadFile(frames);
  const int size = GetFrameSize(v.width, v.height, v.colorKind);
  // A refused frame is remembered rather than returned at once, so that Close and Shutdown still
  // run.
  bool ok = true;
  // Feeds whole frames and drops a partial one at the end. Empty input writes nothing and still
  // returns true; the callers' frame counts notice that.
  for (size_t off = 0; off + static_cast<size_t>(size) <= data.size(); off += static_cast<size_t>(size))
    if (e->WriteVideo(data.data() + off, size) != size) ok = false;
  // Input 0 is the video, and closing it makes the encoder write out the frames it held back;
  // input 1 is the audio. Both are closed before Shutdown, after which the file is read.
  e->Close(0);
  e->Close(1);
  e->Shutdown();
  return ok;
}

// An Xvid encoder on the test frames, opened and started as the job does.
struct XvidRun {
  TempDir d;
  TestJob job;
  CXvid e;
  VideoFormatInfo v = Format(kColorI420);
  std::string frames;
  const int size = GetFrameSize(kWidth, kHeight, kColorI420);

  // Loads the preferences ahead of Begin, so a test can still change one in between, as the
  // priority test does.
  XvidRun() {
    InprocVideoPrefs(d.path()).Load();
    frames = ReadFile(RawFrames(d.path(), kColorI420));
  }
  // Shorter than RunPass: Prepare is not called, and the pass number and pipe flags keep their
  // initial values.
  bool Begin(const std::string& dest) {
    return e.SetFormat(&v, nullptr) && e.Open(&job.ctx) && e.Start(dest.c_str());
  }
  // Points into frames, which must not change meanwhile. The index is unchecked and must stay
  // below kFrames; frame 4 starts at 4 * 28800 = 115200.
  const char* Frame(int i) const { return frames.data() + static_cast<size_t>(i) * size; }
};

}  // namespace

TEST(XvidEncoder, FramesOfEveryColourKindEncodeAlike) {
  TempDir d;
  InprocVideoPrefs(d.path()).Load();
  const std::string i420 = RawFrames(d.path(), kColorI420);
  ASSERT_FALSE(i420.empty());
  // The outputs are all compared with the same I420 frames, so a kind read with its planes or
  // bytes in the wrong order also loses PSNR.
  for (int kind : {kColorI420, kColorYV12, kColorYUY2, kColorBGR24}) {
    SCOPED_TRACE("colour kind " + std::to_string(kind));
    TestJob job;
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncXvid));
    ASSERT_TRUE(dynamic_cast<CXvid*>(e.get()));
    VideoFormatInfo v = Format(kind);
    std::string dest = d.file("out" + std::to_string(kind) + ".m4v");
    ASSERT_TRUE(RunPass(e.get(), job, v, RawFrames(d.path(), kind), dest, 1));
    EXPECT_EQ("mpeg4", CodecOf(dest));
    EXPECT_EQ(kFrames, FrameCount(dest)) << "the frames the core held back come out at the end";
    // A wrong row size garbles the picture at once.
    EXPECT_GT(Psnr(dest, i420), 30.0);
  }
}

TEST(XvidEncoder, TwoPassesWriteTheStreamInTheSecondOnly) {
  TempDir d;
  InprocVideoPrefs(d.path()).Load();
  // Replaces the mode 1 just loaded; 3 means two passes.
  SetPrefInt("overall.video.mode", 3);
  TestJob job;
  job.ctx.videoBitrate = 300;
  const std::string frames = RawFrames(d.path(), kColorI420);
  const std::string dest = d.file("out.m4v");
  std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncXvid));
  ASSERT_EQ(2, e->GetPassCount());
  // One encoder object runs both passes. The first leaves its statistics in the log and no output
  // file, and the log stays in place until the second is done.
  ASSERT_TRUE(RunPass(e.get(), job, Format(kColorI420), frames, dest, 1));
  EXPECT_FALSE(FileExist(dest));
  const std::string log = GetTaskVariable(&job.task, &job.ctx, "PassLogFile");
  EXPECT_GT(GetFileBytes(log), 0) << log;
  ASSERT_TRUE(RunPass(e.get(), job, Format(kColorI420), frames, dest, 2));
  EXPECT_EQ(kFrames, FrameCount(dest));
  RemoveFile(log);
}

TEST(XvidEncoder, CreateRecordFollowsTheProfileRules) {
  // The closed GOP preference is on, so 0x2 is in every row. For profile 12, two B-frames asked
  // for become 1, and the flags are 0x1 + 0x2 + 0x20 = 0x23 although the packed preference is off.
  // Interlacing removes the B-frames and the packed bit with them, leaving 0x22.
  const struct {
    int profile;
    bool interlace;
    int bframes;
    int wantB;
    int wantGlobal;  // packed 0x1, closed GOP 0x2, DivX user data 0x20
  } rows[] = {
      {0, false, 2, 2, 0x2},  {1, false, 2, 0, 0x2},  {11, false, 2, 0, 0x22},
      {12, false, 2, 1, 0x23}, {12, true, 2, 0, 0x22}, {16, false, 4, 2, 0x23},
      {40, false, 4, 2, 0x23},  // past the table: the last row
  };
  TempDir d;
  for (const auto& r : rows) {
    SCOPED_TRACE("profile " + std::to_string(r.profile));
    InprocVideoPrefs(d.path()).Load();
    SetPrefInt("videoenc.xvid.profile", r.profile);
    SetPrefInt("overall.video.interlace", r.interlace);
    SetPrefInt("videoenc.xvid.bframes", r.bframes);
    TestJob job;
    CXvid e;
    VideoFormatInfo v = Format(kColorI420);
    ASSERT_TRUE(e.SetFormat(&v, nullptr));
    ASSERT_TRUE(e.Open(&job.ctx)) << "a created encoder is a success";
    EXPECT_EQ(r.wantB, e.create.max_bframes);
    EXPECT_EQ(r.wantGlobal, e.create.global);
    EXPECT_EQ(CXvid::ProfileOf(r.profile).id, e.create.profile);
    // The keyint preference is 0 here, so the limit comes from the frame rate: 10 * 25 / 1 = 250.
    EXPECT_EQ(250, e.create.max_key_interval) << "ten seconds of frames at 25 fps";
    e.Shutdown();
  }
}

TEST(XvidEncoder, QuantiserFractions) {
  // The quantiser is increment / base and falls evenly from 31 at quality 0 to 1 at quality 100,
  // about 31 - 0.3 * quality. Quality 65 gives 23 / 2 = 11.5 and quality 1 gives 92 / 3, about
  // 30.7. Values outside 0 to 100 are clamped, so -5 gives 31.
  const struct {
    int quality;
    int increment;
    int base;
  } rows[] = {{70, 10, 1}, {65, 23, 2}, {100, 1, 1}, {0, 31, 1}, {1, 92, 3}, {-5, 31, 1}, {150, 1, 1}};
  for (const auto& r : rows) {
    int inc = 0, base = 0;
    CXvid::QuantiserFraction(r.quality, &inc, &base);
    EXPECT_EQ(r.increment, inc) << r.quality;
    EXPECT_EQ(r.base, base) << r.quality;
  }
}

// Integer preferences supply such indexes and can hold anything. The last valid ones are 5, 6 and
// 16; negative values go to 0.
TEST(XvidEncoder, TableIndexesAreClamped) {
  EXPECT_EQ(CXvid::kVopFlags[5], CXvid::VopFlagsOf(9));
  EXPECT_EQ(CXvid::kVopFlags[0], CXvid::VopFlagsOf(-1));
  EXPECT_EQ(CXvid::kMotionFlags[6], CXvid::MotionFlagsOf(7));
  EXPECT_EQ(CXvid::kProfiles[16].id, CXvid::ProfileOf(17).id);
  EXPECT_EQ(CXvid::kProfiles[0].id, CXvid::ProfileOf(-3).id);
}

TEST(XvidEncoder, ShortFramesFlushAndClose) {
  XvidRun run;
  CXvid& e = run.e;
  const std::string dest = run.d.file("out.m4v");
  ASSERT_TRUE(run.Begin(dest));
  // One byte short of 28800 is refused as a whole, and the encoder must stay usable: the five full
  // frames that follow are accepted and counted.
  EXPECT_EQ(-1, e.WriteVideo(run.Frame(0), run.size - 1)) << "a short frame is never read past its end";
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run.size, e.WriteVideo(run.Frame(i), run.size));
  e.Close(1);
  EXPECT_FALSE(e.flushed) << "closing the audio input does nothing";
  e.Close(0);
  // Taken after the first close, because that flush still adds to the counter. From here it must
  // stay put and equal the file's size after Shutdown.
  const int64_t bytes = e.bytes;
  e.Close(0);
  EXPECT_EQ(bytes, e.bytes.load()) << "a second close flushes nothing";
  e.Shutdown();
  EXPECT_EQ(5, FrameCount(dest));
  EXPECT_EQ(bytes, GetFileBytes(dest));
}

TEST(XvidEncoder, AnOutputThatCannotBeWrittenFailsTheWrite) {
  XvidRun run;
  // This device opens normally but fails each write for lack of space, so Begin succeeds and the
  // error shows later, in WriteVideo.
  ASSERT_TRUE(run.Begin("/dev/full"));
  // Counts refusals instead of expecting one at a given frame, since the encoder may hold early
  // frames back and have nothing to write yet.
  int failed = 0;
  for (int i = 0; i < 5; ++i) failed += run.e.WriteVideo(run.Frame(i), run.size) == -1;
  EXPECT_GT(failed, 0);
  run.e.Close(0);
  run.e.Shutdown();
}

TEST(XvidEncoder, PriorityChangesOnlyTheEncodingThread) {
  XvidRun run;
  SetPrefInt("overall.generic.priority", 1);  // idle
  // On Linux nice values belong to threads: the thread id reads the calling thread, the process id
  // the main thread.
  const int mine = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  const int program = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  ASSERT_TRUE(run.Begin(run.d.file("out.m4v")));
  run.e.SetPriority(0);
  int encoding = -100;
  // Stands in for the video encode thread. SetPriority was called from the test's thread, but the
  // change has to appear in the thread that calls WriteVideo, so it is read after a frame. A
  // thread of its own also matters because lowering a nice value again normally needs privileges.
  std::thread encoder([&] {
    run.e.WriteVideo(run.Frame(0), run.size);
    encoding = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    run.e.Close(0);
  });
  encoder.join();
  EXPECT_EQ(19, encoding);
  EXPECT_EQ(mine, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
  EXPECT_EQ(program, ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid())));
  run.e.Shutdown();
}

TEST(XvidEncoder, PollReportsSizeAndBitrate) {
  TempDir d;
  InprocVideoPrefs(d.path()).Load();
  CXvid e;
  VideoFormatInfo v = Format(kColorI420);
  ASSERT_TRUE(e.SetFormat(&v, nullptr));
  // Set directly, so no library has to be opened. 64000 / 1024 = 62.5 is cut to 62 KB. 25 frames
  // at 25 fps are one second, and 64000 * 8 / 1024 = 500, so a kilobit counts 1024 bits here.
  e.bytes = 64000;
  EncoderProgress p;
  p.frames = 25;
  EXPECT_TRUE(e.PollConsole(&p));
  EXPECT_EQ(62, p.sizeKB);
  EXPECT_EQ(500, p.bitrate);  // 64000 bytes in one second
  EXPECT_EQ(1, e.Suspend(0));
  EXPECT_TRUE(e.paused);
  e.Suspend(1);
  EXPECT_FALSE(e.paused);
}

TEST(XvidEncoder, RawFileBlocksAreNoFrames) {
  TempDir d;
  InprocVideoPrefs(d.path()).Load();
  CXvid e;
  // SetFormat accepts the raw block kind; it is Open that has to refuse it.
  VideoFormatInfo raw = Format(kColorRawBlocks);
  ASSERT_TRUE(e.SetFormat(&raw, nullptr));
  EXPECT_FALSE(e.Open(nullptr));
}

TEST(DiracEncoder, FramesEncodeToADiracStream) {
  TempDir d;
  InprocVideoPrefs(d.path()).Load();
  const std::string dest = d.file("out.drc");
  // An older, longer file of the name leaves nothing behind.
  d.write("out.drc", std::string(4 << 20, 'x'));
  TestJob job;
  std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncDirac));
  ASSERT_TRUE(dynamic_cast<CDirac*>(e.get()));
  // The encoder writes a bare stream, so container 0 is accepted and Matroska refused; wrapping
  // the stream is the muxer's work.
  EXPECT_TRUE(e->SetContainer(0, nullptr));
  EXPECT_FALSE(e->SetContainer(kContainerMatroska, nullptr));
  const VideoFormatInfo v = Format(kColorI420);
  ASSERT_TRUE(RunPass(e.get(), job, v, RawFrames(d.path(), kColorI420), dest, 1));
  EXPECT_EQ("dirac", CodecOf(dest));
  EXPECT_EQ(kFrames, FrameCount(dest));
  // The raw input is only 720000 bytes, so a file of 4 MiB or more would mean the old contents
  // were not cut off.
  EXPECT_LT(GetFileBytes(dest), 4 << 20);
  EXPECT_EQ("BBCD", ReadFile(dest).substr(0, 4));
  EXPECT_GT(Psnr(dest, RawFrames(d.path(), kColorI420)), 30.0);
}

// The bare stream the Dirac encoder writes for a muxer goes into every
// container FFmpeg's muxer can give it, every frame in its time.
TEST(DiracEncoder, TheFFmpegMuxerPutsTheStreamIntoItsContainers) {
  TempDir d;
  InprocVideoPrefs(d.path()).Str("muxer.ffmpeg.path", "codecs\\ffmpeg.exe").Str("overall.video.fourcc", "").Load();
  SetAppPathForTesting(FQ_PROG_DIR);
  const std::string stream = d.file("out.drc");
  TestJob encoding;
  std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncDirac));
  std::unique_ptr<CMuxer> muxer(CreateMuxer(kMuxerFFmpeg));
  // The muxer names the container it wants from the encoder, and the encoder must accept it before
  // the pass runs.
  ASSERT_TRUE(e->SetContainer(muxer->GetEncoderContainer(&encoding.ctx), &encoding.ctx));
  ASSERT_TRUE(muxer->HasListEntry("Dirac Video"));
  ASSERT_TRUE(RunPass(e.get(), encoding, Format(kColorI420), RawFrames(d.path(), kColorI420), stream, 1));
  const struct {
    int container;
    const char* name;
    const char* ext;
  } rows[] = {{kContainerMatroska, "Matroska", "mkv"}, {kContainerMP4, "MP4", "mp4"}, {kContainerMOV, "MOV", "mov"},
              {kContainerAVI, "AVI", "avi"},           {kContainerNUT, "NUT", "nut"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(muxer->HasListEntry(row.name));
    TestJob job(stream, "");
    job.ctx.containerIndex = row.container;
    job.ctx.videoFormatIndex = kVideoFormatDirac;
    const std::string dest = d.file(std::string("muxed.") + row.ext);
    MuxCommand cmd;
    ASSERT_TRUE(muxer->BuildCommandLine(&job.ctx, dest.c_str(), &cmd));
    ASSERT_TRUE(muxer->Run(&job.task, dest.c_str(), cmd)) << cmd.commandLine;
    EXPECT_EQ("dirac", CodecOf(dest));
    EXPECT_EQ(kFrames, FrameCount(dest));
    std::string seconds;
    // 25 frames at 25 fps last one second. The 0.1 allowed is two and a half frames, room for a
    // container's rounding but not for a wrong frame rate.
    RunShell("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + ShellQuote(dest), &seconds);
    EXPECT_NEAR(kFrames / 25.0, std::atof(seconds.c_str()), 0.1) << seconds;
  }
}

TEST(DiracEncoder, PresetZeroTakesThePreferences) {
  TempDir d;
  const struct {
    int preset;
    bool fromPrefs;
  } rows[] = {{0, true}, {5, false}};
  for (const auto& r : rows) {
    InprocVideoPrefs(d.path()).Load();
    SetPrefInt("videoenc.dirac.preset", r.preset);
    // These must reach the encoder with preset 0 and be ignored with preset 5, so the checks below
    // compare truth values. 2.5 is exact in binary, which makes the float comparison reliable.
    SetPrefFloat("videoenc.dirac.qf", 2.5f);
    SetPrefInt("videoenc.dirac.num_L1", 42);
    SetPrefInt("videoenc.dirac.wlt_depth", 3);
    CDirac e;
    VideoFormatInfo v = Format(kColorI420);
    ASSERT_TRUE(e.SetFormat(&v, nullptr));
    ASSERT_TRUE(e.Open(nullptr));
    EXPECT_EQ(r.fromPrefs, e.context.enc_params.qf == 2.5f) << r.preset;
    EXPECT_EQ(r.fromPrefs, e.context.enc_params.num_L1 == 42) << r.preset;
    EXPECT_EQ(r.fromPrefs, e.context.enc_params.wlt_depth == 3) << r.preset;
    EXPECT_EQ(kWidth, e.context.src_params.width);
    EXPECT_EQ(format420, e.context.src_params.chroma);
    EXPECT_EQ(-1, e.WriteVideo("short", 5)) << "a frame of the wrong size is refused";
    e.Shutdown();
  }
}

TEST(InprocVideoEncoders, MissingLibrariesFailTheOpen) {
  const struct {
    int index;
    const char* key;
    std::string library;
  } rows[] = {
      {kVideoEncXvid, "videoenc.xvid.path", "xvidcore.dll"},
      {kVideoEncDirac, "videoenc.dirac.path", "libdirac_encoder.dll"},
      // Libraries without the encoder's entry points.
      {kVideoEncXvid, "videoenc.xvid.path", "libm.so.6"},
      {kVideoEncDirac, "videoenc.dirac.path", std::string(FQ_PROG_DIR) + "/codecs/enc_aacplus.so"},
  };
  for (const auto& r : rows) {
    TempDir d;
    InprocVideoPrefs(d.path()).Load();
    // Names with .dll are placed in the new temporary folder, where no such file exists; the
    // others name real libraries that lack the functions the encoder looks up.
    const std::string path = r.library.find(".dll") == std::string::npos ? r.library : d.file(r.library);
    SetPrefString(r.key, path.c_str());
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(r.index));
    VideoFormatInfo v = Format(kColorI420);
    ASSERT_TRUE(e->SetFormat(&v, nullptr));
    EXPECT_FALSE(e->Open(nullptr)) << path;
    // Follows the failed Open as well, so it has to cope with nothing being open.
    e->Shutdown();
  }
}

TEST(Dll, LoadsOnceByPathOrBareNameAndKeepsTheCurrentFolder) {
  char before[4096];
  ASSERT_TRUE(::getcwd(before, sizeof before));
  SetAppPathForTesting(FQ_PROG_DIR);
  CDll dll;
  // The Windows-style name has to lead to libdirac_encoder.so in the codecs folder, so both
  // separator and extension need translating.
  CModule* m = dll.Load("codecs\\libdirac_encoder.dll");
  ASSERT_TRUE(m) << dll.Error();
  EXPECT_EQ(m, dll.Load("something else")) << "a loaded library is returned as it is";
  EXPECT_TRUE(dll.GetProc("dirac_encoder_init"));
  EXPECT_FALSE(dll.GetProc("no_such_entry"));
  // Free forgets the library: lookups return null afterwards, and the same object can load another
  // one.
  dll.Free();
  EXPECT_FALSE(dll.GetProc("dirac_encoder_init"));
  EXPECT_TRUE(dll.Load("libxvidcore.so.4")) << dll.Error();
  EXPECT_TRUE(dll.GetProc("xvid_encore"));
  char after[4096];
  ASSERT_TRUE(::getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);
  SetAppPathForTesting("");
}
