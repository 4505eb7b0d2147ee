// The console parsers of the FFmpeg and MEncoder encoders on status lines
// as Debian's ffmpeg 5.1 and mencoder 1.5 print them: which line counts,
// what is read from it, what only the encoder's own progress may set, and
// the figures that never divide by a zero time nor overwrite another job's.
#include "encoders/ffmpegencoder.h"
#include "encoders/mencoder.h"
#include "h264fixture.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Status lines of ffmpeg 5.1 encoding a 2-second clip: progress lines end
// in a carriage return, the final figures in a line end.
constexpr char kFFmpegRunning[] =
    "Output #0, mp4, to 'o.mp4':\n"
    "frame=   13 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
    "frame=   26 fps= 26 q=28.0 size=       3kB time=00:00:00.52 bitrate=  47.1kbits/s speed=1.03x    \r";
constexpr char kFFmpegFinal[] =
    "frame=   38 fps= 25 q=28.0 size=       6kB time=00:00:01.00 bitrate=  49.0kbits/s speed=0.99x    \r"
    "frame=   50 fps= 25 q=-1.0 Lsize=      10kB time=00:01:01.88 bitrate=  42.9kbits/s speed=0.925x    \n"
    "video:9kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 9.7%\n";

// MEncoder 1.5's status line: position, frames, percentage, frames per
// second, minutes and megabytes left and written, A-V difference and the
// video and audio bitrates.
constexpr char kMencoderLine[] =
    "Pos:  12.4s    310f (41%) 27.50fps Trem:   3min  12mb  A-V:-0.002 [812:128]\r";

class ConsoleParsers : public EncoderLineTest {
 protected:
  void SetUp() override {
    EncoderLineTest::SetUp();
    Reset();
  }
  template <class T>
  static std::unique_ptr<T> Make(int index) {
    return std::unique_ptr<T>(static_cast<T*>(CreateVideoEncoder(index).release()));
  }
  static void Parse(CVideoEncoder* e, const char* text, EncoderProgress* p) {
    e->ParseProgress(text, static_cast<int>(std::strlen(text)), p);
  }
  NoteRecorder notes_;
};

TEST_F(ConsoleParsers, FFmpegReadsTheLastCompleteStatusLine) {
  auto e = Make<CFFmpeg>(kVideoEncFFmpeg);
  e->progressFromEncoder = true;
  e->startTick = GetTickCount32() - 2000;
  EncoderProgress p;
  Parse(e.get(), kFFmpegRunning, &p);
  EXPECT_EQ(26, p.frames);
  EXPECT_EQ(3, p.sizeKB);
  EXPECT_EQ(0, p.position);  // 0.52 s in whole seconds
  EXPECT_EQ(47, p.bitrate);
  EXPECT_NEAR(13.0, p.fps, 0.5);  // 26 frames in about two seconds
  // The final figures, ended by a line end, count as complete.
  Parse(e.get(), kFFmpegFinal, &p);
  EXPECT_EQ(50, p.frames);
  EXPECT_EQ(10, p.sizeKB);
  EXPECT_EQ(61, p.position);  // 00:01:01.88
  EXPECT_EQ(42, p.bitrate);
}

TEST_F(ConsoleParsers, FFmpegNeedsACompleteStatusLine) {
  auto e = Make<CFFmpeg>(kVideoEncFFmpeg);
  e->progressFromEncoder = true;
  const struct {
    const char* name;
    const char* text;
  } untouched[] = {
      {"the banner", "Input #0, yuv4mpegpipe, from 'pipe:5':\n  Duration: N/A, start: 0.000000, bitrate: N/A\n"},
      {"a status line still being written", "frame=   26 fps= 26 q=28.0 size=       3kB time=00:00:00.52"},
      {"frame= inside another line", "[libx264] frame=12 I:1\r"},
      {"empty", ""},
  };
  for (const auto& row : untouched) {
    auto fresh = Make<CFFmpeg>(kVideoEncFFmpeg);
    fresh->progressFromEncoder = true;
    EncoderProgress p;
    p.frames = 7;
    p.bitrate = 99;
    Parse(fresh.get(), row.text, &p);
    EXPECT_EQ(7, p.frames) << row.name;
    EXPECT_EQ(99, p.bitrate) << row.name;
  }
  // A run so short that FFmpeg prints its final figures alone.
  EncoderProgress p;
  p.bitrate = 99;
  Parse(e.get(), "frame=   50 fps=0.0 q=-1.0 Lsize=      10kB time=00:00:01.88 bitrate=  42.9kbits/s speed=28.5x\n"
                 "[libx264 @ 0x55] frame I:1     Avg QP:22.13  size:  2458\n",
        &p);
  EXPECT_EQ(50, p.frames);
  EXPECT_EQ(42, p.bitrate);
  // A status line without a bitrate keeps the last one.
  Parse(e.get(), "frame=   13 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A\r", &p);
  EXPECT_EQ(42, p.bitrate);
  EXPECT_EQ(13, p.frames);
  // A status line cut by the end of one console read is read whole with
  // the next.
  Parse(e.get(), "video:9kB audio:0kB\nframe=   77 fps= 25 q=-1.0 Lsize=", &p);
  EXPECT_EQ(13, p.frames);
  Parse(e.get(), "      12kB time=00:00:03.08 bitrate=  31.9kbits/s speed=1x\n", &p);
  EXPECT_EQ(77, p.frames);
  EXPECT_EQ(12, p.sizeKB);
  EXPECT_EQ(31, p.bitrate);
}

// Only the encoder's own progress may move the position; the bitrate is
// always taken. Before a start, or in the very millisecond of it, there is
// no frame rate to reckon.
TEST_F(ConsoleParsers, FFmpegFramesPerSecondNeedTimeAndTheProgressGate) {
  auto e = Make<CFFmpeg>(kVideoEncFFmpeg);
  EncoderProgress p;
  Parse(e.get(), kFFmpegRunning, &p);
  EXPECT_EQ(47, p.bitrate);
  EXPECT_EQ(0, p.frames);
  EXPECT_EQ(0, p.fps);
  e->progressFromEncoder = true;
  ASSERT_EQ(0u, e->startTick.load());  // not started
  Parse(e.get(), kFFmpegRunning, &p);
  EXPECT_EQ(26, p.frames);
  EXPECT_EQ(0, p.fps);
  e->startTick = GetTickCount32() + 60000;  // a clock that has not reached the start
  Parse(e.get(), kFFmpegRunning, &p);
  EXPECT_TRUE(p.fps >= 0 && p.fps < 1) << p.fps;
  e->OnStarted();
  EXPECT_NE(0u, e->startTick.load());
}

TEST_F(ConsoleParsers, MencoderReadsEveryFigure) {
  auto e = Make<CMencoder>(kVideoEncMencoder);
  e->progressFromEncoder = true;
  EncoderProgress p;
  Parse(e.get(), kMencoderLine, &p);
  EXPECT_FLOAT_EQ(12.4f, p.position);
  EXPECT_EQ(310, p.frames);
  EXPECT_FLOAT_EQ(27.5f, p.fps);
  EXPECT_EQ(180, p.remainingS);  // minutes left, in seconds
  EXPECT_EQ(12 * 1024, p.sizeKB);
  EXPECT_EQ(812, p.videoBitrate);
  EXPECT_EQ(128, p.audioBitrate);
  std::vector<Note> status = NoteRecorder::Of(kNotifyExpertStatus);
  ASSERT_EQ(1u, status.size());
  EXPECT_EQ("Pos:  12.4s    310f (41%) 27.50fps Trem:   3min  12mb  A-V:-0.002 [812:128]", status[0].text);
  // Below 10 frames per second MEncoder pads with a blank.
  Parse(e.get(), "Pos:   1.9s     50f (102%)  0.00fps Trem:   0min   0mb  A-V:-0.006 [22:119]\r", &p);
  EXPECT_EQ(0, p.fps);
  EXPECT_EQ(50, p.frames);
}

TEST_F(ConsoleParsers, MencoderLastStatusLine) {
  auto e = Make<CMencoder>(kVideoEncMencoder);
  e->progressFromEncoder = true;
  const struct {
    const char* name;
    const char* text;
  } untouched[] = {
      {"no status", "Writing index...\n"},
      {"no parentheses after the position", "Pos:   1.0s     25f 25.00fps\r"},
      {"the parentheses on a later line", "Pos:   1.0s     25f 25.00fps\n(50%)\n"},
      {"empty", ""},
  };
  for (const auto& row : untouched) {
    auto fresh = Make<CMencoder>(kVideoEncMencoder);
    fresh->progressFromEncoder = true;
    EncoderProgress p;
    p.frames = 3;
    p.videoBitrate = 4;
    Parse(fresh.get(), row.text, &p);
    EXPECT_EQ(3, p.frames) << row.name;
    EXPECT_EQ(4, p.videoBitrate) << row.name;
  }
  EXPECT_TRUE(NoteRecorder::Of(kNotifyExpertStatus).empty());
  // The last of several status lines in one chunk.
  EncoderProgress p;
  Parse(e.get(), "Pos:   1.0s     25f (50%) 25.00fps Trem:   0min   1mb  A-V:0.000 [800:128]\r"
                 "Pos:   1.5s     37f (75%) 25.00fps Trem:   0min   2mb  A-V:0.000 [810:128]\r",
        &p);
  EXPECT_EQ(37, p.frames);
  EXPECT_EQ(810, p.videoBitrate);
  // The final status line followed by MEncoder's summary still counts.
  Parse(e.get(), "Pos:   2.0s     50f (100%) 25.00fps Trem:   0min   3mb  A-V:0.000 [820:128]\n"
                 "Flushing video frames.\nWriting index...\nVideo stream:  820.0 kbit/s  52 frames\n",
        &p);
  EXPECT_EQ(50, p.frames);
  EXPECT_EQ(3 * 1024, p.sizeKB);
  // A status line cut by the end of a console read.
  Parse(e.get(), "Pos:   2.1s     52f (10", &p);
  EXPECT_EQ(50, p.frames);
  Parse(e.get(), "0%) 25.00fps Trem:   0min   3mb  A-V:0.000 [820:128]\r", &p);
  EXPECT_EQ(52, p.frames);
}

// Without its own progress the encoder leaves position, frames and frames
// per second alone; a line cut short ends the parse where it is cut; the
// audio bitrate belongs to the last pass.
TEST_F(ConsoleParsers, MencoderGatesAndCutLines) {
  auto e = Make<CMencoder>(kVideoEncMencoder);
  EncoderProgress p;
  Parse(e.get(), kMencoderLine, &p);
  EXPECT_EQ(0, p.position);
  EXPECT_EQ(0, p.frames);
  EXPECT_EQ(0, p.fps);
  EXPECT_EQ(812, p.videoBitrate);
  EXPECT_EQ(12 * 1024, p.sizeKB);

  e->progressFromEncoder = true;
  EncoderProgress cut;
  Parse(e.get(), "Pos:  12.4s    310f (41%)\r", &cut);
  EXPECT_FLOAT_EQ(12.4f, cut.position);
  EXPECT_EQ(310, cut.frames);
  EXPECT_EQ(0, cut.fps);
  EXPECT_EQ(0, cut.sizeKB);

  SetPrefInt("overall.video.mode", 3);  // two passes, this the first
  EncoderProgress first;
  Parse(e.get(), kMencoderLine, &first);
  EXPECT_EQ(812, first.videoBitrate);
  EXPECT_EQ(0, first.audioBitrate);
}

// The session's remaining time is the running job's own only while it runs
// alone; two jobs each keep theirs in their own progress record.
TEST_F(ConsoleParsers, MencoderRemainingTimeOfParallelJobs) {
  auto e = Make<CMencoder>(kVideoEncMencoder);
  EncoderProgress p;
  g_coreContext.remainingS = 0;
  Parse(e.get(), kMencoderLine, &p);
  EXPECT_EQ(180, g_coreContext.remainingS.load());
  g_coreContext.activeWorkers = 2;
  g_coreContext.remainingS = 42;
  EncoderProgress other;
  Parse(e.get(), "Pos:   1.0s     25f (5%) 25.00fps Trem:  10min   1mb  A-V:0.000 [800:128]\r", &other);
  EXPECT_EQ(600, other.remainingS);
  EXPECT_EQ(42, g_coreContext.remainingS.load());
  g_coreContext.remainingS = 0;
}

}  // namespace
