// The encoder monitor against encoders whose console is a real child's
// output: what the console parsers read reaches the context's statistics,
// while the encoder runs and from its last words; while the pipeline feeds
// the encoder, its own frame count and time stand. The video encode thread
// against a real program reading its pipe.
#include "core/engine/videothreads.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "contextfixture.h"
#include "core/childprocess.h"
#include "core/framecache.h"
#include "core/encodertypes.h"
#include "encoders/ffmpegencoder.h"
#include "encoders/videoencoder.h"
#include "platform/system.h"
#include "platform/workerthread.h"
#include "testsupport.h"

namespace {

// MEncoder 1.5's status line and two of ffmpeg 5.1's, as their programs
// print them.
constexpr char kMencoderLine[] = "Pos:  12.4s    310f (41%) 27.50fps Trem:   3min  12mb  A-V:-0.002 [812:128]\\r";
constexpr char kFFmpegLines[] =
    "frame=   13 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \\r"
    "frame=   26 fps= 26 q=28.0 size=       3kB time=00:00:01.04 bitrate=  47.1kbits/s speed=1.03x    \\r";

class MonitorTest : public EngineTest {};

TEST_F(MonitorTest, TheConsoleFiguresReachTheStatistics) {
  struct Row {
    const char* name;
    int encoder;
    const char* console;
    bool fedByPipe;
    bool exitsAtOnce;  // the figures come with the end of the console
    float videoTime;
    int frames;
    int sizeKB;
    int kbit;
    int remainingS;
  } rows[] = {
      // MEncoder's video and audio bitrates make the output's.
      {"MEncoder reading the source itself", kVideoEncMencoder, kMencoderLine, false, false, 12.4f, 310, 12 * 1024, 940,
       180},
      {"MEncoder fed through its pipe", kVideoEncMencoder, kMencoderLine, true, false, 2.0f, 50, 12 * 1024, 940, 180},
      {"FFmpeg reading the source itself", kVideoEncFFmpeg, kFFmpegLines, false, false, 1.0f, 26, 3, 47, 0},
      {"FFmpeg's last words", kVideoEncFFmpeg, kFFmpegLines, false, true, 1.0f, 26, 3, 47, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    CTranscodeContext ctx(0);
    ctx.frameCache = std::make_unique<CFrameCache>(nullptr, 1 << 20);
    // What the encode thread had counted before the poll.
    ctx.stats.videoTime = 2.0f;
    ctx.stats.framesEncoded = 50;
    ctx.videoEncoder = CreateVideoEncoder(row.encoder);
    CVideoEncoder* enc = ctx.videoEncoder.get();
    ASSERT_NE(enc, nullptr);
    enc->progressFromEncoder = true;
    enc->videoPipe = row.fedByPipe;
    enc->consoleCaptured = true;
    if (auto* ff = dynamic_cast<CFFmpeg*>(enc)) ff->startTick = GetTickCount32() - 2000;
    CChildProcess* p = enc->CreateProcessObject(0);
    p->Init(kCpStdout | kCpStderrToStdout);
    const std::string hold = row.exitsAtOnce ? "" : "; sleep 1";
    ASSERT_TRUE(p->Spawn((std::string("sh -c \"printf %b '") + row.console + "'" + hold + "\"").c_str()));
    CStopRequest stop;
    EXPECT_EQ(0, EncoderMonitorThread(&ctx, stop));
    EXPECT_FLOAT_EQ(row.videoTime, ctx.stats.videoTime.load());
    EXPECT_EQ(row.frames, ctx.stats.framesEncoded.load());
    EXPECT_EQ(row.sizeKB, ctx.stats.videoOutputKB.load());
    EXPECT_EQ(row.kbit, ctx.stats.videoFileKbit.load());
    EXPECT_EQ(row.remainingS, ctx.stats.encoderRemainingS.load());
    if (!row.exitsAtOnce) {
      EXPECT_GT(ctx.frameCache->encoderProgress.load(), 1u) << "a poll counts for the watchdog";
    }
    enc->Shutdown();
  }
}

// A piped encoder whose line is given, with {v} for its video descriptor.
class LineEncoder : public CVideoEncoder {
 public:
  explicit LineEncoder(std::string line) : line_(std::move(line)) { flags = kVefNeverCaptured; }
  const char* GetName() override { return "line"; }
  bool Prepare(TaskItem*) override {
    commandLine = line_;
    for (size_t at; (at = commandLine.find("{v}")) != std::string::npos;)
      commandLine.replace(at, 3, std::to_string(videoChildFd));
    return true;
  }

 private:
  std::string line_;
};

class EncodeThreadTest : public EngineTest {};

// The frames a piped program reads come from the ring's slots themselves:
// with a ring little larger than the pipe and a program that starts
// reading late, the decoder refills every slot many times over while
// frames of it are still in the pipe, and every byte still arrives as the
// decoder wrote it, in order.
TEST_F(EncodeThreadTest, FramesLentToAPipeArriveIntactThroughAFullRing) {
  // Not a whole number of pages, so that neighbouring slots share pages.
  constexpr int kFrameBytes = 64 * 1024 + 100;
  constexpr int kSlots = 20;
  constexpr int kFrames = 120;
  auto pattern = [](int frame, int at) { return static_cast<uint8_t>(frame * 13 + at * 7); };
  const struct {
    const char* name;
    int framing;
  } rows[] = {{"raw frames", 0}, {"YUV4MPEG2 stream", 4}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    TempDir dir;
    const std::string out = dir.file("out");
    CTranscodeContext ctx(0);
    ctx.frameCache = std::make_unique<CFrameCache>(nullptr, static_cast<int64_t>(kSlots) * kFrameBytes);
    ASSERT_TRUE(ctx.frameCache->Allocate(kFrameBytes));
    ASSERT_EQ(kSlots, ctx.frameCache->SlotCount());
    ctx.videoSource = std::make_unique<CVideoSource>();
    ctx.videoInfo = VideoFormatInfo{kColorI420, 16, 16, 'p', 25, 1, 1, 1, 0};
    ctx.videoEncoder = std::make_unique<LineEncoder>("sh -c \"sleep 0.3; exec cat <&{v} >" + out + "\"");
    CVideoEncoder* enc = ctx.videoEncoder.get();
    enc->videoPipe = true;
    enc->noAudio = true;
    enc->framing = row.framing;
    ASSERT_TRUE(enc->Open(nullptr));
    ASSERT_TRUE(enc->Prepare(nullptr));
    ASSERT_TRUE(enc->Start(enc->GetCommandLine().c_str()));

    std::thread decoder([&] {
      CFrameCache& ring = *ctx.frameCache;
      int w = 0;
      for (int f = 0; f < kFrames; ++f) {
        ASSERT_EQ(RingWait::kReady, ring.WaitForFreeSlot(w, 10000, nullptr)) << "frame " << f;
        uint8_t* slot = ring.Slot(w);
        for (int i = 0; i < kFrameBytes; ++i) slot[i] = pattern(f, i);
        ring.PutFrame(w);
        w = ring.Next(w);
      }
      ASSERT_EQ(RingWait::kReady, ring.WaitForFreeSlot(w, 10000, nullptr));
      ring.PutEnd(w);
      ring.decoderDone.Set();
    });
    CStopRequest stop;
    EXPECT_EQ(0, VideoEncodeThread(&ctx, stop));
    decoder.join();
    EXPECT_EQ(kFrames, ctx.stats.framesEncoded.load());
    EXPECT_GT(enc->TakenMark(), 0) << "the frames were lent to the pipe";
    ASSERT_NE(enc->process, nullptr);
    enc->process->Wait(10000);
    enc->Shutdown();

    std::string expected = row.framing == 4 ? Yuv4mpegHeader(&ctx) : std::string();
    for (int f = 0; f < kFrames; ++f) {
      if (row.framing == 4) expected += "FRAME\n";
      for (int i = 0; i < kFrameBytes; ++i) expected += static_cast<char>(pattern(f, i));
    }
    const std::string got = ReadFile(out);
    ASSERT_EQ(expected.size(), got.size());
    size_t first = 0;
    while (first < got.size() && got[first] == expected[first]) ++first;
    EXPECT_EQ(got.size(), first) << "the first byte that differs";
  }
}

}  // namespace
