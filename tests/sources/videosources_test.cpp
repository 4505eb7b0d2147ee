// The video sources: the factory's table, the stream headers they read, the
// player's console while it decodes, and the pass-through of the file.
#include "core/childprocess.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/text.h"
#include "sources/playerconsole.h"
#include "sources/videosources.h"
#include "sourcefixture.h"
#include "sourcemedia.h"
#include "support/testsupport.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// Helper programs of the tests. They are given the numbers of the pipe descriptors to write to, so
// the sources' own pipe handling is exercised without a real decoder.
const std::string kFakeDecoder = std::string(FQ_TEST_BIN_DIR) + "/programs/fake_decoder";
const std::string kFakePlayer = std::string(FQ_TEST_BIN_DIR) + "/programs/fake_player";

// Compares each created source with its row in the table: the name, the filter flag and the
// preference prefix.
TEST_F(SourceTest, EveryVideoTypeMakesItsClass) {
  // Goes one past kVideoSrcMPlayer to cover a number behind the last type tested. A type without a
  // row must still give an object, the default source, and not null.
  for (int type = kVideoSrcDefault; type <= kVideoSrcMPlayer + 1; ++type) {
    std::unique_ptr<CVideoSource> s = CreateVideoSource(type);
    ASSERT_NE(s, nullptr) << "type " << type;
    const VideoSourceRow* row = FindVideoSourceRow(type);
    if (!row) {
      EXPECT_STREQ(s->GetName(), "Default Source") << "type " << type;
      continue;
    }
    EXPECT_STREQ(s->GetName(), row->name) << "type " << type;
    // One flag in the table answers for both the picture filters and the sound filters.
    EXPECT_EQ(s->CanFilterVideo(), (row->flags & kVsFilters) != 0) << row->name;
    EXPECT_EQ(s->CanFilterAudio(), (row->flags & kVsFilters) != 0) << row->name;
    // An empty prefix means that the source has no preferences of its own. Any other prefix must
    // exist in the shipped definitions.
    if (*row->prefix) {
      int type = 0;
      EXPECT_NE(GetPrefInfo(row->prefix, 1, &type), -1) << row->prefix;
    }
  }
  for (const VideoSourceRow* row = kVideoSourceRows; row < kVideoSourceRows + kVideoSourceRowCount; ++row) {
    if (!(row->flags & kVsLaterPart)) continue;
    TaskItem* t = Task("/m/clip.avs");
    EXPECT_FALSE(row->create()->Open(Context(t))) << row->name;
  }
  // The plain source starts nothing and ends at once.
  CVideoSource plain;
  std::vector<char> frame(64);
  // The plain source gets by without a context, so null is accepted here.
  EXPECT_TRUE(plain.Open(nullptr));
  EXPECT_LT(plain.ReadFrame(frame.data()), 0);
}

// One header line and the fields expected from it. The numbers are left at 0 in the rows the
// parser must refuse.
struct Y4mRow {
  const char* name;
  const char* line;
  bool ok;
  int width = 0, height = 0, fpsNum = 0, fpsDen = 0;
  char field = 0;
};
const Y4mRow kY4mRows[] = {
    {"interlaced_pal", "YUV4MPEG2 W720 H576 F25:1 It A16:15", true, 720, 576, 25, 1, 't'},
    {"what_ffmpeg_writes", "YUV4MPEG2 W64 H48 F30000:1001 Ip A1:1 C420mpeg2 XYSCSS=420MPEG2 XCOLORRANGE=LIMITED", true,
     64, 48, 30000, 1001, 'p'},
    {"bottom_field_first", "YUV4MPEG2 W352 H288 F25:1 Ib", true, 352, 288, 25, 1, 'b'},
    {"no_field_order", "YUV4MPEG2 W720 H576 F25:1 A16:15", false},
    {"no_rate_denominator", "YUV4MPEG2 W720 H576 F25 Ip", false},
    {"no_height", "YUV4MPEG2 W720 F25:1 Ip", false},
    {"another_signature", "YUV4MPEG W720 H576 F25:1 Ip", false},
    {"zero_width", "YUV4MPEG2 W0 H576 F25:1 Ip", false},
    {"field_order_cut_off", "YUV4MPEG2 W720 H576 F25:1 I", false},
};

void PrintTo(const Y4mRow& row, std::ostream* o) { *o << row.name; }

class Y4mHeaders : public ::testing::TestWithParam<Y4mRow> {};

TEST_P(Y4mHeaders, Parse) {
  const Y4mRow& row = GetParam();
  VideoFormatInfo f;
  ASSERT_EQ(ParseY4mHeader(row.line, &f), row.ok);
  // After a refusal the format is not looked at, so the parser may leave it half filled.
  if (!row.ok) return;
  EXPECT_EQ(f.width, row.width);
  EXPECT_EQ(f.height, row.height);
  EXPECT_EQ(f.fpsNum, row.fpsNum);
  EXPECT_EQ(f.fpsDen, row.fpsDen);
  EXPECT_EQ(f.fieldOrder, row.field);
}

INSTANTIATE_TEST_SUITE_P(Rows, Y4mHeaders, ::testing::ValuesIn(kY4mRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The sources' headers against a decoder of the tests' own.
template <class Base>
struct Faked : Base {
  explicit Faked(std::string a) : args(std::move(a)) {}
  std::string GetCommandLine(CTranscodeContext*, int v, int a) override {
    std::string cmd = Q(kFakeDecoder) + " --video-fd " + std::to_string(v);
    // A negative audio descriptor means that no audio pipe was made, and the switch is left out.
    if (a >= 0) cmd += " --audio-fd " + std::to_string(a);
    return cmd + " " + args;
  }
  std::string args;
};

class FakedSources : public SourceTest {
 protected:
  // Makes a context whose stream rate the caller can choose, so that a rate taken from the stream
  // can be told from one in the header. The length of 2000 ms is what the expected frame limits
  // are based on.
  CTranscodeContext* Job(int fpsNum = 30, int fpsDen = 1) {
    TaskItem* t = Task("/m/clip.mkv");
    VideoLayout v;
    v.fpsNum = fpsNum;
    v.fpsDen = fpsDen;
    AddVideo(t, v);
    AddAudio(t);
    CTranscodeContext* ctx = Context(t);
    ctx->length = 2000;
    return ctx;
  }
};

// The header's rate is replaced by the stream's 30/1 when it is too high or has no denominator.
// The frame limit, however, is computed from the rate the header gave.
TEST_F(FakedSources, ImplausibleHeaderRatesTakeTheStreamsRate) {
  struct Rate {
    const char* fps;
    int num, den;
    uint32_t limit;  // frames for 2 s by the header's own rate
  };
  // Two seconds at 30000 fps give a limit of 60000 and at 121 fps 242, though both rates are
  // replaced. 241/2 is 120.5 fps and is kept, with 241 frames in two seconds. 24/0 is no rate at
  // all, so the limit is the largest value, which means no limit.
  const Rate rates[] = {
      {"30000/1", 30, 1, 60000}, {"121/1", 30, 1, 242}, {"241/2", 241, 2, 241}, {"24/0", 30, 1, UINT32_MAX}};
  for (const Rate& r : rates) {
    Faked<CMEncoderVideoSource> s(std::string("--frames 1 --fps ") + r.fps);
    CTranscodeContext* ctx = Job();
    ASSERT_TRUE(s.Open(ctx)) << r.fps;
    ASSERT_TRUE(s.ReadHeader(ctx)) << r.fps;
    EXPECT_EQ(s.videoFormat.fpsNum, r.num) << r.fps;
    EXPECT_EQ(s.videoFormat.fpsDen, r.den) << r.fps;
    EXPECT_EQ(s.frameLimit, r.limit) << r.fps;
    s.Shutdown();
  }
}

// Both sources get a WAV header on the audio pipe besides the picture header on the video pipe.
// ReadHeader has to consume both, after which frames and samples can be read from their first
// byte.
TEST_F(FakedSources, MEncoderAndVlcReadTheWavHeaderThenTheVideo) {
  Faked<CMEncoderVideoSource> mencoder("--frames 2 --audio-bytes 4000");
  Faked<CVLCSource> vlc("--frames 2 --audio-bytes 4000");
  for (CVideoSource* s : std::initializer_list<CVideoSource*>{&mencoder, &vlc}) {
    CTranscodeContext* ctx = Job();
    // Has to be set before Open, because the descriptor numbers go into the command line of the
    // program.
    s->hasAudio = true;
    // The path serves the check alone in this test: the decoding run takes its command from Faked.
    if (s == &vlc) {
      // The VLC check runs the program first; the test's "VLC" runs.
      Apply({{"videosrc.vlc.path", "/bin/true"}});
    }
    ASSERT_TRUE(s->Open(ctx)) << s->GetName();
    ASSERT_TRUE(s->ReadHeader(ctx)) << s->GetName();
    EXPECT_EQ(s->sampleRate, 44100);
    EXPECT_EQ(s->videoFormat.width, 16);
    std::vector<char> frame(static_cast<size_t>(s->frameSize));
    EXPECT_EQ(s->ReadFrame(frame.data()), s->frameSize);
    std::vector<char> pcm(4000);
    // The full 4000 bytes arrive only if the WAV header was taken off the pipe exactly, with no
    // sample lost to it.
    EXPECT_EQ(s->ReadAudio(pcm.data(), 4000), 4000) << s->GetName();
    s->Shutdown();
  }
}

// The audio begins with a format record instead of a WAV header. A record of 24 bytes is accepted.
// With 28 bytes Open still succeeds and ReadHeader is the step that fails.
TEST_F(FakedSources, WindowsMediaAudioRecord) {
  for (int length : {24, 28}) {
    Faked<CWMVideoSource> s("--frames 1 --audio-bytes 400 --wm-audio-record " + std::to_string(length));
    CTranscodeContext* ctx = Job();
    s.hasAudio = true;
    ASSERT_TRUE(s.Open(ctx));
    EXPECT_EQ(s.ReadHeader(ctx), length == 24) << length;
    if (length == 24) {
      EXPECT_EQ(s.sampleRate, 44100);
      std::vector<char> frame(static_cast<size_t>(s.frameSize));
      EXPECT_EQ(s.ReadFrame(frame.data()), s.frameSize);
      std::vector<char> pcm(400);
      EXPECT_EQ(s.ReadAudio(pcm.data(), 400), 400);
    }
    // Runs for both lengths, since the program was started even when its header was refused.
    s.Shutdown();
  }
}

// The decoder sends bare frames with no header, so the source cannot learn the size from the
// stream. The format must be filled in before Open.
TEST_F(FakedSources, JmFramesFollowTheContextsFormat) {
  Faked<CJMDecSource> s("--frames 3 --no-header");
  CTranscodeContext* ctx = Job(25, 1);
  s.videoFormat.width = 16;
  s.videoFormat.height = 8;
  s.videoFormat.fpsNum = 25;
  s.videoFormat.fpsDen = 1;
  ASSERT_TRUE(s.Open(ctx));
  EXPECT_TRUE(s.ReadHeader(ctx));
  // A 4:2:0 frame has one byte of brightness per pixel and half as much again for colour: 128 + 64
  // = 192 bytes.
  EXPECT_EQ(s.frameSize, 16 * 8 * 3 / 2);
  // 25 frames per second for the job's 2000 ms.
  EXPECT_EQ(s.frameLimit, 50u);
  std::vector<char> frame(static_cast<size_t>(s.frameSize));
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(s.ReadFrame(frame.data()), s.frameSize);
    // The test program puts the frame's number into its bytes, so a lost or shifted frame shows up
    // here.
    EXPECT_EQ(frame[0], f);
  }
  EXPECT_LT(s.ReadFrame(frame.data()), 0);
  s.Shutdown();
}

// The check depends on the exit status: /bin/true ends with 0 and passes, /bin/false ends with 1,
// and the last path cannot be started.
TEST_F(SourceTest, VlcCheckNeedsASuccessfulRun) {
  Apply({{"videosrc.vlc.path", "/bin/true"}});
  EXPECT_TRUE(CheckVlc());
  Apply({{"videosrc.vlc.path", "/bin/false"}});
  EXPECT_FALSE(CheckVlc());
  Apply({{"videosrc.vlc.path", "/nonexistent/vlc"}});
  EXPECT_FALSE(CheckVlc());
  CVLCSource vlc;
  TaskItem* t = Task("/m/clip.avi");
  EXPECT_FALSE(vlc.Open(Context(t)));
  // Open gives up at the failed check, before a decoding process exists.
  EXPECT_EQ(vlc.process, nullptr);
}

// The player's console: a player of the tests' own in slave mode.
struct FakePlayerSource : CMPlayerVideoSource {
  explicit FakePlayerSource(std::string a) : args(std::move(a)) {}
  std::string GetCommandLine(CTranscodeContext*, int v, int) override {
    return Q(kFakePlayer) + " --video-fd " + std::to_string(v) + " " + args;
  }
  std::string args;
};

class PlayerConsole : public SourceTest {};

// The banner may come in one piece, in several pieces or not at all. The time limit of 5 seconds
// matters most for the last case, where waiting for a text that is not printed would hold up the
// start.
TEST_F(PlayerConsole, BannerInAnyChunkingOrNoneAtAll) {
  for (const char* banner : {"whole", "split", "none"}) {
    FakePlayerSource s(std::string("--frames 4 --banner ") + banner);
    TaskItem* t = Task("/m/clip.avi");
    AddVideo(t);
    CTranscodeContext* ctx = Context(t);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.Open(ctx)) << banner;
    ASSERT_TRUE(s.ReadHeader(ctx)) << banner;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << banner;
    std::vector<char> frame(static_cast<size_t>(s.frameSize));
    for (int f = 0; f < 4; ++f) EXPECT_EQ(s.ReadFrame(frame.data()), s.frameSize) << banner;
    // After the four frames the end is reported as a negative count, not as an empty frame.
    EXPECT_LT(s.ReadFrame(frame.data()), 0);
    s.Shutdown();
  }
}

// Someone has to keep reading the console while frames are fetched. Otherwise the player would
// block on a full console pipe, stop writing frames, and the loop below would hang.
TEST_F(PlayerConsole, ChattyPlayerNeverStallsTheFrames) {
  // Far more console output than a pipe holds, after the banner.
  FakePlayerSource s("--frames 30 --console-kb 512");
  TaskItem* t = Task("/m/clip.avi");
  AddVideo(t);
  CTranscodeContext* ctx = Context(t);
  ASSERT_TRUE(s.Open(ctx));
  ASSERT_TRUE(s.ReadHeader(ctx));
  std::vector<char> frame(static_cast<size_t>(s.frameSize));
  int frames = 0;
  while (s.ReadFrame(frame.data()) > 0) ++frames;
  EXPECT_EQ(frames, 30);
  s.Shutdown();
}

// Covers the three outcomes of a position query: an answer, a player that stays silent, and a
// source that is not in slave mode.
TEST_F(PlayerConsole, PositionQueryAnswersOrTimesOut) {
  TaskItem* t = Task("/m/clip.avi");
  AddVideo(t);
  {
    FakePlayerSource s("--frames 1 --answer --linger 3000");
    CTranscodeContext* ctx = Context(t);
    ASSERT_TRUE(s.Open(ctx));
    ASSERT_TRUE(s.ReadHeader(ctx));
    // The player's answer is in seconds and the result in milliseconds, so 1.5 becomes 1500. The
    // second query has to wait for an answer of its own and not fail on the first one.
    EXPECT_EQ(s.GetPosition(), 1500u);
    EXPECT_EQ(s.GetPosition(), 1500u);
    s.Shutdown();
  }
  {
    // A quiet player answers nothing: the query gives up instead of waiting.
    FakePlayerSource s("--frames 1 --linger 3000");
    CTranscodeContext* ctx = Context(t);
    ASSERT_TRUE(s.Open(ctx));
    ASSERT_TRUE(s.ReadHeader(ctx));
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(s.GetPosition(), 0u);
    // The limit proves that the query ends by its own timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    s.Shutdown();
    // After Shutdown there is no player to ask, and the result is the special unknown value
    // instead of the 0 of a timeout.
    EXPECT_EQ(s.GetPosition(), kPositionUnknown);
  }
  CMPlayerVideoSource notSlave;
  // Without slave mode the query returns 0 straight away, even though this source was not opened.
  notSlave.slaveMode = false;
  EXPECT_EQ(notSlave.GetPosition(), 0u);
}

// Feeds the console reader from a pipe the test writes to, which gives full control over where the
// text is cut.
TEST(PlayerConsoleText, FindsTextsSplitAcrossReadsAndCountsAnswers) {
  int fds[2];
  ASSERT_TRUE(CreatePipePair(&fds[0], &fds[1], 0));
  CPlayerConsole console;
  ASSERT_TRUE(console.Start(fds[0]));
  // The ASSERT leaves only the lambda when it fails, not the test.
  auto say = [&](const std::string& s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); };
  say("noise\nStarting pl");
  // Only half of the text has been written, so this wait must time out, and the half must be
  // remembered for the next one.
  EXPECT_FALSE(console.WaitForText("Starting playback...", 100));
  say("ayback...\nANS_TIME_POS");
  EXPECT_TRUE(console.WaitForText("Starting playback...", 1000));
  say("ITION=2.25\n");
  double seconds = 0;
  // The first argument is the number of answers already seen. With 0 the first answer satisfies
  // it; with 1 a second is needed, which has not been sent when the next wait runs.
  EXPECT_TRUE(console.WaitForAnswer(0, 1000, &seconds));
  EXPECT_DOUBLE_EQ(seconds, 2.25);
  EXPECT_FALSE(console.WaitForAnswer(1, 100, &seconds));
  // More output than is kept: the banner stays seen, answers still count.
  say(std::string(300 * 1024, 'x') + "\nANS_TIME_POSITION=3\n");
  // The 300 KB before this answer exceed what a pipe normally holds, so the write could finish
  // only because the console was reading at the same time.
  EXPECT_TRUE(console.WaitForAnswer(1, 2000, &seconds));
  EXPECT_DOUBLE_EQ(seconds, 3);
  EXPECT_TRUE(console.WaitForText("Starting playback...", 10));
  ::close(fds[1]);
  // The writing end is closed, so the wait can finish at the end of the stream as well as by its
  // timeout.
  EXPECT_FALSE(console.WaitForText("never said", 2000));
  EXPECT_TRUE(console.Ended());
  // The console reads from the descriptor until it is stopped. Closing the descriptor first could
  // leave it reading from a number that has been given to another file.
  console.Stop();
  ::close(fds[0]);
}

// The file of 100000 bytes does not fill whole blocks: the first read gives 65536 bytes and the
// second the remaining 34464.
TEST_F(SourceTest, PassThroughDeliversTheFileInBlocksWithARealLastCount) {
  TempDir dir;
  std::string data(100000, '\0');
  // The bytes vary, so that the zeros filled in behind the last block can be told from data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13 + 1);
  TaskItem* t = Task(dir.write("clip.m2v", data));
  CVideoFileSource s;
  ASSERT_TRUE(s.Open(Context(t)));
  EXPECT_EQ(s.videoFormat.colorKind, kColorRawBlocks);
  EXPECT_EQ(s.frameSize, kPassThroughBlock);
  std::vector<char> block(kPassThroughBlock);
  ASSERT_EQ(s.ReadFrame(block.data()), 65536);
  std::string got(block.data(), 65536);
  ASSERT_EQ(s.ReadFrame(block.data()), 34464);
  got.append(block.data(), 34464);
  // The buffer still held the first block, so the zeros show that the source cleared the part the
  // file did not fill.
  EXPECT_EQ(std::string(block.data() + 34464, 65536 - 34464), std::string(65536 - 34464, '\0'));
  EXPECT_EQ(s.ReadFrame(block.data()), -1);
  EXPECT_EQ(GetMD5(got), GetMD5(data));
  s.Shutdown();
  // Reading after Shutdown gives the same end value as reading past the end.
  EXPECT_EQ(s.ReadFrame(block.data()), -1);
  TaskItem* missing = Task(dir.file("missing.m2v"));
  CVideoFileSource none;
  EXPECT_FALSE(none.Open(Context(missing)));
}

}  // namespace

namespace {

// Every decoder program the video sources run, on a short generated clip:
// the frames and PCM they deliver are what ffmpeg decodes from the file.
struct DecodeRow {
  const char* name;
  int type;
  const char* file;
  const char* videoOptions;
  const char* audioOptions;  // empty: no audio track
  bool withAudio;            // the source also delivers the audio
  bool realTime = false;     // plays against a clock: may drop or repeat a frame under load
  bool quiet = false;        // the task runs with quiet decoders
  PrefValues prefs = {};
  const char* reference = "";  // ffmpeg's filters for the expected frames
  int width = 96, height = 64;  // of the delivered frames
};

void PrintTo(const DecodeRow& row, std::ostream* o) { *o << row.name; }

// The rows that compare audio use FLAC or PCM, which are lossless, so the samples must agree to
// the byte. The MP2 rows leave the audio out of the comparison. The crop rows cut 80x48 pixels at
// offset 8,8 out of the 96x64 picture and give ffmpeg the same crop for the expected frames.
const DecodeRow kDecodeRows[] = {
    {"mplayer_matroska", kVideoSrcMPlayer, "clip.mkv", "-c:v mpeg4 -q:v 3", "-c:a flac", true},
    {"mplayer_h264_mp4", kVideoSrcMPlayer, "clip.mp4", "-c:v libx264 -preset ultrafast", "", false},
    {"quiet_mplayer_prints_no_banner", kVideoSrcMPlayer, "clip.mkv", "-c:v mpeg4 -q:v 3", "-c:a flac", true, false,
     true},
    {"mplayer_transport_stream", kVideoSrcMPlayer, "clip.ts", "-c:v mpeg2video -q:v 3", "-c:a mp2", false},
    {"mencoder_avi", kVideoSrcMEncoder, "clip.avi", "-c:v mpeg4 -q:v 3", "-c:a pcm_s16le", true},
    {"mencoder_transport_stream", kVideoSrcMEncoder, "clip.ts", "-c:v mpeg2video -q:v 3", "", false},
    {"ffmpeg_transport_stream", kVideoSrcFFmpeg, "clip.ts", "-c:v mpeg2video -q:v 3", "-c:a mp2", false},
    {"vlc_matroska", kVideoSrcVLC, "clip.mkv", "-c:v mpeg4 -q:v 3", "-c:a flac", true, true},
    {"windows_media", kVideoSrcWM, "clip.wmv", "-c:v wmv2 -q:v 3", "-c:a pcm_s16le", true},
    {"jm_h264_stream", kVideoSrcJM, "clip.264", "-c:v libx264 -preset ultrafast -f h264", "", false},
    {"mplayer_crops", kVideoSrcMPlayer, "clip.avi", "-c:v mpeg4 -q:v 3", "", false, false, false,
     {{"videofilter.crop.mode", "1"}, {"videofilter.crop.left", "8"}, {"videofilter.crop.top", "8"},
      {"videofilter.crop.width", "80"}, {"videofilter.crop.height", "48"}},
     "-vf crop=80:48:8:8", 80, 48},
    {"ffmpeg_crops_with_the_old_switches", kVideoSrcFFmpeg, "clip.avi", "-c:v mpeg4 -q:v 3", "", false, false, false,
     {{"videofilter.crop.mode", "1"}, {"videofilter.crop.left", "8"}, {"videofilter.crop.top", "8"},
      {"videofilter.crop.width", "80"}, {"videofilter.crop.height", "48"}},
     "-vf crop=80:48:8:8", 80, 48},
};

class RealDecoders : public SourceTest, public ::testing::WithParamInterface<DecodeRow> {
 protected:
  // The decoders are looked up below the application path, so it is set to the program's folder
  // after the base set-up.
  void SetUp() override {
    SourceTest::SetUp();
    SetAppPathForTesting(std::string(FQ_PROG_DIR) + "/");
  }
  TempDir dir_;
};

// Makes the clip, lets ffmpeg decode it for reference, then runs the row's source on the same file
// and compares the two results.
TEST_P(RealDecoders, DeliverFfmpegsFramesAndPcm) {
  const DecodeRow& row = GetParam();
  Apply(row.prefs);
  const std::string file = dir_.file(row.file);
  ASSERT_TRUE(MakeVideoClip(file, row.videoOptions, row.audioOptions));
  const std::string frames = FfmpegFrames(file, row.reference);
  // Guards the reference itself: 25 frames of 96x64 at 1.5 bytes per pixel are 230400 bytes, and
  // 144000 after the crop to 80x48.
  ASSERT_EQ(frames.size(), 25u * row.width * row.height * 3 / 2);

  TaskItem* t = Task(file);
  VideoLayout v;
  v.width = 96;
  v.height = 64;
  // 96:64 is 3:2, so the pixels are square and no rescaling is called for.
  v.darNum = 3;
  v.darDen = 2;
  AddVideo(t, v);
  if (*row.audioOptions) AddAudio(t);
  CTranscodeContext* ctx = Context(t);
  g_queue.quiet = row.quiet ? 1 : 0;
  std::unique_ptr<CVideoSource> s = CreateVideoSource(row.type);
  s->hasAudio = row.withAudio;
  // Filled in beforehand for a decoder that sends no header. The checks after ReadHeader then show
  // the size actually delivered, which is smaller in the crop rows.
  s->videoFormat.width = 96;
  s->videoFormat.height = 64;
  s->videoFormat.fpsNum = 25;
  s->videoFormat.fpsDen = 1;
  ASSERT_TRUE(s->Open(ctx)) << s->GetName();
  ASSERT_TRUE(s->ReadHeader(ctx)) << s->GetName();
  EXPECT_EQ(s->videoFormat.width, row.width);
  EXPECT_EQ(s->videoFormat.height, row.height);
  // The audio is read beside the frames, as the pipeline's threads do.
  std::string pcm;
  // One process fills both pipes. If the frames were read first and the audio afterwards, the
  // process could block on a full audio pipe and deliver no more frames.
  std::thread audio([&] {
    std::vector<char> block(32768);
    // With withAudio false the condition stops before ReadAudio is called, and the thread ends at
    // once.
    for (int n; row.withAudio && (n = s->ReadAudio(block.data(), static_cast<int>(block.size()))) > 0;)
      pcm.append(block.data(), static_cast<size_t>(n));
  });
  std::string got;
  std::vector<char> frame(static_cast<size_t>(s->frameSize));
  int count = 0;
  for (int n; (n = s->ReadFrame(frame.data())) > 0; ++count) got.append(frame.data(), static_cast<size_t>(n));
  // The thread uses both the source and pcm, so it has to finish before Shutdown and before the
  // samples are compared.
  audio.join();
  s->Shutdown();
  // The queue is global to the test program, so the flag is set back for the tests that follow.
  g_queue.quiet = 0;
  if (row.realTime) {
    // Every frame is one of the stream's, in the stream's order.
    EXPECT_NEAR(count, 25, 2);
    const size_t size = static_cast<size_t>(s->frameSize);
    size_t at = 0;
    // The position in the reference only moves forward and stays put after a match. A repeated
    // frame therefore matches again and a dropped one is stepped over: delivered frames 0, 1, 1, 3
    // leave it at 0, 1, 1, 3. A frame that comes too late in the order runs it up to 25 and fails.
    for (size_t f = 0; f < got.size() / size; ++f) {
      const std::string one = got.substr(f * size, size);
      while (at < 25 && frames.compare(at * size, size, one) != 0) ++at;
      ASSERT_LT(at, 25u) << "frame " << f << " is none of the stream's later frames";
    }
  } else {
    EXPECT_EQ(count, 25);
    EXPECT_EQ(GetMD5(got), GetMD5(frames));
  }
  // The audio has to match completely even in the row where frames may be dropped or repeated.
  if (row.withAudio) {
    const std::string expected = FfmpegPcm(file);
    EXPECT_EQ(pcm.size(), expected.size());
    EXPECT_EQ(GetMD5(pcm), GetMD5(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RealDecoders, ::testing::ValuesIn(kDecodeRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A file name with blanks, quotes, letters beyond ASCII and, as a name in
// the current folder, a leading '-' reaches every decoder as that file.
TEST_F(SourceTest, AwkwardFileNamesDecode) {
  SetAppPathForTesting(std::string(FQ_PROG_DIR) + "/");
  TempDir dir;
  const std::string made = dir.file("made.mkv");
  ASSERT_TRUE(MakeVideoClip(made, "-c:v mpeg4 -q:v 3", "-c:a flac"));
  const std::string frames = FfmpegFrames(made);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A leading '-' could be taken for an option. The process id keeps the name unique, because this
  // file lies in the current folder and not in a temporary one. The escaped bytes are two accented
  // letters in UTF-8.
  const std::string relative = "-clip \"q\" \xc3\xa4\xc3\xb8 " + std::to_string(getpid()) + ".mkv";
  const std::string names[] = {dir.file("my \"clip\" \xc3\xa4.mkv"), relative};
  for (const std::string& name : names) {
    // The copy is made under the full path, so that cp does not read the name as an option. The
    // task still gets the relative name.
    const std::string full = name[0] == '/' ? name : std::string(cwd) + "/" + name;
    ASSERT_EQ(RunProcessAndWait(("cp " + Q(made) + " " + Q(full)).c_str(), nullptr, 0), 0);
    for (int type : {kVideoSrcMPlayer, kVideoSrcMEncoder, kVideoSrcFFmpeg, kVideoSrcVLC}) {
      TaskItem* t = Task(name);
      VideoLayout v;
      v.width = 96;
      v.height = 64;
      AddVideo(t, v);
      std::unique_ptr<CVideoSource> s = CreateVideoSource(type);
      int count = 0;
      bool ok = false;
      const std::string got = DecodeFrames(*s, Context(t), &count, &ok);
      EXPECT_TRUE(ok) << s->GetName() << ": " << name;
      // VLC plays against a clock and may be up to two frames off, and for the same reason its
      // bytes are not compared below.
      EXPECT_NEAR(count, 25, type == kVideoSrcVLC ? 2 : 0) << s->GetName() << ": " << name;
      if (type != kVideoSrcVLC) {
        EXPECT_EQ(GetMD5(got), GetMD5(frames)) << s->GetName() << ": " << name;
      }
    }
    // The relative copy lies outside the temporary folder and has to be removed here.
    if (name[0] != '/') ::unlink(full.c_str());
  }
}

// The task begins with one 720x576 picture stream and two audio streams that do not describe the
// file. The probe must replace them with one of each, holding the values it decoded.
TEST_F(SourceTest, VlcProbeFillsTheStreamsWithWhatItDecodes) {
  SetAppPathForTesting(std::string(FQ_PROG_DIR) + "/");
  TempDir dir;
  const std::string file = dir.file("live.mkv");
  ASSERT_TRUE(MakeVideoClip(file, "-c:v mpeg4 -q:v 3", "-c:a flac"));
  Apply({{"overall.audio.enabled", "1"}});
  TaskItem* t = Task(file);
  AddVideo(t);  // what the task held before: replaced
  AddAudio(t);
  AddAudio(t);
  CVLCSource vlc;
  ASSERT_TRUE(vlc.Probe(t));
  ASSERT_EQ(CountVideoStreams(t), 1);
  EXPECT_EQ(t->videoStreams->width, 96);
  EXPECT_EQ(t->videoStreams->height, 64);
  // Compares the quotient, so any fraction equal to 25 is accepted.
  EXPECT_EQ(t->videoStreams->fpsNum * 1.0 / t->videoStreams->fpsDen, 25);
  ASSERT_EQ(CountAudioStreams(t), 1);
  EXPECT_EQ(t->audioStreams->sampleRate, 44100);
  EXPECT_EQ(t->audioStreams->channels, 2);
  // The probe starts a process of its own and must have ended it before it returns.
  EXPECT_EQ(vlc.process, nullptr);
  // A program that fails the check makes the probe fail too, although the file itself is good.
  Apply({{"videosrc.vlc.path", "/bin/false"}});
  EXPECT_FALSE(CVLCSource().Probe(t));
}

}  // namespace
