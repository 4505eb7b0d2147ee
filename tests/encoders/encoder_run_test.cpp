// The x264, JM, MEncoder and FFmpeg encoders run end to end with Debian's
// tools (through the program's stand-ins where Debian's build takes other
// switches): a 2-second clip fed through the encoders' pipes as the
// pipeline writes it, one to three passes, outputs read back by ffprobe,
// progress parsed from the tools' own console output.
#include "core/context.h"
#include "support/testprefs.h"
#include "core/prefs.h"
#include "core/taskvars.h"
#include "encoderrun.h"
#include "media.h"
#include "platform/files.h"
#include "support/testsupport.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

class EncoderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadShippedPrefs(), 0);
    SetAppPathForTesting(FQ_PROG_DIR);
    ASSERT_FALSE(TestClip().yuv.empty());
    ASSERT_FALSE(TestClip().pcm.empty());
    g_coreContext.activeWorkers = 1;
    SetPrefInt("overall.ui.console", 0);
  }
  void TearDown() override { g_coreContext.activeWorkers = 0; }

  // The output holds the clip's 50 frames and lasts its 2 seconds.
  static void ExpectClip(const std::string& file, const char* videoCodec) {
    ProbeResult r = Probe(file);
    EXPECT_TRUE(HasStream(r, std::string("video:") + videoCodec)) << file;
    EXPECT_EQ(50, CountVideoFrames(file)) << file;
    if (r.duration > 0) {
      EXPECT_NEAR(2.0, r.duration, 0.15) << file;
    }
  }
  // The frames parsed from the console never fall and reach the clip's.
  static void ExpectProgressToTheEnd(const PassResult& run) {
    ASSERT_FALSE(run.progress.empty());
    int last = 0;
    for (const EncoderProgress& p : run.progress) {
      EXPECT_GE(p.frames, last);
      last = p.frames;
    }
    EXPECT_GE(last, 50);
  }
  // No pass wrote into a file named after the Windows null device.
  static void ExpectNoNulFile(const std::string& dir) {
    EXPECT_FALSE(FileExist(dir + "/NUL"));
    EXPECT_FALSE(FileExist(std::string(FQ_PROG_DIR) + "/NUL"));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_FALSE(FileExist(std::string(cwd) + "/NUL"));
  }

  // Pass 1 of the job's encoder reading the console for progress; with
  // pipes the frames and the PCM go over the encoder's pipes, else the
  // program reads the source itself. The program must start and succeed.
  static PassResult RunWithConsole(EncodeJob& job, bool pipes, const RawClip& clip = TestClip()) {
    CVideoEncoder* e = job.Encoder();
    e->videoPipe = pipes;
    e->audioIn = pipes;
    e->consoleCaptured = true;
    e->progressFromEncoder = true;
    PassResult run = job.RunPass(1, clip);
    EXPECT_TRUE(run.started) << run.line;
    EXPECT_TRUE(run.succeeded) << run.line;
    return run;
  }
  // A source file of the ffmpeg arguments (inputs and codecs) in the folder.
  std::string Source(const std::string& name, const std::string& args) {
    const std::string path = dir_.file(name);
    EXPECT_EQ(0, RunShell("ffmpeg -nostdin -v error " + args + " " + ShellQuote(path)));
    return path;
  }

  TempDir dir_;
};

constexpr char kVideoAndTone[] =
    "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2:sample_rate=44100 -ac 2";

TEST_F(EncoderRun, X264OnePassFromStandardInput) {
  EncodeJob job(dir_.path(), "clip.avi", kVideoEncX264, kContainerNone);
  CVideoEncoder* e = job.Encoder();
  e->videoPipe = true;
  e->noAudio = true;
  PassResult run = job.RunPass(1, TestClip());
  ASSERT_TRUE(run.started) << run.line;
  EXPECT_TRUE(run.succeeded) << run.line;
  EXPECT_EQ(dir_.file("clip.264"), job.Output());
  ExpectClip(job.Output(), "h264");
}

// Two jobs encode two passes side by side: each keeps its statistics in a
// pass-log file of its own, the first passes write their video nowhere,
// and both second passes read their own statistics.
TEST_F(EncoderRun, X264TwoPassesOfTwoParallelJobs) {
  SetPrefInt("overall.video.mode", 3);
  g_coreContext.activeWorkers = 2;
  EncodeJob one(dir_.path(), "one.avi", kVideoEncX264, kContainerNone);
  EncodeJob two(dir_.path(), "two.avi", kVideoEncX264, kContainerNone);
  const std::string log1 = GetPassLogFileName(one.task), log2 = GetPassLogFileName(two.task);
  ASSERT_NE(log1, log2);
  for (EncodeJob* j : {&one, &two}) {
    j->Encoder()->videoPipe = true;
    j->Encoder()->noAudio = true;
  }
  for (int pass = 1; pass <= 2; ++pass) {
    PassResult r1, r2;
    std::thread a([&] { r1 = one.RunPass(pass, TestClip()); });
    std::thread b([&] { r2 = two.RunPass(pass, TestClip()); });
    a.join();
    b.join();
    ASSERT_TRUE(r1.started && r1.succeeded) << r1.line;
    ASSERT_TRUE(r2.started && r2.succeeded) << r2.line;
    EXPECT_NE(std::string::npos, r1.line.find(log1)) << r1.line;
    EXPECT_NE(std::string::npos, r2.line.find(log2)) << r2.line;
    if (pass == 1) {
      EXPECT_NE(std::string::npos, r1.line.find(" --pass 1 -o NUL"));
      EXPECT_GT(GetFileBytes(log1), 0);
      EXPECT_GT(GetFileBytes(log2), 0);
      EXPECT_FALSE(FileExist(one.Output()));
      ExpectNoNulFile(dir_.path());
    }
  }
  ExpectClip(one.Output(), "h264");
  ExpectClip(two.Output(), "h264");
}

// The second pass of three refines the statistics without an output; the
// third writes it.
TEST_F(EncoderRun, X264ThreePasses) {
  SetPrefInt("overall.video.mode", 4);
  EncodeJob job(dir_.path(), "clip.avi", kVideoEncX264, kContainerNone);
  job.Encoder()->videoPipe = true;
  job.Encoder()->noAudio = true;
  for (int pass = 1; pass <= 3; ++pass) {
    PassResult run = job.RunPass(pass, TestClip());
    ASSERT_TRUE(run.started && run.succeeded) << pass << ": " << run.line;
    if (pass < 3) {
      EXPECT_FALSE(FileExist(job.Output())) << pass;
    }
  }
  ExpectClip(job.Output(), "h264");
  ExpectNoNulFile(dir_.path());
}

// Every switch table of a line without a preset, turned away from its
// defaults, on packed 4:2:2 frames of an interlaced picture: the x264
// stand-in hands Debian's x264 what it renamed.
TEST_F(EncoderRun, X264EveryTableOnYuy2Frames) {
  const struct {
    const char* key;
    int value;
  } ints[] = {{"videoenc.x264.preset", 0},       {"videoenc.x264.profile", 3},      {"videoenc.x264.tune", 1},
              {"videoenc.x264.weight_p", 2},     {"videoenc.x264.scenecut", 30},    {"videoenc.x264.rc_lookahead", 20},
              {"videoenc.x264.mbtree", 0},       {"videoenc.x264.b_adapt", 2},      {"videoenc.x264.b_pyramid", 1},
              {"videoenc.x264.level", 30},       {"videoenc.x264.keyint", 100},     {"videoenc.x264.keyint_min", 10},
              {"videoenc.x264.qp_offset", -2},   {"videoenc.x264.dct_decimate", 0}, {"videoenc.x264.aud", 1},
              {"videoenc.x264.pictiming", 1},    {"videoenc.x264.nr", 100},         {"videoenc.x264.nd", 1},
              {"videoenc.x264.slices", 2},       {"videoenc.x264.spsid", 1},        {"videoenc.x264.overscan", 1},
              {"videoenc.x264.videoformat", 2},  {"videoenc.x264.fullrange", 1},    {"videoenc.x264.chromaloc", 1},
              {"videoenc.x264.aq_mode", 1},      {"videoenc.x264.aq_strength", 2},  {"videoenc.x264.frameref", 2},
              {"videoenc.x264.subq", 5},         {"videoenc.x264.me", 2},           {"videoenc.x264.me_range", 24},
              {"videoenc.x264.no_chroma_me", 1}, {"videoenc.x264.fast_pskip", 0},   {"videoenc.x264.direct_pred", 3},
              {"videoenc.x264.allpart", 1},      {"videoenc.x264.deblockAlpha", 1}, {"videoenc.x264.deblockBeta", -1},
              {"overall.video.interlace", 1},    {"videoenc.x264.threads", 2}};
  for (const auto& p : ints) ASSERT_TRUE(SetPrefInt(p.key, p.value)) << p.key;
  SetPrefString("videoenc.x264.colorprim", "bt709");
  SetPrefString("videoenc.x264.transfer", "bt709");
  SetPrefString("videoenc.x264.colormatrix", "bt709");
  EncodeJob job(dir_.path(), "clip.avi", kVideoEncX264, kContainerNone);
  job.Encoder()->videoPipe = true;
  job.Encoder()->noAudio = true;
  PassResult run = job.RunPass(1, TestClipYuy2());
  ASSERT_TRUE(run.started) << run.line;
  EXPECT_TRUE(run.succeeded) << run.line;
  for (const char* sw : {" --fullrange on", " --pictiming", " --input-csp yuy2", " --bff", " --overscan show"})
    EXPECT_NE(std::string::npos, run.line.find(sw)) << sw << ": " << run.line;
  ExpectClip(job.Output(), "h264");
}

// The JM encoder's stand-in encodes the frames of its pipe.
TEST_F(EncoderRun, JMThroughItsStandIn) {
  EncodeJob job(dir_.path(), "clip.avi", kVideoEncJM, kContainerNone);
  job.Encoder()->videoPipe = true;
  job.Encoder()->noAudio = true;
  PassResult run = job.RunPass(1, TestClip());
  ASSERT_TRUE(run.started) << run.line;
  EXPECT_TRUE(run.succeeded) << run.line;
  EXPECT_NE(std::string::npos, run.line.find(" -p FramesToBeEncoded=50")) << run.line;
  ExpectClip(job.Output(), "h264");
}

// MEncoder reads the frames and the PCM from the program's pipes and
// writes MPEG-4 and MP3 into AVI; its status lines carry the progress.
// MEncoder drops or repeats frames to keep the audio in step unless told
// not to; the user's options here keep every frame, so the count is exact.
TEST_F(EncoderRun, MencoderFromThePipes) {
  SetPrefInt("overall.video.format", 4);
  SetPrefInt("overall.audio.format", 1);
  SetPrefString("videoenc.mencoder.options", "-mc 0");
  EncodeJob job(dir_.path(), "clip.mkv", kVideoEncMencoder, kContainerAVI);
  PassResult run = RunWithConsole(job, true);
  EXPECT_EQ(dir_.file("clip.avi"), job.Output());
  ExpectClip(job.Output(), "mpeg4");
  ProbeResult r = Probe(job.Output());
  EXPECT_TRUE(HasStream(r, "audio:mp3"));
  EXPECT_EQ(44100, r.sampleRate);
  EXPECT_EQ(2, r.channels);
  ExpectProgressToTheEnd(run);
}

// MEncoder decodes the source itself (its own player options, the audio
// from the file) and encodes MPEG-4 in two passes. (The source is MP4:
// Debian's mencoder repeats frames of the AVI files today's ffmpeg writes
// and its own Matroska reader loses the last frame.)
TEST_F(EncoderRun, MencoderDecodesTheFileItselfInTwoPasses) {
  Source("source.mp4", std::string(kVideoAndTone) + " -c:v mpeg4 -c:a libmp3lame");
  SetPrefInt("overall.video.mode", 3);
  SetPrefInt("overall.video.format", 4);
  SetPrefInt("overall.audio.format", 1);
  SetPrefString("videoenc.mencoder.options", "-mc 0");
  EncodeJob job(dir_.path(), "source.mp4", kVideoEncMencoder, kContainerAVI);
  CVideoEncoder* e = job.Encoder();
  e->consoleCaptured = true;
  e->progressFromEncoder = true;
  for (int pass = 1; pass <= 2; ++pass) {
    PassResult run = job.RunPass(pass, TestClip());
    ASSERT_TRUE(run.started && run.succeeded) << pass << ": " << run.line;
    EXPECT_NE(std::string::npos, run.line.find(GetPassLogFileName(job.task))) << run.line;
    ExpectProgressToTheEnd(run);
  }
  ExpectNoNulFile(dir_.path());
  EXPECT_EQ(dir_.file("source.avi"), job.Output());
  ExpectClip(job.Output(), "mpeg4");
  EXPECT_TRUE(HasStream(Probe(job.Output()), "audio:mp3"));
}

// MEncoder decoding the source hands the decoded PCM back to the job over
// the decoded-audio pipe, a WAV header first: the encoder is then the
// job's audio source, and encodes the video alone.
TEST_F(EncoderRun, MencoderHandsTheDecodedAudioBack) {
  Source("source.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
                       "sine=duration=2:sample_rate=48000 -ac 2 -c:v mpeg4 -c:a aac");
  SetPrefInt("overall.video.format", 4);
  EncodeJob job(dir_.path(), "source.mp4", kVideoEncMencoder, kContainerAVI);
  CVideoEncoder* e = job.Encoder();
  e->audioOutPipe = true;
  e->consoleCaptured = true;
  ASSERT_TRUE(e->Open(&job.ctx));
  ASSERT_TRUE(e->Prepare(job.task));
  const std::string line = ExpandTaskMacros(&job.ctx, e->GetCommandLine().c_str(), job.task);
  EXPECT_NE(std::string::npos, line.find(" -oac pcm -pcmopts pipe=")) << line;
  ASSERT_TRUE(e->Start(line.c_str())) << line;
  EXPECT_EQ(48000, e->sampleRate);
  EXPECT_EQ(2, e->channels);
  EXPECT_EQ(16, e->bitsPerSample);
  std::thread monitor([&] {
    EncoderProgress p;
    while (e->PollConsole(&p)) {
    }
  });
  uint64_t bytes = 0;
  char buffer[16384];
  for (int n; (n = e->ReadAudio(buffer, sizeof buffer)) != -1;) bytes += n > 0 ? static_cast<uint64_t>(n) : 0;
  monitor.join();
  e->Close(0);
  EXPECT_TRUE(e->Succeeded(job.Output().c_str())) << line;
  e->Shutdown();
  // Two seconds of 48 kHz stereo 16-bit samples, give or take a frame.
  EXPECT_NEAR(2.0 * 48000 * 4, static_cast<double>(bytes), 48000 * 4 * 0.1);
  ExpectClip(job.Output(), "mpeg4");
  EXPECT_EQ(0, CountAudioStreams(job.Output()));
}

// FFmpeg takes the frames as a YUV4MPEG2 stream and the PCM as raw
// samples over inherited pipes and writes H.264 and AAC into MP4.
TEST_F(EncoderRun, FFmpegFromThePipes) {
  SetPrefInt("overall.audio.format", 3);
  EncodeJob job(dir_.path(), "clip.avi", kVideoEncFFmpeg, kContainerMP4);
  PassResult run = RunWithConsole(job, true);
  EXPECT_EQ(dir_.file("clip.mp4"), job.Output());
  ExpectClip(job.Output(), "h264");
  ProbeResult r = Probe(job.Output());
  EXPECT_TRUE(HasStream(r, "audio:aac"));
  EXPECT_EQ(44100, r.sampleRate);
  ExpectProgressToTheEnd(run);
  EXPECT_GT(run.progress.back().bitrate, 0);
}

// PCM of other sample sizes reaches FFmpeg declared as it is: read as
// 16-bit samples it would last half, one and a half or twice as long.
TEST_F(EncoderRun, FFmpegReadsThePcmOfEverySampleSize) {
  SetPrefInt("overall.audio.format", 1);  // MP3
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    EncodeJob job(dir_.path(), "clip.avi", kVideoEncFFmpeg, kContainerMatroska);
    RunWithConsole(job, true, TestClipOfSampleBits(bits));
    std::string seconds;
    ASSERT_EQ(0, RunShell("ffprobe -v error -select_streams a:0 -show_entries stream=duration:stream_tags=DURATION "
                          "-of default=nw=1:nk=1 " + ShellQuote(job.Output()), &seconds));
    // Matroska gives the stream's length as a tag, "00:00:02.000000000".
    const size_t colon = seconds.rfind(':');
    ASSERT_NE(std::string::npos, colon) << seconds;
    EXPECT_NEAR(2.0, std::atof(seconds.c_str() + colon + 1), 0.15) << seconds;
    RemoveFile(job.Output());
  }
}

// FFmpeg reads a source with two audio tracks itself and writes the video
// and both tracks, each with its own options.
TEST_F(EncoderRun, FFmpegVideoAndTwoAudioTracks) {
  Source("source.mkv", std::string(kVideoAndTone) +
                            " -f lavfi -i sine=frequency=880:duration=2:sample_rate=22050 -map 0 -map 1 -map 2"
                            " -c:v mpeg4 -c:a pcm_s16le");
  SetPrefInt("overall.audio.format", 1);
  EncodeJob job(dir_.path(), "source.mkv", kVideoEncFFmpeg, kContainerMatroska);
  job.ctx.outputTracks = 2;
  PassResult run = RunWithConsole(job, false);
  EXPECT_NE(std::string::npos, run.line.find(" -newaudio")) << run.line;
  const std::string out = job.Output();
  EXPECT_EQ(dir_.file("source_transcoded.mkv"), out);
  ExpectClip(out, "h264");
  EXPECT_EQ(2, CountAudioStreams(out));
  std::string rates;
  ASSERT_EQ(0, RunShell("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate -of csv=p=0 " +
                            ShellQuote(out),
                        &rates));
  EXPECT_EQ("mp3,44100\nmp3,22050\n", rates);
  ExpectProgressToTheEnd(run);
}

// Two passes of MPEG-4 into AVI with the picture cropped, scaled and
// padded by FFmpeg itself.
TEST_F(EncoderRun, FFmpegTwoPassesFilteringThePicture) {
  SetPrefInt("overall.video.mode", 3);
  SetPrefInt("overall.video.format", 4);
  SetPrefInt("overall.audio.format", 1);
  SetPrefInt("videofilter.crop.mode", 1);
  SetPrefInt("videofilter.crop.left", 8);
  SetPrefInt("videofilter.crop.width", 144);
  SetPrefInt("videofilter.crop.height", 120);
  SetPrefInt("videofilter.scale.enabled", 1);
  SetPrefInt("videofilter.scale.width", 128);
  SetPrefInt("videofilter.scale.height", 96);
  EncodeJob job(dir_.path(), "clip.mkv", kVideoEncFFmpeg, kContainerAVI);
  CVideoEncoder* e = job.Encoder();
  for (int pass = 1; pass <= 2; ++pass) {
    e->videoPipe = true;
    e->audioIn = pass == 2;
    e->noAudio = pass == 1;
    e->filterInEncoder = true;
    e->consoleCaptured = true;
    PassResult run = job.RunPass(pass, TestClip());
    ASSERT_TRUE(run.started && run.succeeded) << pass << ": " << run.line;
    EXPECT_NE(std::string::npos, run.line.find(" -cropleft 8 ")) << run.line;
  }
  ExpectNoNulFile(dir_.path());
  ExpectClip(job.Output(), "mpeg4");
  std::string size;
  ASSERT_EQ(0, RunShell("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " +
                            ShellQuote(job.Output()),
                        &size));
  EXPECT_EQ("128,96\n", size);
  EXPECT_TRUE(HasStream(Probe(job.Output()), "audio:mp3"));
}

}  // namespace
