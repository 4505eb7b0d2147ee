// The source classes on their own: limits, counters, wire records, names.
#include "core/childprocess.h"
#include "core/context.h"
#include "core/jobhelpers.h"
#include "core/source.h"
#include "core/prefs.h"
#include "support/testprefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Owns both ends of a pipe, with -1 marking an end that is closed or handed over. The destructor
// skips those, because closing a stale number could hit a descriptor opened since.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  // Fills the pipe before anything reads it, all on one thread, so n must fit the pipe's buffer or
  // write would block for good. The largest amount used here is 4096 bytes.
  void Write(size_t n, uint8_t fill = 0x11) {
    std::vector<uint8_t> b(n, fill);
    ASSERT_EQ(write(w, b.data(), n), static_cast<ssize_t>(n));
  }
  // A reader sees the end of the stream only once the last write end is closed. Until then a read
  // on the drained pipe would wait.
  void CloseWrite() {
    close(w);
    w = -1;
  }
  // Hands the read end to a source, which then owns it.
  int Give() {
    int fd = r;
    r = -1;
    return fd;
  }
};

TEST(AudioSource, ConstructedDefaults) {
  CAudioSource a("ignored");
  EXPECT_STREQ(a.GetName(), "Default Audio Source");
  EXPECT_EQ(a.sampleRate, 44100);
  EXPECT_EQ(a.channels, 2);
  EXPECT_EQ(a.bitsPerSample, 16);
  // 44100 samples times 2 channels times 2 bytes.
  EXPECT_EQ(a.bytesPerSecond, 176400);
  EXPECT_EQ(a.audioFd, -1);
  EXPECT_EQ(a.fileExt, "out");
  EXPECT_FALSE(a.feedInput);
  EXPECT_TRUE(a.Open(nullptr));
  EXPECT_EQ(a.Seek(1000), -1);
  EXPECT_TRUE(a.StartCapture());
  EXPECT_EQ(a.StopCapture(), -1);
  EXPECT_EQ(a.WriteInput("abc", 3), 3);
  EXPECT_FALSE(a.IsRunning());
  EXPECT_FALSE(a.CanFilterAudio());
  EXPECT_TRUE(a.ReadHeader(nullptr));
  char buf[16];
  EXPECT_EQ(a.ReadAudio(buf, sizeof buf), -1);  // no descriptor

  CVideoSource v;
  EXPECT_STREQ(v.GetName(), "Default Source");
  EXPECT_EQ(v.StopCapture(), 0);
  EXPECT_EQ(v.GetPosition(), 0u);
  EXPECT_EQ(v.frameLimit, UINT32_MAX);
  EXPECT_EQ(v.videoFd, -1);
  EXPECT_EQ(v.videoAudioFd, -1);
  EXPECT_FALSE(v.CanFilterVideo());
  EXPECT_FALSE(v.Probe(nullptr));
  EXPECT_EQ(v.GetCommandLine(nullptr, 3, 4), "");
  EXPECT_EQ(v.WriteVideo("x", 1), -1);
  EXPECT_EQ(v.ReadVideo(buf, sizeof buf), -1);
  int rate = 0, ch = 0, bits = 0;
  uint32_t size = 0;
  // The outputs start at zero, so the values checked below can only come from the parsed header.
  ASSERT_TRUE(ParseWavHeader(v.wavHeader, &rate, &ch, &bits, &size));
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(ch, 2);
  EXPECT_EQ(bits, 16);
  // The same size appears in WavHeaderWriters when a length of -1 is passed, so the default header
  // describes a stream of unknown length.
  EXPECT_EQ(size, 0x7ffff000u);
  // Closing a source without descriptors touches nothing (not the
  // program's own standard input).
  v.Shutdown();
  // F_GETFD fails only on a descriptor that is not open, so this shows descriptor 0 survived. The
  // test program must therefore be started with its standard input open.
  EXPECT_NE(fcntl(0, F_GETFD), -1);
}

// With a limit of 1000, a count of 992 leaves 8 bytes to read and a count of 0 leaves all 1000. A
// count of 998 leaves 2 bytes, less than one 4-byte block of 16-bit stereo, and gives -1, as do
// counts at or past the limit.
TEST(AudioSource, ReadAudioByteLimit) {
  struct {
    uint64_t bytesRead;
    int expected;
  } rows[] = {{998, -1}, {992, 8}, {1000, -1}, {1200, -1}, {0, 1000}};
  for (auto& r : rows) {
    Pipe p;
    // More data than the limit allows, so a result below 4096 comes from the limit and not from a
    // drained pipe.
    p.Write(4096);
    CAudioSource a;
    a.audioFd = p.Give();
    a.byteLimit = 1000;
    a.bytesRead = r.bytesRead;
    std::vector<uint8_t> buf(4096);
    EXPECT_EQ(a.ReadAudio(buf.data(), 4096), r.expected) << r.bytesRead;
    if (r.expected > 0) {
      EXPECT_EQ(a.bytesRead, r.bytesRead + static_cast<uint64_t>(r.expected));
    }
  }
}

TEST(AudioSource, ReadAudioEndAndErrors) {
  Pipe p;
  p.Write(100);
  p.CloseWrite();
  CAudioSource a;
  a.audioFd = p.Give();
  // Reset clears bytesRead and lifts byteLimit, so only the pipe's end can stop the reads below.
  a.Reset(nullptr);
  std::vector<uint8_t> buf(64);
  EXPECT_EQ(a.ReadAudio(buf.data(), 64), 64);
  // The 100 bytes come back as 64 and then the remaining 36: a short read is still data, and the
  // end is reported on the next call.
  EXPECT_EQ(a.ReadAudio(buf.data(), 64), 36);
  EXPECT_EQ(a.ReadAudio(buf.data(), 64), -1);  // end of stream
  EXPECT_EQ(a.bytesRead, 100u);

  // A descriptor that has gone reports EBADF: 0.
  CAudioSource gone;
  // Duplicating and closing yields a number that is certainly not open. Nothing may open a
  // descriptor between here and the read, or the number would be valid again.
  int fd = dup(1);
  close(fd);
  gone.audioFd = fd;
  EXPECT_EQ(gone.ReadAudio(buf.data(), 64), 0);
  // The source owns whatever number it holds, so the stale one is taken away before its destructor
  // runs.
  gone.audioFd = -1;
}

TEST(AudioSource, PositionAndReset) {
  CAudioSource a;
  a.bytesRead = 1764000;
  // 1764000 bytes at 176400 bytes per second are 10 seconds, and positions are in milliseconds.
  EXPECT_EQ(a.GetPosition(), 10000u);
  // A bad header's tiny rate must not divide by zero.
  a.bytesPerSecond = 5;
  // 5 bytes per second come to 0 whole bytes per millisecond, which is why a rate above zero still
  // needs the guard.
  EXPECT_EQ(a.GetPosition(), 0u);
  a.bytesPerSecond = 0;
  EXPECT_EQ(a.GetPosition(), 0u);

  a.sampleRate = 48000;
  a.channels = 6;
  a.bitsPerSample = 0;
  a.bytesPerSecond = 0;
  a.byteLimit = 12;
  // Reset fills in what is missing: 0 bits become 16, a block is 6 channels times 2 bytes = 12,
  // and 48000 times 12 gives 576000 bytes per second. The old limit of 12 is dropped.
  a.Reset(nullptr);
  EXPECT_EQ(a.bytesRead, 0u);
  EXPECT_EQ(a.bitsPerSample, 16);
  EXPECT_EQ(a.blockAlign, 12);
  EXPECT_EQ(a.bytesPerSecond, 576000);
  EXPECT_EQ(a.byteLimit, UINT64_MAX);

  a.sampleRate = 10000000;
  a.channels = 65535;
  a.bitsPerSample = 64;
  a.bytesPerSecond = 0;
  // 10000000 times 65535 times 8 bytes is about 5.2 trillion, far beyond a 32-bit integer. The
  // rate stays 0 instead of wrapping, and GetPosition then answers 0.
  a.Reset(nullptr);
  EXPECT_EQ(a.bytesPerSecond, 0);
  EXPECT_EQ(a.GetPosition(), 0u);
}

// Overrides the virtual Seek to record the position Reset passes on. A value of -1 means Seek was
// not called.
struct SeekRecorder : CAudioSource {
  int Seek(int ms) override {
    seekedTo = ms;
    return 0;
  }
  int seekedTo = -1;
};

TEST(AudioSource, ResetSeeksToTheContextStart) {
  SeekRecorder s;
  CTranscodeContext ctx(0);
  s.Reset(&ctx);
  EXPECT_EQ(s.seekedTo, -1);
  ctx.start = 90000;
  s.Reset(&ctx);
  EXPECT_EQ(s.seekedTo, 90000);
}

TEST(AudioSource, WavHeaderWriters) {
  CAudioSource a;
  // A bit depth of 0 is taken as 16. The last argument is a length in bytes: 44100 bytes of 2-byte
  // mono samples make a sampleCount of 22050, here equal to the rate because the length is one
  // second.
  a.SetWavHeader(22050, 1, 0, 44100);
  EXPECT_EQ(a.sampleRate, 22050);
  EXPECT_EQ(a.channels, 1);
  EXPECT_EQ(a.bitsPerSample, 16);
  EXPECT_EQ(a.sampleCount, 22050);
  int rate = 0, ch = 0, bits = 0;
  uint32_t size = 0;
  ASSERT_TRUE(ParseWavHeader(a.wavHeader, &rate, &ch, &bits, &size));
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(size, 44100u);

  AudioStreamInfo s{};
  s.sampleRate = 48000;
  s.channels = 6;
  s.sampleBits = 24;
  a.SetWavHeaderFromStream(&s, -1);
  // One block is 6 channels times 3 bytes = 18 bytes.
  EXPECT_EQ(a.bytesPerSecond, 48000 * 18);
  ASSERT_TRUE(ParseWavHeader(a.wavHeader, &rate, &ch, &bits, &size));
  EXPECT_EQ(ch, 6);
  EXPECT_EQ(size, 0x7ffff000u);

  // Each case spoils one field in a fresh copy of a valid header, so a rejection can be traced to
  // that field. The null outputs show that a caller may ask for validation alone.
  uint8_t bad[44];
  std::memcpy(bad, a.wavHeader, 44);
  bad[20] = 3;  // not PCM
  EXPECT_FALSE(ParseWavHeader(bad, nullptr, nullptr, nullptr, nullptr));
  std::memcpy(bad, a.wavHeader, 44);
  // The channel count is a little-endian 16-bit field at offset 22. Its value is 6, so clearing
  // the low byte makes it 0.
  bad[22] = 0;  // no channels
  EXPECT_FALSE(ParseWavHeader(bad, nullptr, nullptr, nullptr, nullptr));
  // 65535 channels of 64 bits at 10 MHz: a byte rate no stream has.
  MakeWavHeader(bad, 10000000, 65535, 64, -1);
  EXPECT_FALSE(ParseWavHeader(bad, nullptr, nullptr, nullptr, nullptr));
  MakeWavHeader(bad, 192000, 8, 32, -1);
  // 192000 times 8 channels times 4 bytes is 6144000 bytes per second: high, but still accepted.
  EXPECT_TRUE(ParseWavHeader(bad, nullptr, nullptr, nullptr, nullptr));
}

// The limit is the length times the frame rate, rounded down: 10 seconds at 30000/1001 is 299.7,
// so 299. A zero denominator keeps the previous limit. A zero length, or one shorter than a frame
// (10 ms at 25 fps is 0.25), means no limit, since a limit of 0 would end the stream at once.
TEST(VideoSource, SetupFramesLimit) {
  struct {
    int lengthMs, fpsNum, fpsDen;
    uint32_t previous, expected;
  } rows[] = {
      {10000, 25, 1, UINT32_MAX, 250},       {10000, 30000, 1001, UINT32_MAX, 299},
      {10000, 25, 0, 77, 77},                {0, 25, 1, 77, UINT32_MAX},
      {10, 25, 1, 5, UINT32_MAX},            {3600000, 50, 1, 0, 180000},
  };
  for (auto& r : rows) {
    CVideoSource v;
    CTranscodeContext ctx(0);
    ctx.length = r.lengthMs;
    v.videoFormat.fpsNum = r.fpsNum;
    v.videoFormat.fpsDen = r.fpsDen;
    v.videoFormat.width = 720;
    v.videoFormat.height = 576;
    v.frameLimit = r.previous;
    v.frameCount = 9;
    // 720 times 576 at 1.5 bytes per pixel; the colour format is left at its default.
    EXPECT_EQ(v.SetupFrames(&ctx), 622080);
    EXPECT_EQ(v.frameLimit, r.expected) << r.lengthMs << " " << r.fpsNum << "/" << r.fpsDen;
    EXPECT_EQ(v.frameCount, 0u);
  }
  CVideoSource v;
  v.videoFormat = VideoFormatInfo{kColorYUY2, 720, 576, 'p', 25, 1, 1, 1, 0};
  v.frameLimit = 12;
  // YUY2 takes 2 bytes per pixel, hence 829440. Without a context there is no length to work from,
  // so the limit of 12 stays.
  EXPECT_EQ(v.SetupFrames(nullptr), 829440);
  EXPECT_EQ(v.frameLimit, 12u);
  // 1.5 bytes for a single pixel are rounded down to 1.
  EXPECT_EQ(GetFrameSize(1, 1, kColorI420), 1);
  EXPECT_EQ(GetFrameSize(4, 2, kColorBGR24), 24);
}

TEST(VideoSource, ReadFrameAndReadVideo) {
  Pipe p;
  p.Write(8, 1);
  p.Write(8, 2);
  p.Write(4, 3);
  p.CloseWrite();
  CVideoSource v;
  v.videoFd = p.Give();
  v.frameSize = 8;
  std::vector<uint8_t> buf(8);
  EXPECT_EQ(v.ReadFrame(buf.data()), 8);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(v.ReadFrame(buf.data()), 8);
  EXPECT_EQ(buf[7], 2);
  EXPECT_EQ(v.ReadFrame(buf.data()), -1);  // short frame: the decoder is gone
  EXPECT_EQ(v.frameCount, 2u);
  EXPECT_EQ(v.ReadVideo(buf.data(), 8), -1);  // nothing more

  Pipe q;
  q.Write(5);
  q.CloseWrite();
  CVideoSource w;
  w.videoFd = q.Give();
  // ReadVideo hands back the partial count, whereas ReadFrame above turns a short frame into -1
  // and leaves frameCount alone.
  EXPECT_EQ(w.ReadVideo(buf.data(), 8), 5);  // the pipe ended early

  // The frame limit ends the stream before reading.
  CVideoSource limited;
  limited.frameSize = 8;
  limited.frameLimit = 0;
  EXPECT_EQ(limited.ReadFrame(buf.data()), -1);
}

// Unlike ReadAudio, which returns 0 for a closed descriptor, both video reads report -1.
TEST(VideoSource, ReadVideoEndsOnAClosedDescriptor) {
  CVideoSource v;
  int fd = dup(1);
  close(fd);
  v.videoFd = fd;
  v.frameSize = 16;
  std::vector<uint8_t> buf(16);
  EXPECT_EQ(v.ReadVideo(buf.data(), 16), -1);
  EXPECT_EQ(v.ReadFrame(buf.data()), -1);
  v.videoFd = -1;
}

TEST(VideoSource, FormatRecordWireForm) {
  VideoFormatInfo in{kColorYV12, 1920, 1080, 't', 30000, 1001, 16, 15, 12345};
  uint8_t wire[kVideoFormatInfoSize];
  EncodeVideoFormatInfo(in, wire);
  EXPECT_EQ(wire[4], 0x80);  // 1920 little-endian
  EXPECT_EQ(wire[5], 0x07);
  EXPECT_EQ(wire[12], 't');
  VideoFormatInfo out;
  ASSERT_TRUE(DecodeVideoFormatInfo(wire, kVideoFormatInfoSize, &out));
  // Comparing raw bytes works only while the struct has no padding, which the size check on the
  // next line also guards.
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  EXPECT_EQ(sizeof(VideoFormatInfo), static_cast<size_t>(kVideoFormatInfoSize));

  // A shorter record overwrites only what it holds.
  VideoFormatInfo partial{0, 0, 0, 0, 0, 1001, 0, 0, 0};
  // 20 bytes hold the first five 4-byte fields, up to fpsNum. frameCount lies beyond them and
  // keeps its 0 instead of taking 12345.
  ASSERT_TRUE(DecodeVideoFormatInfo(wire, 20, &partial));
  EXPECT_EQ(partial.width, 1920);
  EXPECT_EQ(partial.fpsNum, 30000);
  EXPECT_EQ(partial.fpsDen, 1001);
  EXPECT_EQ(partial.frameCount, 0);
  EXPECT_FALSE(DecodeVideoFormatInfo(wire, 37, &partial));
  EXPECT_FALSE(DecodeVideoFormatInfo(wire, -1, &partial));
}

// The queue: a few tasks linked in order.
struct Queue {
  // The constructor empties the one global queue first, so only one Queue can be in use at a time:
  // a second one would invalidate the pointers in the first one's t.
  TaskItem* t[4];
  Queue(const char* a, int ga, const char* b, int gb, const char* c, int gc, const char* d, int gd) {
    ClearQueue();
    const char* src[] = {a, b, c, d};
    const int grp[] = {ga, gb, gc, gd};
    for (int i = 0; i < 4; ++i) {
      t[i] = NewTask(src[i]);
      t[i]->group = grp[i];
      AppendTask(t[i]);
    }
  }
  ~Queue() { ClearQueue(); }
};

// The list functions return text meant to stand between two quotes, with inner quotes only where
// files meet. Adding the outer pair and splitting shows the arguments a child process would get.
std::vector<std::string> AsArguments(const std::string& list) {
  return SplitCommandLine(("\"" + list + "\"").c_str());
}

TEST(SourceFileList, Groups) {
  {
    Queue q("/m/a.mpg", 0, "/m/b.mpg", 0, "/m/c.mpg", 0, "/m/d.mpg", 0);
    // Group 0 means ungrouped: the neighbours share the number, yet only the task's own file is
    // listed.
    EXPECT_EQ(AsArguments(MakeSourceFileList(q.t[0], nullptr)), (std::vector<std::string>{"/m/a.mpg"}));
  }
  Queue g("/m/a.vob", 3, "/m/b.vob", 3, "/m/c.vob", 4, "/m/d.vob", 3);
  // The list is the unbroken run of tasks with the same group. c.vob, in group 4, ends it, so
  // d.vob is left out although it is in group 3 again.
  EXPECT_EQ(AsArguments(MakeSourceFileList(g.t[0], nullptr)), (std::vector<std::string>{"/m/a.vob", "/m/b.vob"}));
  EXPECT_EQ(AsArguments(MakeSourceFileList(g.t[0], " -i ")),
            (std::vector<std::string>{"/m/a.vob", "-i", "/m/b.vob"}));
  EXPECT_EQ(MakeSourceFileListText(g.t[0], nullptr), "/m/a.vob\" \"/m/b.vob");
  EXPECT_EQ(MakeSourceFileList(nullptr, " "), "");
  TaskItem empty;
  EXPECT_EQ(MakeSourceFileList(&empty, " "), "");
}

TEST(SourceFileList, FileNamesCannotAddArguments) {
  // A quote inside a name must not end the argument, and a trailing backslash must not escape the
  // closing quote. Each of the three files in group 1 has to come back as exactly one argument.
  Queue g("/m/my file.vob", 1, "/m/x\" -o \"/tmp/evil.vob", 1, "C:\\dir\\", 1, "/m/end.vob", 2);
  EXPECT_EQ(AsArguments(MakeSourceFileList(g.t[0], nullptr)),
            (std::vector<std::string>{"/m/my file.vob", "/m/x\" -o \"/tmp/evil.vob", "./C:\\dir\\"}));
}

TEST(SourceFiles, TrackFilesExternalAudioAndLists) {
  LoadTestPrefs(kSourceTestPrefs);
  Queue q("/m/a.mkv", 0, "/m/b.mkv", 0, "/m/c.mkv", 0, "/m/d.mkv", 0);
  TaskItem* t = q.t[0];
  AppendAudioStream(t);
  AppendAudioStream(t)->trackFile = StrDup("/tmp/track2.ac3");
  CAudioSource src;
  // The first audio stream is selected and has no track file, so the task's own source is used.
  EXPECT_EQ(AsArguments(src.GetSourceFile(t)), (std::vector<std::string>{"/m/a.mkv"}));
  SetPrefInt("overall.decoding.aid", 1);
  // Stream numbers count from 0, so 1 selects the second stream, which has a track file.
  EXPECT_EQ(src.GetSourceFile(t), "/tmp/track2.ac3");
  SetPrefInt("overall.decoding.aid", 5);
  t->audioFile = StrDup("/m/dub.mp3");
  t->SetFlag(kTaskExtAudio);
  // With the external audio flag set and no stream 5 to select, the external file is used.
  EXPECT_EQ(src.GetSourceFile(t), "/m/dub.mp3");
  EXPECT_EQ(src.GetSourceFile(nullptr), "");

  AppendVideoStream(t)->trackFile = StrDup("/tmp/video.264");
  CVideoSource vs;
  EXPECT_EQ(vs.GetVideoSourceFile(t, " "), "/tmp/video.264");
  SetPrefInt("overall.decoding.vid", 1);
  // There is only one video stream, so index 1 finds none and the task's source is used again.
  EXPECT_EQ(AsArguments(vs.GetVideoSourceFile(t, " ")), (std::vector<std::string>{"/m/a.mkv"}));
}

TEST(SourceFiles, TrackAndExternalFilesCannotAddArguments) {
  LoadTestPrefs(kSourceTestPrefs);
  Queue q("/m/a.mkv", 0, "/m/b.mkv", 0, "/m/c.mkv", 0, "/m/d.mkv", 0);
  TaskItem* t = q.t[0];
  const char* track = "/tmp/t\" -o \"/tmp/evil.ac3";
  const char* dub = "C:\\dub\\";
  AppendAudioStream(t)->trackFile = StrDup(track);
  AppendVideoStream(t)->trackFile = StrDup(track);
  CAudioSource src;
  CVideoSource vs;
  EXPECT_EQ(AsArguments(src.GetSourceFile(t)), (std::vector<std::string>{track}));
  EXPECT_EQ(AsArguments(vs.GetVideoSourceFile(t, " ")), (std::vector<std::string>{track}));
  SetPrefInt("overall.decoding.aid", 1);
  t->audioFile = StrDup(dub);
  t->SetFlag(kTaskExtAudio);
  // A relative name with a ':' is written as a file of the current folder.
  EXPECT_EQ(AsArguments(src.GetSourceFile(t)), (std::vector<std::string>{std::string("./") + dub}));
}

// Only mask bits below the processor count are counted. With 2 processors 0b1010 leaves bit 1, so
// 1 thread; 0b0111 gives 2 threads, and 3 once there are 8 processors. Audio and video each have
// their own mask.
TEST(SourceThreads, ThreadCountFromTheAffinityMask) {
  LoadTestPrefs(kSourceTestPrefs);
  CoreContext* saved = g_core;
  g_core = &g_coreContext;
  const int savedCount = g_coreContext.systemInfo.processorCount;
  g_coreContext.systemInfo.processorCount = 2;
  CAudioSource a;
  CVideoSource v;
  EXPECT_EQ(a.GetThreadCount(), 2);
  SetPrefInt("overall.audio.decAffinity", 0b1010);
  EXPECT_EQ(a.GetThreadCount(), 1);
  EXPECT_EQ(v.GetThreadCount(), 2);
  SetPrefInt("overall.video.decAffinity", 0b0111);
  EXPECT_EQ(v.GetThreadCount(), 2);
  g_coreContext.systemInfo.processorCount = 8;
  EXPECT_EQ(v.GetThreadCount(), 3);
  // Other tests share these globals. The checks above are EXPECT rather than ASSERT, so a failed
  // one does not return before the values are put back.
  g_coreContext.systemInfo.processorCount = savedCount;
  g_core = saved;
}

}  // namespace
