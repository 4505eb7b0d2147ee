// The encoder monitor against encoders whose console is a real child's
// output: what the console parsers read reaches the context's statistics,
// while the encoder runs and from its last words; while the pipeline feeds
// the encoder, its own frame count and time stand.
#include "core/engine/videothreads.h"

#include <gtest/gtest.h>

#include <string>

#include "contextfixture.h"
#include "core/childprocess.h"
#include "core/framecache.h"
#include "core/encodertypes.h"
#include "encoders/ffmpegencoder.h"
#include "encoders/videoencoder.h"
#include "platform/system.h"
#include "platform/workerthread.h"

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

}  // namespace
