// The context runs against the fake decoder and real encoders: passes,
// audio-only runs, mixing, delays, splitting, the watchdog, pausing,
// stopping and a failing encoder.
#include "runfixture.h"

#include "core/audiopool.h"
#include "core/engine/audiothreads.h"
#include "core/framecache.h"
#include "core/prefs.h"
#include "core/encodertypes.h"
#include "encoders/videoencoder.h"
#include "platform/files.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot upset the limits below.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

TEST_F(RunTest, OneAndTwoPassesGiveEveryFrame) {
  struct Row {
    const char* name;
    int videoMode;
    int passes;
  } rows[] = {{"one pass", 0, 1}, {"two passes", 3, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    VideoPrefs(kVideoEncXvid, kContainerNone);
    SetPrefInt("overall.video.mode", row.videoMode);
    UseVideoDecoder("--frames 30 --width 160 --height 120");
    TaskItem* t = VideoTask(30);
    CTranscodeContext* ctx = SetUpContext(t, false);
    ASSERT_TRUE(ctx->Run());
    EXPECT_EQ(t->state.load(), kTaskEncoding);
    EXPECT_EQ(t->passes.load(), row.passes);
    // The counter ends at 30 for two passes as well, not at 60. The probe that follows counts the
    // frames in the file itself, independently of this counter.
    EXPECT_EQ(ctx->stats.framesEncoded.load(), 30);
    EXPECT_EQ(Probe(ctx->outputName, "v", "nb_read_frames"), "30");
    EXPECT_EQ(Probe(ctx->outputName, "v", "width"), "160");
    EXPECT_FALSE(FileExist(GetPassLogFileName(t))) << "the pass log is removed after the run";
    ASSERT_NE(ctx->muxList[0].path, nullptr);
    EXPECT_EQ(std::string(ctx->muxList[0].path), ctx->outputName);
    // Removed so that a later row cannot be judged by the file of this one.
    RemoveFile(ctx->outputName);
  }
}

// x264 gets its frames from its first moment; one that stops at its
// options in that time is an encoder failure of the run, one that runs
// encodes every frame.
TEST_F(RunTest, X264IsFedFromItsStartAndARefusedStartIsAnEncoderError) {
  // The path set for testing outlives the test, so the one in force is kept here and put back
  // after the rows.
  const std::string appPath = GetAppPath();
  SetAppPathForTesting(FQ_PROG_DIR);
  struct Row {
    const char* name;
    const char* options;
    bool ran;
    int state;
    int error;
  } rows[] = {{"runs", "", true, kTaskEncoding, kErrNone},
              {"refuses a switch", "--no-such-switch", false, kTaskError, kErrEncoder}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    VideoPrefs(kVideoEncX264, kContainerNone);
    SetPrefInt("overall.video.format", 1);  // H.264
    SetPrefString("videoenc.x264.options", row.options);
    UseVideoDecoder("--frames 10 --width 160 --height 120");
    ExpectVideoRunEnd(VideoTask(10), 10, row.ran, row.state, row.error);
  }
  SetAppPathForTesting(appPath);
}

// The decoder is read while its start wait runs; one that fails within
// the wait is still a source failure of the run, one that finishes its
// stream in that time gives every frame.
TEST_F(RunTest, ADecoderFailingWithinItsStartWaitIsASourceFailure) {
  struct Row {
    const char* name;
    const char* decoder;
    bool ran;
    int state;
    int error;
  } rows[] = {{"finishes", "--frames 10 --width 160 --height 120", true, kTaskEncoding, kErrNone},
              {"fails after its frames", "--frames 10 --width 160 --height 120 --exit-code 1", false, kTaskError,
               kErrVideoSource}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    VideoPrefs(kVideoEncXvid, kContainerNone);
    // Both rows deliver the same 10 frames and differ in the exit code alone, so it is the
    // decoder's exit status that makes the second one a source failure, not missing frames.
    UseVideoDecoder(row.decoder);
    ExpectVideoRunEnd(VideoTask(10), 10, row.ran, row.state, row.error);
  }
}

// Two passes through x264 and through FFmpeg's libx264 leave their
// statistics beside the pass log under names of their own; after the run
// none is left, while another task's are kept.
TEST_F(RunTest, TwoPassRunsRemoveEveryFileOfTheirPassLogAndOnlyTheirs) {
  const std::string appPath = GetAppPath();
  SetAppPathForTesting(FQ_PROG_DIR);
  struct Row {
    const char* name;
    int encoder;
  } rows[] = {{"x264", kVideoEncX264}, {"FFmpeg", kVideoEncFFmpeg}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    VideoPrefs(row.encoder, kContainerNone);
    SetPrefInt("overall.video.format", 1);  // H.264
    SetPrefInt("overall.video.mode", 3);
    UseVideoDecoder("--frames 10 --width 160 --height 120");
    // This task is not run. It lends its pass log name to the files that have to survive the other
    // task's clean-up.
    TaskItem* other = VideoTask(10);
    TaskItem* t = VideoTask(10);
    const std::string theirs = GetPassLogFileName(other);
    // The three names follow what the encoders write: x264 adds ".mbtree" to the statistics file,
    // and FFmpeg adds "-0.log" to the prefix it is given.
    const std::vector<std::string> kept = {theirs, theirs + ".mbtree", theirs + "-0.log"};
    for (const std::string& f : kept) ASSERT_TRUE(SaveTextFile(f, "another task's statistics"));
    CTranscodeContext* ctx = SetUpContext(t, false);
    ASSERT_TRUE(ctx->Run());
    EXPECT_EQ("10", Probe(ctx->outputName, "v", "nb_read_frames"));
    const std::string ours = FileNameOf(GetPassLogFileName(t));
    // rfind with position 0 finds the name only at the very start, so the check catches our pass
    // log with whatever suffix an encoder gave it. The other task's name must not begin with ours,
    // or its kept files would be reported too.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_NE(0u, e.path().filename().string().rfind(ours, 0)) << e.path() << " is left";
    for (const std::string& f : kept) EXPECT_TRUE(FileExist(f)) << f;
    for (const std::string& f : kept) RemoveFile(f);
  }
  SetAppPathForTesting(appPath);
}

// Runs two Xvid two-pass jobs at the same time, each through the thread procedure of a job.
// Sharing one statistics file would let the first pass of one spoil the second pass of the other,
// so the names are compared before the threads start.
TEST_F(RunTest, ParallelTwoPassRunsKeepTheirOwnPassLogs) {
  VideoPrefs(kVideoEncXvid, kContainerNone);
  SetPrefInt("overall.video.mode", 3);
  UseVideoDecoder("--frames 40 --width 160 --height 120");
  TaskItem* a = Task((dir_.path() + "/a.avi").c_str());
  TaskItem* b = Task((dir_.path() + "/b.avi").c_str());
  for (TaskItem* t : {a, b}) {
    // The default spec is 720x576, so the size is set to what the decoder delivers.
    VideoSpec v;
    v.width = 160;
    v.height = 120;
    AddVideo(t, v);
    // 40 frames at the spec's default 25 fps last 1600 ms.
    t->durationMs = 1600;
  }
  CTranscodeContext* ca = SetUpContext(a, false);
  CTranscodeContext* cb = SetUpContext(b, false);
  EXPECT_NE(GetPassLogFileName(a), GetPassLogFileName(b));
  // Each result is written by one thread and read after the join, so plain ints are enough.
  int resultA = 0, resultB = 0;
  std::thread ta([&] { resultA = TranscodeThreadProc(ca); });
  std::thread tb([&] { resultB = TranscodeThreadProc(cb); });
  ta.join();
  tb.join();
  EXPECT_EQ(resultA, 1);
  EXPECT_EQ(resultB, 1);
  EXPECT_EQ(Probe(ca->outputName, "v", "nb_read_frames"), "40");
  EXPECT_EQ(Probe(cb->outputName, "v", "nb_read_frames"), "40");
}

// Checks the dumped file by its exact size as well as by probing it, so one surplus or absent byte
// in the header, a marker or a picture shows up.
TEST_F(RunTest, FrameDumperGetsTheStreamHeaderAndAMarkerBeforeEveryFrame) {
  VideoPrefs(kVideoEncFrameDumper, kContainerNone);
  SetPrefInt("videoenc.dumper.video", 0);
  UseVideoDecoder("--frames 12 --width 160 --height 120 --fps 25/1");
  TaskItem* t = VideoTask(12);
  CTranscodeContext* ctx = SetUpContext(t, false);
  ASSERT_TRUE(ctx->Run());
  // The dump is looked up under the destination folder and source file name, not under the
  // context's output name.
  const std::string base = GetTaskVariable(t, ctx, "DestDir") + GetTaskVariable(t, ctx, "SourceFileName");
  const std::string y4m = ReadFile(base + ".y4m");
  ASSERT_FALSE(y4m.empty());
  EXPECT_EQ(y4m.substr(0, y4m.find('\n') + 1), "YUV4MPEG2 W160 H120 F25:1 Ip A1:1\n");
  // A 4:2:0 picture has a full luma plane and two quarter-size chroma planes: 19200 + 2 * 4800 =
  // 28800 bytes.
  const size_t frame = 160 * 120 * 3 / 2;
  // The marker "FRAME" with its line feed takes 6 bytes. With the 34-byte header line the file has
  // 34 + 12 * 28806 = 345706 bytes.
  EXPECT_EQ(y4m.size(), y4m.find('\n') + 1 + 12 * (6 + frame));
  EXPECT_EQ(Probe(base + ".y4m", "v", "nb_read_frames"), "12");
}

TEST_F(RunTest, PreviewEveryIntervalFramesAndNeverWithAnIntervalOfZero) {
  // Static because the callback below captures nothing, and atomic because the notification may
  // come from another thread than the one reading the count.
  static std::atomic<int> previews;
  struct Row {
    int interval;
    // 20 frames at an interval of 5 give 4 previews. An interval of 0 gives none although the
    // preview is switched on, and must not end in a division by zero.
    int expected;
  } rows[] = {{5, 4}, {0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.interval);
    Fresh();
    // Set after Fresh, which resets the core context. It answers 1 to every code and counts the
    // preview notifications alone.
    g_coreContext.callback = [](int code, const void*, intptr_t) {
      if (code == kNotifyPreviewFrame) ++previews;
      return 1;
    };
    previews = 0;
    VideoPrefs(kVideoEncXvid, kContainerNone);
    SetPrefInt("overall.playback.preview", 1);
    g_prefTree.SetInt("overall.playback.previewInterval", row.interval);
    UseVideoDecoder("--frames 20 --width 160 --height 120");
    CTranscodeContext* ctx = SetUpContext(VideoTask(20), false);
    ASSERT_TRUE(ctx->Run());
    EXPECT_EQ(previews.load(), row.expected);
    g_coreContext.callback = nullptr;
  }
}

TEST_F(RunTest, AudioOnlyRunsGiveTheWholeDuration) {
  struct Row {
    const char* name;
    int encoder;
    const char* codec;
  } rows[] = {{"flac", kAudioEncFlac, "flac"}, {"lame", kAudioEncLame, "mp3"}, {"vorbis", kAudioEncVorbis, "vorbis"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    AudioPrefs(row.encoder);
    // CD audio takes 44100 * 2 channels * 2 bytes = 176400 bytes a second, so 352800 bytes last 2
    // s.
    UseAudioDecoders({"--audio-bytes 352800 --pattern"});  // 2 s
    TaskItem* t = AudioTask(2000);
    CTranscodeContext* ctx = SetUpContext(t, true);
    ASSERT_TRUE(ctx->RunAudioJob(false));
    EXPECT_EQ(t->state.load(), kTaskEncoding);
    EXPECT_EQ(Probe(ctx->outputName, "a", "codec_name"), row.codec);
    const double duration = std::atof(Probe(ctx->outputName, "a", "duration").c_str());
    // The tolerance leaves room for codec padding: an MP3 frame of 1152 samples is already 26 ms
    // at 44.1 kHz.
    EXPECT_NEAR(duration, 2.0, 0.06);
    // This counts the PCM handed to the encoder, not the encoded output, so it is the same for the
    // three codecs.
    EXPECT_EQ(ctx->stats.audioBytesWritten.load(), 352800u);
  }
}

// Sample n of channel c of the fake decoder's pattern holds n * 16 + c.
void ExpectChannelsInPlace(const WavFile& wav, int silentFrames, int firstFrame) {
  // Without sound after the silence the second loop would compare nothing and the check would pass
  // emptily.
  ASSERT_GT(wav.Frames(), silentFrames);
  for (int f = 0; f < silentFrames; ++f)
    for (int c = 0; c < wav.channels; ++c) ASSERT_EQ(wav.Sample(f, c), 0) << "frame " << f;
  // Past the silence, output frame f must hold source frame firstFrame + f - silentFrames. With
  // 15984 silent frames, frame 15985 of channel 2 is source frame 1 and holds 1 * 16 + 2 = 18. A
  // shift by one channel or one byte breaks the pattern at once.
  for (int f = silentFrames; f < wav.Frames(); ++f)
    for (int c = 0; c < wav.channels; ++c)
      ASSERT_EQ(wav.Sample(f, c), (firstFrame + f - silentFrames) * 16 + c) << "frame " << f << " channel " << c;
}

TEST_F(RunTest, DelaysOnSixChannelTwentyFourBitAudioKeepEveryChannelInPlace) {
  // 333 ms at 48 kHz is 15984 sample frames; as bytes it is no multiple
  // of the 18-byte frame of 6 x 24 bits unless rounded.
  struct Row {
    const char* name;
    int delayMs;
    int silentFrames;
    int firstFrame;
  } rows[] = {{"positive", 333, 15984, 0}, {"negative", -333, 0, 15984}, {"none", 0, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    AudioPrefs(kAudioEncPcm);
    // One second is 48000 * 18 = 864000 bytes, so this is 2 s or 96000 frames. The highest pattern
    // value, 95999 * 16 + 5 = 1535989, still fits 24 bits without wrapping.
    UseAudioDecoders({"--rate 48000 --channels 6 --bits 24 --pattern --audio-bytes 1728000"});  // 2 s
    TaskItem* t = AudioTask(2000, 1, 48000, 6, 24);
    // A positive delay puts silence in front, a negative one drops sound from the start.
    t->audioStreams->delay = row.delayMs;
    CTranscodeContext* ctx = SetUpContext(t, true);
    ASSERT_TRUE(ctx->RunAudioJob(false));
    WavFile wav;
    ASSERT_TRUE(wav.Load(ctx->outputName));
    EXPECT_EQ(wav.channels, 6);
    EXPECT_EQ(wav.bits, 24);
    ExpectChannelsInPlace(wav, row.silentFrames, row.firstFrame);
    // The length changes with the delay: 111984 frames for +333 ms, 80016 for -333 ms and 96000
    // without one.
    EXPECT_EQ(wav.Frames(), 96000 + row.silentFrames - row.firstFrame);
  }
}

TEST_F(RunTest, TwoTracksMixIntoOneStereoOutput) {
  // Each track is folded to the mean of its two channels and becomes one side of the output: (1000
  // + 3000) / 2 = 2000 and (-400 - 800) / 2 = -600. Mode 0 puts the first track on the left, mode
  // 1 on the right.
  struct Row {
    int mode;
    int left, right;
  } rows[] = {{0, 2000, -600}, {1, -600, 2000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    Fresh();
    AudioPrefs(kAudioEncPcm);
    SetPrefInt("overall.audio.inputTracks", 2);
    SetPrefInt("overall.audio.outputTracks", 1);
    SetPrefInt("overall.audio.trackMixing", row.mode);
    UseAudioDecoders({"--const 1000,3000 --audio-bytes 176400", "--const -400,-800 --audio-bytes 176400"});
    TaskItem* t = AudioTask(1000, 2);
    CTranscodeContext* ctx = SetUpContext(t, true);
    ASSERT_EQ(ctx->inputTracks, 2);
    ASSERT_TRUE(ctx->RunAudioJob(false));
    WavFile wav;
    ASSERT_TRUE(wav.Load(ctx->outputName));
    // Two tracks of one second give one second, as they are mixed side by side and not joined end
    // to end.
    ASSERT_EQ(wav.Frames(), 44100);
    // The first two frames, the middle and the last one, so an error at either edge of the stream
    // is seen.
    for (int f : {0, 1, 22050, 44099}) {
      EXPECT_EQ(wav.Sample(f, 0), row.left);
      EXPECT_EQ(wav.Sample(f, 1), row.right);
    }
  }
}

TEST(MixTracks, ReadsEverySampleWidthAsTheFormatGives) {
  struct Row {
    // The rows are chosen for sums that leave the sample width. In 16 bits 30000 + 30000 does not
    // fit though its mean does, and in the last row 4000000000 is beyond a signed 32-bit sum.
    int bits;
    int32_t aL, aR, bL, bR;
    int32_t left, right;  // mode 0
  } rows[] = {
      {8, 100, -60, 20, 40, 20, 30},
      {16, 30000, 30000, -32768, -32768, 30000, -32768},
      {24, 8000000, -8000000, 4000000, 2000000, 0, 3000000},
      {32, 2000000000, 2000000000, -2000000000, 0, 2000000000, -1000000000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bits);
    const int b = r.bits / 8;
    std::vector<uint8_t> first(2 * b), second(2 * b), mixed(2 * b);
    auto put = [&](std::vector<uint8_t>& buf, int at, int32_t v) {
      // 8-bit PCM is unsigned with its zero at 128, so -60 is stored as 68. The wider formats are
      // signed.
      const uint32_t u = r.bits == 8 ? static_cast<uint32_t>(v + 128) : static_cast<uint32_t>(v);
      // Samples are stored with the low byte first, as in a WAV file.
      for (int i = 0; i < b; ++i) buf[at * b + i] = static_cast<uint8_t>(u >> (8 * i));
    };
    auto get = [&](const std::vector<uint8_t>& buf, int at) {
      uint32_t u = 0;
      for (int i = 0; i < b; ++i) u |= static_cast<uint32_t>(buf[at * b + i]) << (8 * i);
      if (r.bits == 8) return static_cast<int32_t>(u) - 128;
      const int shift = 32 - r.bits;
      // Moves the sample's sign bit to bit 31 and shifts back, which fills the upper bits with the
      // sign. Otherwise a negative 24-bit value would read as a large positive one.
      return static_cast<int32_t>(u << shift) >> shift;
    };
    put(first, 0, r.aL), put(first, 1, r.aR), put(second, 0, r.bL), put(second, 1, r.bR);
    MixTracks(first.data(), second.data(), mixed.data(), 1, r.bits, 0);
    EXPECT_EQ(get(mixed, 0), r.left);
    EXPECT_EQ(get(mixed, 1), r.right);
    // Mode 1 on the same input must give the same two means with the sides exchanged.
    MixTracks(first.data(), second.data(), mixed.data(), 1, r.bits, 1);
    EXPECT_EQ(get(mixed, 0), r.right);
    EXPECT_EQ(get(mixed, 1), r.left);
  }
}

TEST(AudioArithmetic, DelaysAndHeaderSizesStayWhole) {
  EXPECT_EQ(DelayBytes(333, 48000 * 18, 18) % 18, 0);
  EXPECT_EQ(DelayBytes(333, 48000 * 18, 18), 15984 * 18);
  // 333 ms at 176400 bytes a second is 58741.2 bytes. Cut down to whole 4-byte frames it is 58740;
  // one byte more would shift every later sample.
  EXPECT_EQ(DelayBytes(333, 44100 * 4, 4), 58740);  // not 58741
  EXPECT_EQ(DelayBytes(1500, 44100 * 4, 0), 264600);  // a format without a block size
  // A negative delay needs no silence, so the size is 0 and not a negative count.
  EXPECT_EQ(DelayBytes(-5, 44100 * 4, 4), 0);
  // Four hours of CD audio pass 31 bits, eight pass the field: the size is
  // computed in 64 bits and kept within the field.
  EXPECT_EQ(WavDataSizeFor(176400, 4LL * 3600 * 1000), 2540160000LL);
  EXPECT_EQ(WavDataSizeFor(176400, 8LL * 3600 * 1000), kWavMaxDataBytes);
  EXPECT_EQ(WavDataSizeFor(176400, 20LL * 60 * 1000), 211680000);
  // A duration of 0 gives -1, which keeps an unknown length apart from a real size.
  EXPECT_EQ(WavDataSizeFor(176400, 0), -1);
}

// Splits three seconds of sound at one second and checks where the segment ends. The split
// settings are global and are put back to 0 straight after the run.
TEST_F(RunTest, TimeSplitEndsTheSegmentAtTheLimitNotAtTheFirstBuffer) {
  AudioPrefs(kAudioEncPcm);
  UseAudioDecoders({"--pattern --audio-bytes 529200"});  // 3 s
  TaskItem* t = AudioTask(3000);
  CTranscodeContext* ctx = SetUpContext(t, true);
  g_coreContext.taskMode = 3;
  g_queue.splitMode = 0;
  g_queue.splitParam = 1000;  // 1 s
  g_queue.partCounter = 0;
  ASSERT_TRUE(ctx->RunAudioJob(false));
  g_coreContext.taskMode = 0;
  g_queue.splitParam = 0;
  EXPECT_EQ(t->state.load(), kTaskSplitting);
  const double seconds = ctx->stats.audioTime;
  EXPECT_GE(seconds, 1.0);
  // The limit may be overshot by one buffer of 32768 bytes, about 0.186 s at 176400 bytes a
  // second, plus a millisecond for rounding.
  EXPECT_LT(seconds, 1.0 + 32768.0 / 176400 + 0.001);
}

TEST_F(RunTest, AStalledDecoderEndsTheTaskInErrorWithinTheWatchdogTime) {
  // The host answers every question with yes (keep waiting), as a headless
  // run does: only the watchdog can end the task.
  g_coreContext.callback = [](int, const void*, intptr_t) { return 1; };
  SetPrefInt("overall.video.timeout", 1000);
  SetPrefInt("overall.audio.timeout", 1000);
  VideoPrefs(kVideoEncXvid, kContainerNone);
  // The decoder gives 5 of the 100 frames the task expects and then holds without exiting, so the
  // run sees neither an end of stream nor a failed process.
  UseVideoDecoder("--frames 5 --width 160 --height 120 --hold 60000");
  TaskItem* t = VideoTask(100);
  CTranscodeContext* ctx = SetUpContext(t, false);
  const auto start = Clock::now();
  ctx->Run();
  const double took = Seconds(start);
  g_coreContext.callback = nullptr;
  EXPECT_EQ(t->state.load(), kTaskError);
  EXPECT_LT(took, StallLimitMs() / 1000.0 + 5.0);
  // The lower limit matters as much as the upper one: a task that failed at once, without waiting
  // out the stall time, would also end in error.
  EXPECT_GE(took, StallLimitMs() / 1000.0 - 0.5);
}

TEST_F(RunTest, PauseHoldsThePipelineAndStopEndsTheRun) {
  VideoPrefs(kVideoEncXvid, kContainerNone);
  UseVideoDecoder("--frames 2000 --width 160 --height 120 --frame-delay 5");
  TaskItem* t = VideoTask(2000);
  CTranscodeContext* ctx = SetUpContext(t, false);
  std::thread run([&] { ctx->Run(); });
  // A failed ASSERT leaves the test early, and destroying a thread that is still joinable
  // terminates the process. The guard is declared after the thread and so destroyed before it: it
  // stops the task and joins. After the normal join it does nothing.
  struct StopOnExit {
    TaskItem* task;
    std::thread& thread;
    ~StopOnExit() {
      if (!thread.joinable()) return;
      SetTaskState(task, kTaskStopping);
      thread.join();
    }
  } guard{t, run};
  const auto start = Clock::now();
  while (ctx->stats.framesEncoded.load() < 20 && Seconds(start) < 20) SleepMs(20);
  ASSERT_GE(ctx->stats.framesEncoded.load(), 20);
  // As pausing a task does: the state, and the encoder suspended.
  t->state = kTaskPaused;
  // The argument 0 suspends the encoder and 1 lets it go on.
  ctx->videoEncoder->Suspend(0);
  SleepMs(800);  // what was in flight settles
  const int paused = ctx->stats.framesEncoded.load();
  SleepMs(1200);
  // One frame is allowed for, which may have been under way when the count was taken.
  EXPECT_LE(ctx->stats.framesEncoded.load(), paused + 1) << "frames moved while paused";
  ctx->videoEncoder->Suspend(1);
  t->state = kTaskEncoding;
  const auto resumed = Clock::now();
  while (ctx->stats.framesEncoded.load() < paused + 20 && Seconds(resumed) < 20) SleepMs(20);
  EXPECT_GE(ctx->stats.framesEncoded.load(), paused + 20);
  const auto stopped = Clock::now();
  SetTaskState(t, kTaskStopping);
  run.join();
  EXPECT_LT(Seconds(stopped), 5.0);
  EXPECT_EQ(t->state.load(), kTaskStopping);
  // Fewer than 2000 frames shows that the stop cut the run short and that it did not simply
  // finish.
  EXPECT_LT(ctx->stats.framesEncoded.load(), 2000);
  // Once Run has returned, both worker threads must have ended, as they work on the context.
  EXPECT_FALSE(ctx->videoDecodeThread.IsRunning());
  EXPECT_FALSE(ctx->videoEncodeThread.IsRunning());
}

TEST_F(RunTest, AKilledEncoderEndsTheTaskInError) {
  AudioPrefs(kAudioEncLame);
  // 10 s of audio whose second half waits behind a gate: until the killer
  // has struck, the encoder waits for samples it was promised and cannot
  // end by itself.
  const std::string gate = dir_.file("gate");
  // 1764000 bytes are 10 s at 176400 bytes a second.
  UseAudioDecoders({"--audio-bytes 1764000 --pattern --gate " + gate});
  TaskItem* t = AudioTask(10000);
  CTranscodeContext* ctx = SetUpContext(t, true);
  std::atomic<bool> killed{false};
  std::thread killer([this, ctx, &killed] {
    const auto start = Clock::now();
    while (Seconds(start) < 15) {
      // Waits until more than a second of sound has been written, so the encoder is struck in the
      // middle of its work and not while starting.
      if (ctx->stats.audioBytesWritten.load() < 200000) {
        SleepMs(5);
        continue;
      }
      std::string pid;
      // Limited to direct children of this process with exactly this name, so an encoder started
      // by something else is left alone.
      RunShell("pgrep -P " + std::to_string(getpid()) + " -x lame", &pid);
      if (!pid.empty()) {
        killed = RunShell("kill -9 " + pid) == 0;
        break;
      }
      SleepMs(20);
    }
    // The gate is opened whether or not the encoder was found. Otherwise the decoder would keep
    // waiting and the run could not end; the check of killed then reports the miss.
    dir_.write("gate", "");
  });
  ctx->RunAudioJob(false);
  killer.join();
  EXPECT_TRUE(killed.load()) << "the encoder was not found at work";
  EXPECT_EQ(t->state.load(), kTaskError);
}

}  // namespace
