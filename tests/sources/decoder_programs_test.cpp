// The stand-in decoder programs, run with the command lines the decoder
// sources write and read with the sources' own pipe protocol; what arrives
// is compared with Debian's ffmpeg decoding the same file.
#include "core/childprocess.h"
#include "platform/md5.h"
#include "core/source.h"
#include "support/testprefs.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The path comes back unquoted. Each caller quotes it for the way it starts the program: Q for the
// sources' command lines, ShellQuote for the shell.
std::string Codec(const std::string& name) { return std::string(FQ_PROG_DIR) + "/codecs/" + name; }

std::string Hex(int fd) {
  // The result has ten characters, so 16 bytes are enough: descriptor 77 becomes 0x0000004D.
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", fd);
  return b;
}

// A file name with blanks, quotes, a leading '-' and letters beyond ASCII.
const char kAwkwardName[] = "-clip \"q\" \xc3\xa4\xc3\xb8";

// Makes a clip with ffmpeg (lavfi sources, 1 s, 160x120 at 25 fps).
std::string MakeClip(const TempDir& dir, const std::string& name, const std::string& encode) {
  const std::string path = dir.file(name);
  std::string out;
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                          "-f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -ac 2 " +
                          encode + " " + ShellQuote(path);
  return RunShell(cmd, &out) == 0 ? path : "";
}

// ffmpeg's own decode: every frame as i420, or the audio as 16-bit PCM.
std::string Reference(const std::string& file, bool video, const std::string& extra = "") {
  std::string out;
  // With passthrough ffmpeg neither repeats nor drops frames to keep a rate, so the reference
  // holds exactly the frames in the file.
  const std::string what = video ? "-map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f rawvideo"
                                 : "-map 0:a:0 -f s16le -acodec pcm_s16le";
  // The exit status is not looked at and messages are thrown away. A failed decode therefore shows
  // as a short or empty reference.
  RunShell("ffmpeg -nostdin -v error -i " + ShellQuote(file) + " " + extra + " " + what + " - 2>/dev/null", &out);
  return out;
}

// A video source whose decoder line is given; descriptors are filled in.
struct LineSource : CVideoSource {
  // Called with the write ends of the video and the audio pipe; a is negative when there is no
  // audio pipe. It must be set before Start, as calling an empty std::function throws, and what it
  // captures by reference has to outlive the start.
  std::function<std::string(int, int)> line;
  std::string GetCommandLine(CTranscodeContext*, int v, int a) override { return line(v, a); }
  bool Start(uint32_t flags = 0) { return OpenPipes(nullptr, flags, kVideoPipeSize, 0); }
};

// Reads every frame and, on a thread of its own as the pipeline does, the
// PCM of a source whose headers are read.
struct Drained {
  std::string frames, pcm;
  int frameCount = 0;
};
Drained Drain(LineSource* s) {
  Drained d;
  std::thread audio;
  // One program fills both pipes. If only one were read, the other would fill up, the program
  // would block on it and neither stream would end. Without an audio pipe no thread is started.
  if (s->videoAudioFd >= 0)
    audio = std::thread([&] {
      std::vector<char> buf(32768);
      int n;
      while ((n = s->ReadAudio(buf.data(), static_cast<int>(buf.size()))) > 0) d.pcm.append(buf.data(), n);
    });
  // SetupFrames gives the bytes of one frame from the video format, which must be known by now.
  // With no usable size the buffer gets one byte and the loop is skipped.
  const int size = s->SetupFrames(nullptr);
  std::vector<char> frame(static_cast<size_t>(size > 0 ? size : 1));
  // A short read ends the loop, so a frame that was cut off is neither kept nor counted.
  while (size > 0 && s->ReadFrame(frame.data()) == size) {
    d.frames.append(frame.data(), static_cast<size_t>(size));
    ++d.frameCount;
  }
  // The thread writes d.pcm while this one writes the frames, so d may be returned only after the
  // join.
  if (audio.joinable()) audio.join();
  return d;
}

class DecoderPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadTestPrefs(kSourceTestPrefs);
    // The home folder is temporary, so settings already on the machine cannot change what the
    // decoders do.
    setenv("HOME", home_.path().c_str(), 1);  // mplayer writes its settings there
  }
  TempDir home_, dir_;
};

TEST_F(DecoderPrograms, MPlayerLineDeliversTheFramesAndThePcm) {
  struct {
    const char* file;
    const char* encode;
    bool audio;
  } rows[] = {{"a.mkv", "-c:v libx264 -preset ultrafast -c:a flac", true},
              {"b.avi", "-c:v mpeg4 -q:v 3 -c:a pcm_s16le", true},
              {"c.mp4", "-c:v libx264 -preset ultrafast -an", false}};
  for (auto& r : rows) {
    const std::string file = MakeClip(dir_, std::string(kAwkwardName) + r.file, r.encode);
    ASSERT_FALSE(file.empty()) << r.file;
    LineSource s;
    // This has to be set before Start, as it decides whether the line gets an audio descriptor or
    // -nosound.
    s.hasAudio = r.audio;
    s.line = [&](int v, int a) {
      return Q(Codec("mplayer")) + " -quiet -benchmark -vf harddup,format=i420 -nomsgcolor -slave -vo yuvpipe:fd=" +
             std::to_string(v) + (a >= 0 ? " -ao pcm:waveheader:fast:pipe=" + std::to_string(a) : " -nosound") +
             " " + Q(file);
    };
    ASSERT_TRUE(s.Start()) << r.file;
    // Both headers are taken off the pipes before Drain. Left in place, they would be read as the
    // first bytes of the frames and of the PCM.
    ASSERT_TRUE(s.ReadPipeHeaders(nullptr)) << r.file;
    EXPECT_EQ(s.videoFormat.colorKind, kColorI420);
    EXPECT_EQ(s.videoFormat.width, 160);
    EXPECT_EQ(s.videoFormat.height, 120);
    EXPECT_EQ(s.videoFormat.fpsNum, 25);
    EXPECT_EQ(s.videoFormat.fpsDen, 1);
    EXPECT_EQ(s.videoFormat.fieldOrder, 'p');
    const Drained d = Drain(&s);
    const std::string ref = Reference(file, true);
    // The clip runs for one second at 25 fps. An i420 frame of 160x120 has 160 x 120 x 3 / 2 =
    // 28800 bytes, so the whole text is 720000 bytes.
    EXPECT_EQ(d.frameCount, 25) << r.file;
    EXPECT_EQ(GetMD5(d.frames), GetMD5(ref)) << r.file;
    if (r.audio) {
      EXPECT_EQ(s.sampleRate, 44100);
      EXPECT_EQ(s.channels, 2);
      EXPECT_EQ(s.bitsPerSample, 16);
      EXPECT_EQ(GetMD5(d.pcm), GetMD5(Reference(file, false))) << r.file;
    }
    s.Shutdown();
  }
}

TEST_F(DecoderPrograms, MPlayerInSlaveModeAnswersOnItsConsole) {
  const std::string file = MakeClip(dir_, "s.mkv", "-c:v libx264 -preset ultrafast -an");
  LineSource s;
  s.line = [&](int v, int) {
    return Q(Codec("mplayer")) + " -quiet -benchmark -vf harddup,format=i420 -nomsgcolor -slave -vo yuvpipe:fd=" +
           std::to_string(v) + " -vc coreavc -nosound " + Q(file);
  };
  // The flags ask for a process whose console can be read through s.process; the other tests start
  // theirs without.
  ASSERT_TRUE(s.Start(CAudioSource::DecoderProcessFlags(true, false, false)));
  std::string console;
  char buf[512];
  int n;
  // The text is gathered over several reads, since the message may be split between two of them.
  // The loop also ends when the console closes, and the check below then prints what came.
  while (console.find("Starting playback...") == std::string::npos && (n = s.process->Read(buf, 511)) > 0)
    console.append(buf, static_cast<size_t>(n));
  EXPECT_NE(console.find("Starting playback..."), std::string::npos) << console;
  ASSERT_TRUE(s.ReadPipeHeaders(nullptr));
  EXPECT_EQ(Drain(&s).frameCount, 25);
  s.Shutdown();
}

TEST_F(DecoderPrograms, MEncoderDecodingLineWritesTheWavHeaderAndTheVideoHeader) {
  const std::string file = MakeClip(dir_, std::string(kAwkwardName) + ".mkv",
                                    "-c:v libx264 -preset ultrafast -c:a flac");
  LineSource s;
  s.hasAudio = true;
  s.line = [&](int v, int a) {
    return Q(Codec("mencoder")) + " -quiet -of rawvideo -ovc raw -rawvidopts pipe=" + Hex(v) +
           " -noodml -noskip -vf harddup,format=i420 -oac pcm -pcmopts pipe=" + Hex(a) + " " + Q(file) + " -o NUL";
  };
  ASSERT_TRUE(s.Start());
  // The MEncoder source reads the WAV header first.
  ASSERT_TRUE(s.ReadWavHeaderFrom(s.videoAudioFd, nullptr));
  EXPECT_EQ(s.sampleRate, 44100);
  // The WAV header is already off the pipe. With hasAudio still set, ReadPipeHeaders would look
  // for a second one in the PCM; the descriptor stays open and Drain goes by that.
  s.hasAudio = false;
  ASSERT_TRUE(s.ReadPipeHeaders(nullptr));
  EXPECT_EQ(s.videoFormat.width, 160);
  const Drained d = Drain(&s);
  EXPECT_EQ(GetMD5(d.frames), GetMD5(Reference(file, true)));
  EXPECT_EQ(GetMD5(d.pcm), GetMD5(Reference(file, false)));
  s.Shutdown();
}

TEST_F(DecoderPrograms, MEncoderOutputRateRepeatsOrLeavesOutFrames) {
  const std::string file = MakeClip(dir_, "r.mkv", "-c:v libx264 -preset ultrafast -an");
  const std::string ref = Reference(file, true);
  const size_t frame = 160 * 120 * 3 / 2;
  // Fatal because the comparisons below cut frames out of this text at offsets up to 24 x 28800.
  ASSERT_EQ(ref.size(), 25 * frame);
  struct {
    const char* ofps;
    int num, den, frames;
    // The source frames of the first and the last output frames (the last
    // two entries are the last two).
    std::vector<int> sources;
  } rows[] = {{"50", 50, 1, 50, {0, 0, 1, 1, 24, 24}},
              {"25/2", 25, 2, 13, {0, 2, 22, 24}},
              {"25.000", 25, 1, 25, {0, 1, 23, 24}}};  // the stream's own rate
  // At 50 fps each source frame comes twice, so 25 become 50. At 12.5 fps every second one is left
  // out: 0, 2, 4 up to 24 make 13. At 25.000 nothing changes, and the header still has to say
  // 25/1.
  for (auto& r : rows) {
    LineSource s;
    s.line = [&](int v, int) {
      return Q(Codec("mencoder")) + " -quiet -of rawvideo -ovc raw -rawvidopts pipe=" + Hex(v) + " -ofps " + r.ofps +
             " -vf harddup,format=i420 -nosound " + Q(file) + " -o NUL";
    };
    ASSERT_TRUE(s.Start()) << r.ofps;
    ASSERT_TRUE(s.ReadPipeHeaders(nullptr)) << r.ofps;
    EXPECT_EQ(s.videoFormat.fpsNum, r.num) << r.ofps;
    EXPECT_EQ(s.videoFormat.fpsDen, r.den) << r.ofps;
    const Drained d = Drain(&s);
    EXPECT_EQ(d.frameCount, r.frames) << r.ofps;
    const size_t last = static_cast<size_t>(d.frameCount) - 1;
    for (size_t k = 0; k < r.sources.size() && d.frameCount > 0; ++k) {
      // The last two entries count from the end. With 13 output frames and four entries, k = 2
      // gives 12 - 1 = 11, which shows source frame 22, and k = 3 gives 12, which shows 24.
      const size_t out = k + 2 < r.sources.size() ? k : last - (r.sources.size() - 1 - k);
      EXPECT_EQ(d.frames.compare(out * frame, frame, ref, static_cast<size_t>(r.sources[k]) * frame, frame), 0)
          << r.ofps << " output frame " << out;
    }
    s.Shutdown();
  }
}

// The audio sources' lines: MPlayer and MEncoder with a handle pipe, FFmpeg
// with a descriptor pipe; files of one to six channels, with and without
// chunks before the data.
TEST_F(DecoderPrograms, AudioLinesDeliverCanonicalWavAndThePcm) {
  // The six channels carry one tone at six different volumes, so exchanged channels change the
  // hash. The tagged WAV has a chunk before its data, and the mono file shows that nothing is
  // mixed up to more channels.
  struct File {
    const char* name;
    const char* make;
    int channels;
  } files[] = {
      {"six.flac",
       "-f lavfi -i sine=d=1:f=300 -af 'pan=5.1|c0=c0|c1=0.5*c0|c2=0.2*c0|c3=0.05*c0|c4=0.7*c0|c5=0.1*c0' -c:a flac",
       6},
      {"tags.wav", "-f lavfi -i sine=d=1 -ac 2 -metadata title=Tagged -c:a pcm_s16le", 2},
      {"mono.wv", "-f lavfi -i sine=d=1 -c:a wavpack", 1}};
  struct Line {
    const char* tool;
    std::function<std::string(int, const std::string&)> make;
  } lines[] = {
      {"mplayer",
       [](int a, const std::string& f) {
         // The 6 in -channels is an upper limit here: mono and stereo files still have to arrive
         // with their own number of channels.
         return Q(Codec("mplayer")) +
                " -quiet -nomsgcolor -benchmark -channels 6 -vo null -ao pcm:waveheader:fast:pipe=" +
                Hex(a) + " -vc dummy " + Q(f);
       }},
      {"mencoder",
       [](int a, const std::string& f) {
         return Q(Codec("mencoder")) + " -quiet -oac pcm -pcmopts pipe=" + Hex(a) +
                " -ovc frameno -of rawvideo -channels 6 -o NUL " + Q(f);
       }},
      {"ffmpeg", [](int a, const std::string& f) {
         return Q(Codec("ffmpeg")) + " -i  " + Q(f) + " -vn -acodec pcm_s16le -f wav pipe:" + std::to_string(a);
       }}};
  for (const File& f : files) {
    std::string out;
    const std::string path = dir_.file(std::string(kAwkwardName) + f.name);
    ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -y " + std::string(f.make) + " " + ShellQuote(path), &out)) << out;
    const std::string ref = Reference(path, false);
    ASSERT_FALSE(ref.empty());
    for (const Line& l : lines) {
      CAudioSource src;
      int write = -1;
      // The pipe has to exist before the line is made, as the line contains the number of its
      // write end. The same descriptor is handed to StartDecoder for the program to inherit.
      ASSERT_TRUE(CreatePipePair(&src.audioFd, &write, 0));
      int fds[1] = {write};
      ASSERT_TRUE(src.StartDecoder(l.make(write, path), 0, fds, 1, 0)) << l.tool;
      // Reading the header leaves the descriptor on the first sample and fills in channels and
      // bitsPerSample, so the loop below gets PCM alone.
      ASSERT_TRUE(src.ReadWavHeaderFrom(src.audioFd, nullptr)) << l.tool << " " << f.name;
      EXPECT_EQ(src.channels, f.channels) << l.tool << " " << f.name;
      EXPECT_EQ(src.bitsPerSample, 16);
      std::string pcm;
      std::vector<char> buf(32768);
      int n;
      while ((n = src.ReadPcmFrom(src.audioFd, buf.data(), static_cast<int>(buf.size()))) > 0)
        pcm.append(buf.data(), static_cast<size_t>(n));
      EXPECT_EQ(pcm.size(), ref.size()) << l.tool << " " << f.name;
      EXPECT_EQ(GetMD5(pcm), GetMD5(ref)) << l.tool << " " << f.name;
      // The program is stopped first and the read end closed afterwards. The test opened this pipe
      // itself, so it also closes it here; src is made anew for every tool and file.
      src.StopDecoder(kDecoderStopWaitMs);
      CloseFd(src.audioFd);
    }
  }
}

// Reads a YUV4MPEG2 stream as the FFmpeg source does: the header line,
// then "FRAME\n" and the frame's bytes for every frame.
struct Y4m {
  // The header is kept without its newline. markersOk turns false at the first wrong frame marker
  // and stays so.
  std::string header, frames;
  int count = 0;
  bool markersOk = true;
};
Y4m ReadY4m(LineSource* s, int frameSize) {
  Y4m y;
  // The header is read byte by byte because its length is unknown and anything read too far would
  // be missing from the first frame. The length limit keeps a stream without a newline from being
  // gathered whole.
  char c;
  while (s->ReadVideo(&c, 1) == 1 && c != '\n' && y.header.size() < 95) y.header += c;
  std::vector<char> frame(static_cast<size_t>(frameSize));
  char marker[6];
  // A short marker means the stream is over. A wrong frame size in the call would put the next
  // marker in the wrong place, which markersOk records.
  while (s->ReadVideo(marker, 6) == 6) {
    y.markersOk = y.markersOk && std::string(marker, 6) == "FRAME\n";
    if (s->ReadVideo(frame.data(), frameSize) != frameSize) break;
    y.frames.append(frame.data(), frame.size());
    ++y.count;
  }
  return y;
}

TEST_F(DecoderPrograms, FFmpegVideoLineWritesYuv4mpegWithTheOldSwitchesApplied) {
  const std::string file = MakeClip(dir_, std::string(kAwkwardName) + ".mp4", "-c:v libx264 -preset ultrafast -an");
  {
    LineSource s;
    s.line = [&](int v, int) {
      return Q(Codec("ffmpeg")) + " -i " + Q(file) + "  -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:" +
             std::to_string(v);
    };
    ASSERT_TRUE(s.Start());
    const Y4m y = ReadY4m(&s, 160 * 120 * 3 / 2);
    // Only the first 32 characters are compared, up to the A1: of the pixel shape, so what follows
    // them may differ.
    EXPECT_EQ(y.header.compare(0, 32, "YUV4MPEG2 W160 H120 F25:1 Ip A1:"), 0) << y.header;
    EXPECT_TRUE(y.markersOk);
    EXPECT_EQ(y.count, 25);
    EXPECT_EQ(GetMD5(y.frames), GetMD5(Reference(file, true)));
    s.Shutdown();
  }
  {
    // Crop 8/4/10/2, scale to 80x60, pad 4/2/6/8, deinterlace, 0.6 s from
    // 0.2 s: 90x70 frames, 15 of them, black borders around the picture.
    LineSource s;
    s.line = [&](int v, int) {
      return Q(Codec("ffmpeg")) + " -i " + Q(file) +
             "  -cropleft 8 -croptop 4 -cropright 10 -cropbottom 2 -padleft 4 -padtop 2 -padright 6 -padbottom 8"
             " -s 80x60 -deinterlace -ss 0.2 -t 0.6 -vcodec rawvideo -pix_fmt yuv420p -f yuv4mpegpipe -an pipe:" +
             std::to_string(v);
    };
    ASSERT_TRUE(s.Start());
    // The padding is added to the scaled picture: 4 + 80 + 6 = 90 wide and 2 + 60 + 8 = 70 high. A
    // frame then has 9450 bytes, and 0.6 s at 25 fps are 15 frames.
    const int w = 90, h = 70;
    const Y4m y = ReadY4m(&s, w * h * 3 / 2);
    EXPECT_EQ(y.header.compare(0, 24, "YUV4MPEG2 W90 H70 F25:1 "), 0) << y.header;
    EXPECT_EQ(y.count, 15);
    // Fatal because luma indexes the first frame's brightness plane without a check of its own.
    ASSERT_GE(y.frames.size(), static_cast<size_t>(w * h));
    auto luma = [&](int x, int yy) { return static_cast<unsigned char>(y.frames[static_cast<size_t>(yy * w + x)]); };
    // 16 is black in limited-range video. The picture covers columns 4 to 83 and rows 2 to 61, so
    // each of the four points lies in a different border.
    EXPECT_EQ(luma(1, 30), 16);       // left padding
    EXPECT_EQ(luma(40, 0), 16);       // top padding
    EXPECT_EQ(luma(w - 2, 30), 16);   // right padding
    EXPECT_EQ(luma(40, h - 3), 16);   // bottom padding
    int bright = 0;
    // Row 30 crosses the picture. More than 20 of its 80 pixels must be clearly brighter than
    // black, so a frame that was all border would fail.
    for (int x = 4; x < 84; ++x) bright += luma(x, 30) > 40;
    EXPECT_GT(bright, 20);  // the picture itself
    s.Shutdown();
  }
}

TEST_F(DecoderPrograms, WindowsMediaDecoderWritesBothFormatRecords) {
  const std::string file = MakeClip(dir_, std::string(kAwkwardName) + ".avi", "-c:v mpeg4 -q:v 3 -c:a pcm_s16le");
  LineSource s;
  s.hasAudio = true;
  s.line = [&](int v, int a) {
    return Q(Codec("wmenc")) + " -m 1 -i " + Q(file) + " -vi " + std::to_string(v) + " -ai " + std::to_string(a);
  };
  ASSERT_TRUE(s.Start());
  // The program was started with sound, but its audio record is to be read by hand here. Clearing
  // the flag makes ReadPipeHeaders take the video record alone.
  s.hasAudio = false;
  ASSERT_TRUE(s.ReadPipeHeaders(nullptr));
  EXPECT_EQ(s.videoFormat.width, 160);
  EXPECT_EQ(s.videoFormat.fpsNum, 25);
  uint8_t len[4], rec[24];
  // The audio pipe starts with a 4-byte length, low byte first, and then as many bytes of record:
  // here 24.
  ASSERT_EQ(s.ReadPcmFrom(s.videoAudioFd, len, 4), 4);
  EXPECT_EQ(len[0], 24);
  ASSERT_EQ(s.ReadPcmFrom(s.videoAudioFd, rec, 24), 24);
  // Puts together the i-th 32-bit number of the record, low byte first. Field 4 is the frame size,
  // 2 channels x 2 bytes = 4, and field 5 the bytes per second, 44100 x 4 = 176400.
  auto field = [&](int i) { return rec[4 * i] | rec[4 * i + 1] << 8 | rec[4 * i + 2] << 16 | rec[4 * i + 3] << 24; };
  EXPECT_EQ(field(0), 44100);
  EXPECT_EQ(field(1), 2);
  EXPECT_EQ(field(2), 16);
  EXPECT_EQ(field(4), 4);
  EXPECT_EQ(field(5), 176400);
  // The 28 bytes of length and record went through ReadPcmFrom like samples, so the count is set
  // back before the real PCM is read.
  s.bytesRead = 0;
  const Drained d = Drain(&s);
  EXPECT_EQ(GetMD5(d.frames), GetMD5(Reference(file, true)));
  EXPECT_EQ(GetMD5(d.pcm), GetMD5(Reference(file, false)));
  s.Shutdown();
}

TEST_F(DecoderPrograms, JmDecoderWritesHeaderlessFramesOfEveryInput) {
  std::string out;
  const std::string a = dir_.file(std::string(kAwkwardName) + "a.264"), b = dir_.file("b.264");
  for (const std::string& f : {a, b})
    ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 "
                          "-c:v libx264 -preset ultrafast " + ShellQuote(f), &out)) << out;
  const std::string ref = Reference(a, true);
  struct {
    std::string sources;
    // The second row gives two inputs, the second with -i directly before its quoted name. Their
    // frames come one after the other, 25 + 25.
    int frames;
  } rows[] = {{Q(a), 25}, {"\"" + QuoteInner(a) + "\" -i\"" + QuoteInner(b) + "\"", 50}};
  for (auto& r : rows) {
    LineSource s;
    // Drain gets its frame size from these values. No header is read in this test, so they have to
    // be set before it.
    s.videoFormat.width = 160;  // the decoder writes no header: the task's size
    s.videoFormat.height = 120;
    s.line = [&](int v, int) { return Q(Codec("ldecod")) + " -i " + r.sources + " -o fd:" + std::to_string(v); };
    ASSERT_TRUE(s.Start());
    const Drained d = Drain(&s);
    EXPECT_EQ(d.frameCount, r.frames);
    // Only as many bytes as the first input's reference holds are compared, which checks the first
    // 25 frames. The second input is covered by the frame count.
    EXPECT_EQ(GetMD5(d.frames.substr(0, ref.size())), GetMD5(ref));
    s.Shutdown();
  }
}

TEST_F(DecoderPrograms, VlcLinesDeliverTheWavHeaderThenTheVideoHeader) {
  // The availability check runs and ends.
  EXPECT_EQ(0, RunProcessAndWait((Q(Codec("vlc/vlc")) + " --no-crashdump --vout none --aout none vlc://quit").c_str(),
                                 nullptr, 0));
  const std::string file =
      MakeClip(dir_, std::string(kAwkwardName) + ".mkv", "-c:v libx264 -preset ultrafast -c:a flac");
  // The decoding line, read to its end, and the probe's line, whose
  // headers alone are read.
  struct {
    const char* tail;
    bool decode;
  } rows[] = {{" vlc://quit --no-osd --no-crashdump --no-ffmpeg-hurry-up", true},
              {" --play-and-exit --no-osd --no-crashdump", false}};
  for (auto& r : rows) {
    LineSource s;
    s.hasAudio = true;
    s.line = [&](int v, int a) {
      return Q(Codec("vlc/vlc")) + " " + Q(file) + r.tail + " --vout=yuv --yuv-file=\"pipe:" + std::to_string(v) +
             "\" --aout=file --audiofile-file=\"pipe:" + std::to_string(a) + "\"";
    };
    ASSERT_TRUE(s.Start()) << r.tail;
    // The WAV header is read before the video header, and hasAudio is then cleared so that
    // ReadPipeHeaders does not ask for it again.
    ASSERT_TRUE(s.ReadWavHeaderFrom(s.videoAudioFd, nullptr)) << r.tail;
    EXPECT_EQ(s.sampleRate, 44100);
    EXPECT_EQ(s.channels, 2);
    s.hasAudio = false;
    ASSERT_TRUE(s.ReadPipeHeaders(nullptr)) << r.tail;
    EXPECT_EQ(s.videoFormat.width, 160);
    EXPECT_EQ(s.videoFormat.fpsNum, 25);
    // The probe's row stops here with both streams unread, so its Shutdown has to end a program
    // that may still be writing.
    if (r.decode) {
      // VLC is a player that keeps time: on a busy machine it at times
      // leaves out or repeats the first or the last picture. Every frame
      // is one of the source's, in order, and none between is missing.
      const Drained d = Drain(&s);
      const std::string ref = Reference(file, true);
      const size_t frame = 160 * 120 * 3 / 2;
      EXPECT_GE(d.frameCount, 24);
      EXPECT_LE(d.frameCount, 26);
      std::vector<int> order;
      for (int k = 0; k < d.frameCount; ++k) {
        int match = -1;
        // Finds the first source frame with the same bytes; -1 stays where none matches.
        for (int j = 0; j < 25 && match < 0; ++j)
          if (d.frames.compare(k * frame, frame, ref, j * frame, frame) == 0) match = j;
        order.push_back(match);
      }
      for (size_t k = 1; k < order.size(); ++k) {
        // Each frame must be the successor of the one before it. The one exception is the very
        // last, which may show the same picture again: 23, 24, 24 passes, but 11, 11, 12 does not.
        const bool repeatedLast = k + 1 == order.size() && order[k] == order[k - 1];
        EXPECT_TRUE(order[k] == order[k - 1] + 1 || repeatedLast) << k;
      }
      ASSERT_FALSE(order.empty());
      // At most one picture may be absent at either end: the first shown is 0 or 1, the last 23 or
      // 24.
      EXPECT_LE(order.front(), 1);
      EXPECT_GE(order.back(), 23);
      EXPECT_EQ(GetMD5(d.pcm), GetMD5(Reference(file, false)));  // without VLC's closing header
    }
    s.Shutdown();
  }
}

TEST_F(DecoderPrograms, IdentifyProbePrintsTheIdLinesWithoutPlaying) {
  const std::string file =
      MakeClip(dir_, std::string(kAwkwardName) + ".mkv", "-c:v libx264 -preset ultrafast -c:a flac");
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  const std::string line =
      Q(Codec("mplayer")) + " " + Q(file) + " -identify -nomsgcolor -vo null -ao null -channels 6 -quiet -parse-only";
  ASSERT_TRUE(p.Create(line.c_str()));
  ASSERT_GT(p.ReadAll(), 0);
  const std::string text = p.Buffer();
  // The leading newline ties a name to the start of its line, so it is not found in the middle of
  // another. The number of channels and the length are only looked for by name, as their values
  // are not fixed here.
  for (const char* want : {"\nID_VIDEO_WIDTH=160", "\nID_VIDEO_HEIGHT=120", "\nID_VIDEO_FPS=25.000", "\nID_AUDIO_NCH=",
                           "\nID_AUDIO_RATE=44100", "\nID_LENGTH=", " file format detected."})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

TEST_F(DecoderPrograms, LinesThatNameNoOpenPipeFailWithAReason) {
  const std::string file = MakeClip(dir_, "x.mkv", "-c:v libx264 -preset ultrafast -an");
  struct {
    const char* tool;
    std::string line;
  } rows[] = {{"mplayer", " -vo yuvpipe:fd=77 -nosound " + Q(file)},
              {"mencoder", " -ovc raw -rawvidopts pipe=0x0000004D -nosound " + Q(file) + " -o NUL"},
              {"wmenc", " -m 1 -i " + Q(file) + " -vi 77"},
              {"ldecod", " -i " + Q(file) + " -o fd:77"},
              {"ffmpeg", " -i " + Q(file) + " -vn -acodec pcm_s16le -f wav pipe:77"}};
  for (auto& r : rows) {
    std::string out;
    const int rc = RunShell(ShellQuote(Codec(r.tool)) + r.line, &out);
    EXPECT_EQ(rc, 2) << r.tool << ": " << out;
    EXPECT_NE(out.find("not an open descriptor"), std::string::npos) << r.tool << ": " << out;
  }
}

TEST_F(DecoderPrograms, DecoderOfAMissingFileEndsTheStreamBeforeAnyHeader) {
  struct {
    const char* tool;
    std::function<std::string(int)> line;
  } rows[] = {{"mplayer",
               [&](int v) { return " -vo yuvpipe:fd=" + std::to_string(v) + " -nosound " + Q(dir_.file("none.mkv")); }},
              {"ffmpeg", [&](int v) {
                 return " -i " + Q(dir_.file("none.mkv")) + " -f yuv4mpegpipe -an pipe:" + std::to_string(v);
               }}};
  for (auto& r : rows) {
    LineSource s;
    s.line = [&](int v, int) { return Q(Codec(r.tool)) + r.line(v); };
    // The start succeeds because the program itself exists; it fails only on its input. The source
    // learns of this when the pipe ends before a header, so ReadPipeHeaders has to return false
    // and not wait.
    ASSERT_TRUE(s.Start());
    EXPECT_FALSE(s.ReadPipeHeaders(nullptr)) << r.tool;
    s.Shutdown();
  }
}

}  // namespace
