// The decoder pipe protocol against a decoder program of our own.
#include "core/childprocess.h"
#include "core/context.h"
#include "core/source.h"
#include "support/testprefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kFake = std::string(FQ_TEST_BIN_DIR) + "/programs/fake_decoder";

// Lists the open descriptors of this process by number, as text. If the directory cannot be opened
// the set is empty.
std::set<std::string> OpenDescriptors() {
  std::set<std::string> out;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return out;
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    // The listing itself needs a descriptor. It is closed before the function returns, so it must
    // not count as open.
    if (e->d_name[0] == '.' || std::to_string(own) == e->d_name) continue;
    out.insert(e->d_name);
  }
  closedir(d);
  return out;
}

// A video source whose decoder is the fake decoder.
struct FakeSource : CVideoSource {
  explicit FakeSource(std::string a) : args(std::move(a)) {}
  // v and a are the descriptor numbers the decoder writes to. A negative a means there is no audio
  // pipe, and the option is then left out.
  std::string GetCommandLine(CTranscodeContext*, int v, int a) override {
    std::string cmd = Q(kFake) + " --video-fd " + std::to_string(v);
    if (a >= 0) cmd += " --audio-fd " + std::to_string(a);
    return cmd + " " + args;
  }
  // OpenPipes takes its command from GetCommandLine, so a derived source can change the program
  // started without changing Open.
  bool Open(CTranscodeContext* ctx) override {
    CVideoSource::Open(ctx);
    return OpenPipes(ctx, 0, kVideoPipeSize, kDecoderAliveWaitMs);
  }
  bool ReadHeader(CTranscodeContext* ctx) override { return ReadPipeHeaders(ctx); }
  std::string args;
};

// An audio source reading a WAV stream from a pipe named on the command line.
struct FakeAudioSource : CAudioSource {
  explicit FakeAudioSource(std::string a) : args(std::move(a)) {}
  bool Open(CTranscodeContext*) override {
    // No limit until a test sets one after Open.
    byteLimit = UINT64_MAX;
    // audioFd keeps the end read here, and fds holds the write end that is meant for the decoder.
    int fds[1] = {-1};
    if (!CreatePipePair(&audioFd, &fds[0], 0)) return false;
    const std::string cmd = Q(kFake) + " --audio-fd " + std::to_string(fds[0]) + " " + args;
    if (!StartDecoder(cmd, 0, fds, 1, 0)) {
      // The read end already exists when the start fails, so Shutdown has to close it before Open
      // reports the failure.
      Shutdown();
      return false;
    }
    return true;
  }
  bool ReadHeader(CTranscodeContext* ctx) override { return ReadWavHeaderFrom(audioFd, ctx); }
  // The decoder is stopped before the read end is closed; the other way round it could still be
  // writing into a pipe without a reader.
  void Shutdown() override {
    StopDecoder(kDecoderStopWaitMs);
    CloseFd(audioFd);
  }
  std::string args;
};

class DecoderPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadTestPrefs(kSourceTestPrefs);
    before_ = OpenDescriptors();
  }
  // TearDown runs after the locals of the test body are destroyed, so descriptors closed by a
  // source's destructor count as closed. The comparison covers both ends of every pipe.
  void TearDown() override { EXPECT_EQ(OpenDescriptors(), before_) << "a descriptor was leaked"; }
  std::set<std::string> before_;
};

TEST_F(DecoderPipe, FramesUntilTheDecoderEnds) {
  // Five frames of 192 bytes are 960 bytes, little enough to fit into the pipe at once. The linger
  // keeps the decoder alive after writing them, so that IsRunning still finds it.
  FakeSource s("--frames 5 --width 16 --height 8 --fps 25/1 --linger 800");
  CTranscodeContext ctx(0);
  ASSERT_TRUE(s.Open(&ctx));
  EXPECT_TRUE(s.IsRunning());
  ASSERT_TRUE(s.ReadHeader(&ctx));
  EXPECT_EQ(s.videoFormat.width, 16);
  EXPECT_EQ(s.videoFormat.height, 8);
  EXPECT_EQ(s.videoFormat.fieldOrder, 'p');
  EXPECT_EQ(s.videoFormat.fpsNum, 25);
  EXPECT_EQ(s.videoFormat.frameCount, 5);
  // An I420 frame takes one and a half bytes per pixel: 16 * 8 * 3 / 2 = 192.
  ASSERT_EQ(s.SetupFrames(&ctx), 192);
  std::vector<uint8_t> frame(192);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(s.ReadFrame(frame.data()), 192) << i;
    // The fake decoder fills frame i with the value i. Looking at the first and last byte shows
    // that reads stay aligned to frames.
    EXPECT_EQ(frame[0], i);
    EXPECT_EQ(frame[191], i);
  }
  // The end of the stream is a negative result, not zero.
  EXPECT_LT(s.ReadFrame(frame.data()), 0);
  s.Shutdown();
  EXPECT_EQ(s.process, nullptr);
  EXPECT_EQ(s.videoFd, -1);
  EXPECT_FALSE(s.IsRunning());
}

TEST_F(DecoderPipe, DecoderDyingMidFrameEndsTheStream) {
  // Frames larger than the pipe keep the decoder blocked past the start
  // check; it dies half-way through the fifth frame.
  FakeSource s("--frames 4 --width 640 --height 480 --die-mid-frame");
  ASSERT_TRUE(s.Open(nullptr));
  ASSERT_TRUE(s.ReadHeader(nullptr));
  const int size = s.SetupFrames(nullptr);
  // 640 * 480 * 3 / 2 = 460800 bytes.
  ASSERT_EQ(size, 460800);
  std::vector<uint8_t> frame(static_cast<size_t>(size));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(s.ReadFrame(frame.data()), size) << i;
  // The half frame is not delivered. The end is lasting, so a second read fails too, and
  // frameCount stays at the four whole frames.
  EXPECT_LT(s.ReadFrame(frame.data()), 0);
  EXPECT_LT(s.ReadFrame(frame.data()), 0);
  EXPECT_EQ(s.frameCount, 4u);
  s.Shutdown();
}

TEST_F(DecoderPipe, FrameLimitStopsEarly) {
  FakeSource s("--frames 50 --width 8 --height 8 --fps 25/1 --linger 2000");
  CTranscodeContext ctx(0);
  // 200 ms at 25 frames per second are 5 frames of 40 ms each, which becomes the frame limit
  // although the decoder offers 50.
  ctx.length = 200;
  ASSERT_TRUE(s.Open(&ctx));
  ASSERT_TRUE(s.ReadHeader(&ctx));
  s.SetupFrames(&ctx);
  EXPECT_EQ(s.frameLimit, 5u);
  // 8 * 8 * 3 / 2 = 96 bytes for one frame.
  std::vector<uint8_t> frame(96);
  int frames = 0;
  while (s.ReadFrame(frame.data()) > 0) ++frames;
  EXPECT_EQ(frames, 5);
  // The decoder still runs; Shutdown ends it.
  s.Shutdown();
  EXPECT_EQ(s.process, nullptr);
}

TEST_F(DecoderPipe, DecoderFailingWithinTheStartWaitFailsOpen) {
  FakeSource s("--exit-at-once --exit-code 2");
  // A failed Open cleans up after itself: no process object and no descriptor may remain, since no
  // Shutdown follows here.
  EXPECT_FALSE(s.Open(nullptr));
  EXPECT_EQ(s.process, nullptr);
  EXPECT_EQ(s.videoFd, -1);
  // The program does not exist, so this start fails for another reason than an exit code, with the
  // same result for the caller.
  struct Missing : FakeSource {
    Missing() : FakeSource("") {}
    std::string GetCommandLine(CTranscodeContext*, int, int) override { return "\"/nonexistent/decoder\""; }
  } m;
  EXPECT_FALSE(m.Open(nullptr));
  EXPECT_EQ(m.videoFd, -1);
}

// A short source is decoded into the pipes before the start wait is over:
// a decoder that has ended successfully by then has started.
TEST_F(DecoderPipe, ShortSourceDecodedWithinTheStartWaitOpens) {
  FakeSource s("--frames 3");
  ASSERT_TRUE(s.Open(nullptr));
  ASSERT_TRUE(s.ReadHeader(nullptr));
  // Without size options the fake decoder sends 16 by 8 pixels.
  EXPECT_EQ(s.SetupFrames(nullptr), 16 * 8 * 3 / 2);
  std::vector<uint8_t> frame(static_cast<size_t>(s.frameSize));
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(s.ReadFrame(frame.data()), s.frameSize) << "frame " << f;
    EXPECT_EQ(frame[0], f);
  }
  EXPECT_LT(s.ReadFrame(frame.data()), 0);
  s.Shutdown();
  // Ending at once with a failure is no start.
  FakeSource failing("--frames 3 --exit-code 1");
  EXPECT_FALSE(failing.Open(nullptr));
}

// With its start check left to the reader, the decoder is read from its
// first moment; a failure within the start wait is still seen afterwards.
TEST_F(DecoderPipe, OverlappedStartCheckReadsAtOnceAndStillSeesAFailure) {
  const struct {
    const char* name;
    const char* args;
    bool started;
  } rows[] = {
      {"fails after its frames", "--frames 3 --exit-code 1", false},
      {"finishes its frames", "--frames 3", true},
      {"still runs", "--frames 3 --linger 2000", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSource s(row.args);
    // This has to be set before Open, which otherwise waits for the start check itself.
    s.overlapStartCheck = true;
    // Open succeeds in the failing row as well, because its verdict is put off until
    // ConfirmStarted.
    ASSERT_TRUE(s.Open(nullptr));
    ASSERT_TRUE(s.ReadHeader(nullptr));
    ASSERT_GT(s.SetupFrames(nullptr), 0);
    std::vector<uint8_t> frame(static_cast<size_t>(s.frameSize));
    for (int f = 0; f < 3; ++f) {
      ASSERT_EQ(s.ReadFrame(frame.data()), s.frameSize) << "frame " << f;
      EXPECT_EQ(frame[0], f);
    }
    // Only the first call tells the outcome. The second answers true even after a failure, so a
    // caller has to keep the first answer.
    EXPECT_EQ(row.started, s.ConfirmStarted());
    EXPECT_TRUE(s.ConfirmStarted()) << "asked once";
    s.Shutdown();
  }
}

TEST_F(DecoderPipe, HeaderChecks) {
  {
    // A record length of 40 is refused as a whole, unlike the shorter one below.
    FakeSource s("--length 40 --linger 800");
    ASSERT_TRUE(s.Open(nullptr));
    EXPECT_FALSE(s.ReadHeader(nullptr));
    s.Shutdown();
  }
  {
    // A short record fills what it holds.
    FakeSource s("--length 20 --width 32 --fps 30/1 --linger 800");
    // A record of 20 bytes delivers the width and fpsNum but not frameCount, which keeps the 77
    // set here. Setting fpsDen beforehand makes 30/1 a complete rate even if the record stops
    // before that field.
    s.videoFormat.fpsDen = 1;
    s.videoFormat.frameCount = 77;
    ASSERT_TRUE(s.Open(nullptr));
    ASSERT_TRUE(s.ReadHeader(nullptr));
    EXPECT_EQ(s.videoFormat.width, 32);
    EXPECT_EQ(s.videoFormat.fpsNum, 30);
    EXPECT_EQ(s.videoFormat.frameCount, 77);
    s.Shutdown();
  }
}

// A header as a decoder writes it: the 32-bit length and the record.
bool ReadHeaderBytes(CVideoSource& s, const VideoFormatInfo& info, uint32_t length = kVideoFormatInfoSize) {
  uint8_t bytes[4 + kVideoFormatInfoSize];
  // The length goes out with its lowest byte first, whatever the byte order of the machine.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
  EncodeVideoFormatInfo(info, bytes + 4);
  int w = -1;
  EXPECT_TRUE(CreatePipePair(&s.videoFd, &w, 0));
  // The header is small enough for the pipe to hold, so one thread can write it all before it
  // starts to read.
  EXPECT_EQ(::write(w, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  // With the write end closed, a reader that wants more bytes meets the end of the stream instead
  // of waiting forever.
  CloseFd(w);
  return s.ReadPipeHeaders(nullptr);
}

// Sizes no decoder can send are refused, so the task fails instead of the
// frame size overflowing.
TEST_F(DecoderPipe, FrameSizesNoDecoderSendsAreRefused) {
  // As a signed value this is -2147483648. Two such sides multiply to a positive 2^62, so a test
  // of the product's sign would not notice them.
  const int32_t kHuge = static_cast<int32_t>(0x80000000u);
  // Each side is limited as well as the whole frame. 65536 by 2 in I420 would need only 196608
  // bytes and is refused for its width, while 32768 is still accepted. At 32768 by 32768, BGR24
  // needs 3221225472 bytes, more than a signed 32-bit size can hold, and I420 needs 1610612736,
  // which fits.
  const struct {
    int32_t width, height, kind;
    bool accepted;
  } rows[] = {
      {kHuge, kHuge, kColorBGR24, false},  // the frame size overflows 64 bits
      {kHuge, kHuge, kColorI420, false},
      {-1, 8, kColorI420, false},
      {16, -8, kColorI420, false},
      {0, 8, kColorI420, false},
      {16, 0, kColorI420, false},
      {65536, 2, kColorI420, false},
      {32768, 32768, kColorBGR24, false},  // more than a frame can hold
      {32768, 32768, kColorI420, true},
      {7680, 4320, kColorYUY2, true},
      {16, 8, kColorI420, true},
      {1, 1, kColorBGR24, true},
  };
  for (const auto& r : rows) {
    CVideoSource s;
    VideoFormatInfo info;
    info.colorKind = r.kind;
    info.width = r.width;
    info.height = r.height;
    info.fieldOrder = 'p';
    info.fpsNum = 25;
    info.fpsDen = 1;
    EXPECT_EQ(ReadHeaderBytes(s, info), r.accepted) << r.width << "x" << r.height << " kind " << r.kind;
    if (r.accepted) {
      // SetupFrames returns the frame size as an int, so an accepted size must come out positive
      // and not wrapped.
      EXPECT_GT(s.SetupFrames(nullptr), 0);
    }
  }
}

TEST_F(DecoderPipe, ImplausibleFrameRateTakesTheTaskRate) {
  // 30000 frames per second and a zero denominator are replaced by the task's 25/1. 24000/1001
  // stays as it is: the quotient of about 23.98 is judged, not the large numerator.
  struct {
    const char* fps;
    int num, den;
  } rows[] = {{"30000/1", 25, 1}, {"25/0", 25, 1}, {"120/1", 120, 1}, {"24000/1001", 24000, 1001}};
  for (auto& r : rows) {
    FakeSource s(std::string("--fps ") + r.fps + " --linger 800");
    TaskItem* task = NewTask("/media/in.avi");
    VideoStreamInfo* v = AppendVideoStream(task);
    v->fpsNum = 25;
    v->fpsDen = 1;
    CTranscodeContext ctx(0);
    // The replacement rate is found through the owner of the context, whose video stream carries
    // 25/1. The task therefore has to live until the header is read, and is freed only after
    // Shutdown.
    ctx.owner = task;
    ASSERT_TRUE(s.Open(&ctx));
    ASSERT_TRUE(s.ReadHeader(&ctx));
    EXPECT_EQ(s.videoFormat.fpsNum, r.num) << r.fps;
    EXPECT_EQ(s.videoFormat.fpsDen, r.den) << r.fps;
    s.Shutdown();
    FreeTask(task);
  }
}

TEST_F(DecoderPipe, VideoSourceDeliversAudioOnItsSecondPipe) {
  FakeSource s("--frames 2 --width 8 --height 8 --audio-bytes 10000 --linger 800");
  // This has to be set before Open, which creates the second pipe only for a source with audio.
  s.hasAudio = true;
  s.sampleRate = 8000;  // replaced by the decoder's header
  ASSERT_TRUE(s.Open(nullptr));
  ASSERT_GE(s.videoAudioFd, 0);
  ASSERT_TRUE(s.ReadHeader(nullptr));
  EXPECT_EQ(s.sampleRate, 44100);
  // 44100 samples per second at 4 bytes for each pair of 16-bit samples.
  EXPECT_EQ(s.bytesPerSecond, 176400);
  std::vector<uint8_t> buf(4096);
  uint64_t total = 0;
  // All audio is read before any video. That works because two frames of 96 bytes wait in the
  // video pipe without blocking the decoder; larger frames could leave both sides waiting for each
  // other.
  int r;
  while ((r = s.ReadAudio(buf.data(), 4096)) > 0) total += static_cast<uint64_t>(r);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(total, 10000u);
  EXPECT_EQ(s.bytesRead, 10000u);
  s.SetupFrames(nullptr);
  EXPECT_EQ(s.ReadFrame(buf.data()), 96);
  EXPECT_EQ(s.ReadFrame(buf.data()), 96);
  s.Shutdown();
  EXPECT_EQ(s.videoAudioFd, -1);
}

TEST_F(DecoderPipe, AudioSourceHonoursItsByteLimit) {
  FakeAudioSource a("--audio-bytes 50000");
  ASSERT_TRUE(a.Open(nullptr));
  ASSERT_TRUE(a.ReadHeader(nullptr));
  // The limit is set after the header has been read. 1002 is no multiple of the 4-byte sample
  // block, so the source may stop at 1000 or at 1002, and both are accepted below.
  a.byteLimit = 1002;
  std::vector<uint8_t> buf(4096);
  uint64_t total = 0;
  int r;
  while ((r = a.ReadAudio(buf.data(), 4096)) > 0) total += static_cast<uint64_t>(r);
  EXPECT_EQ(r, -1);
  EXPECT_LE(total, 1002u);
  EXPECT_GE(total, 1000u);
  // The position is in milliseconds: 176400 bytes make a second, so 1000 bytes give 100000 / 17640
  // = 5 after truncation.
  EXPECT_EQ(a.GetPosition(), total * 100 / 17640);
  a.Shutdown();
}

TEST_F(DecoderPipe, DecoderPriorityFollowsTheProcessorCount) {
  // The priority rule looks at the global core context, so the pointer and the processor count are
  // both saved here and put back at the end.
  CoreContext* saved = g_core;
  g_core = &g_coreContext;
  const int savedCount = g_coreContext.systemInfo.processorCount;
  struct {
    int cpus;
    bool lowered;
  } rows[] = {{2, true}, {3, false}};
  for (auto& r : rows) {
    g_coreContext.systemInfo.processorCount = r.cpus;
    // Frames of this size block the decoder in its first write, so it is certain to be alive while
    // its priority is read twice.
    FakeSource s("--frames 4 --width 640 --height 480");
    ASSERT_TRUE(s.Open(nullptr));
    const int before = getpriority(PRIO_PROCESS, s.process->Pid());
    s.SetDecoderPriority();
    const int after = getpriority(PRIO_PROCESS, s.process->Pid());
    // A larger nice value means a lower priority. With two processors the decoder has to give way;
    // with three it keeps its priority.
    if (r.lowered) EXPECT_GT(after, before) << r.cpus;
    else EXPECT_EQ(after, before) << r.cpus;
    s.Shutdown();
  }
  g_coreContext.systemInfo.processorCount = savedCount;
  g_core = saved;
}

TEST_F(DecoderPipe, SlaveModeCommandsGoToTheDecodersInput) {
  // The second argument contributes 0x1000 and the third 0x2000, independently of each other.
  EXPECT_EQ(CAudioSource::DecoderProcessFlags(true, true, true), 0x3000u);
  EXPECT_EQ(CAudioSource::DecoderProcessFlags(false, true, false), 0x1000u);
  EXPECT_EQ(CAudioSource::DecoderProcessFlags(false, false, true), 0x2000u);
  EXPECT_EQ(CAudioSource::DecoderProcessFlags(false, false, false), 0u);
  struct Slave : FakeSource {
    // slaveMode is set in the constructor because Open computes the process flags from it.
    Slave() : FakeSource("--frames 1 --linger 800") { slaveMode = true; }
    bool Open(CTranscodeContext* ctx) override {
      return OpenPipes(ctx, DecoderProcessFlags(slaveMode, feedInput, false), kVideoPipeSize, kDecoderAliveWaitMs);
    }
  } s;
  ASSERT_TRUE(s.Open(nullptr));
  // The result is the number of bytes written: 12 characters and the line feed. After Shutdown
  // there is no input left, and the answer is -1.
  EXPECT_EQ(s.WriteVideo("screenshot 0\n", 13), 13);
  s.Shutdown();
  EXPECT_EQ(s.WriteVideo("x", 1), -1);
}

TEST_F(DecoderPipe, DestroyingAnOpenSourceReleasesEverything) {
  // Four such frames would not be needed to block it: already the first is larger than the pipe,
  // so the decoder is still writing when the source is deleted. The check in TearDown then finds
  // any descriptor the destructors left open.
  auto* s = new FakeSource("--frames 3 --width 640 --height 480");
  ASSERT_TRUE(s->Open(nullptr));
  CEncoder* base = s;
  delete base;  // no Shutdown: the destructors close and end everything
}

// What Debian's ffmpeg writes into a pipe: a LIST chunk between the format
// and the data. The header is read up to the first sample, and the
// canonical header of the stream is kept.
TEST_F(DecoderPipe, WavStreamWithOtherChunksBeforeItsData) {
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const std::string pcm = "\x01\x02\x03\x04\x05\x06\x07\x08";
  // The lengths of RIFF and data are 0xFFFFFFFF because a writer to a pipe cannot go back to fill
  // them in. The LIST length of 26 is 4 for INFO, 4 for ISFT, 4 for the inner length and 14 for
  // the text with its terminating zero. A reader that skipped a wrong amount would return header
  // bytes as samples.
  const std::string stream = "RIFF" + le32(0xFFFFFFFF) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(48000) +
                             le32(192000) + le16(4) + le16(16) + "LIST" + le32(26) + "INFOISFT" + le32(14) +
                             std::string("Lavf59.27.100\0", 14) + "data" + le32(0xFFFFFFFF) + pcm;
  int fds[2];
  ASSERT_TRUE(CreatePipePair(&fds[0], &fds[1], 0));
  // The whole stream fits into the pipe, so it can be written before anyone reads.
  ASSERT_EQ(::write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  ::close(fds[1]);
  CAudioSource s;
  // The source now owns the read end and closes it in its destructor.
  s.audioFd = fds[0];
  ASSERT_TRUE(s.ReadWavHeaderFrom(s.audioFd, nullptr));
  EXPECT_EQ(s.sampleRate, 48000);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.bitsPerSample, 16);
  uint8_t canonical[kWavHeaderSize];
  // A length of -1 stands for unknown. The kept header must match this one byte for byte, with no
  // trace of the LIST chunk.
  MakeWavHeader(canonical, 48000, 2, 16, -1);
  EXPECT_EQ(0, std::memcmp(s.wavHeader, canonical, kWavHeaderSize));
  char buf[64];
  // 64 bytes are asked for, but the stream ends after two sample blocks of 4 bytes, so a short
  // count is returned.
  ASSERT_EQ(s.ReadAudio(buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), pcm);
}

}  // namespace
