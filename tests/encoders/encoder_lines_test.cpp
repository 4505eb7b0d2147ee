// The JM encoder, x264 and MEncoder stand-ins, run with the encoder
// classes' command lines and fed raw frames over a pipe as the encoder
// threads feed them; the streams they write are read back with ffprobe.
#include "core/childprocess.h"
#include "media.h"
#include "platform/process.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string Codec(const std::string& name) { return std::string(FQ_PROG_DIR) + "/codecs/" + name; }

// 25 i420 frames of 160x120.
std::string RawFrames(const TempDir& dir) {
  const std::string path = dir.file("frames.yuv");
  std::string out;
  // The exit code and the captured output are not looked at here; the size check in the JM test is
  // what notices a missing or short file.
  RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -pix_fmt yuv420p -f "
           "rawvideo " + ShellQuote(path), &out);
  return ReadFile(path);
}

// Runs line (with "{fd}" replaced by the read end of a pipe), writes the
// frames into the pipe and waits; the exit code.
int Feed(std::string line, const std::string& frames, std::string* console) {
  // With the signal ignored, a write into a pipe whose reader has gone returns an error instead of
  // ending the test process. The setting stays in force for the rest of the process.
  signal(SIGPIPE, SIG_IGN);  // an encoder that refuses its line leaves early
  int readEnd = -1, writeEnd = -1;
  if (!CreatePipePair(&readEnd, &writeEnd, 0)) return -1;
  // The child inherits the descriptor under its own number, so "pipe:{fd}" becomes for example
  // "pipe:7". Each turn removes one placeholder and puts in digits alone, so the loop ends.
  for (size_t at; (at = line.find("{fd}")) != std::string::npos;) line.replace(at, 4, std::to_string(readEnd));
  CChildProcess p(kCpStderr);
  p.InheritFd(readEnd);
  const bool started = p.Spawn(line.c_str());
  // Once the parent's copy is closed, the child holds the read end, and its early exit makes the
  // write below fail rather than block on a full pipe.
  close(readEnd);
  if (started) WriteAll(writeEnd, frames.data(), frames.size());
  // Closing the write end is what gives the child its end of file. It is done before the failure
  // return too, so neither end leaks.
  close(writeEnd);
  if (!started) return -1;
  // The console is drained to its end before the wait, as a child blocked on a full stderr pipe
  // would not exit.
  char buf[4096];
  int n;
  while ((n = p.ReadStderr(buf, sizeof buf)) > 0) console->append(buf, static_cast<size_t>(n));
  p.Wait(-1);
  // A pipe or spawn failure returns -1 as well, so callers that expect 0 or 2 fail in those cases
  // too.
  int code = -1;
  p.IsRunning(&code);
  return code;
}

// What ffprobe does not report stays empty or 0, so an unreadable file fails the comparisons
// instead of passing them.
struct Stream {
  std::string codec, profile;
  int frames = 0, width = 0;
};
Stream ProbeVideo(const std::string& file) {
  std::string out;
  // With -count_frames the file is read through and nb_read_frames is a real count, not a header's
  // claim. The output is one key=value pair per line, without section marks.
  RunShell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
           "stream=codec_name,profile,nb_read_frames,width -of default=nw=1 " + ShellQuote(file) + " 2>/dev/null",
           &out);
  Stream s;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    // The split is at the first '=': "width=160" gives the key "width" and the value "160".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_name") s.codec = v;
    else if (k == "profile") s.profile = v;
    else if (k == "nb_read_frames") s.frames = std::atoi(v.c_str());
    else if (k == "width") s.width = std::atoi(v.c_str());
  }
  return s;
}

TEST(EncoderLines, JmEncoderWritesAnH264StreamOfTheFrames) {
  TempDir d;
  const std::string frames = RawFrames(d);
  // A 4:2:0 frame takes 160 * 120 * 3 / 2 = 28800 bytes, so 25 frames make 720000.
  ASSERT_EQ(frames.size(), 25u * 160 * 120 * 3 / 2);
  const std::string cfg = d.write("jm.cfg", "# settings\nProfileIDC = 77 # main\nNumberBFrames = 1\nSymbolMode = 1\n");
  struct {
    std::string options;
    const char* profile;
  } rows[] = {
      // The switch table written into the line.
      {" -p ProfileIDC=66 -p LevelIDC=30 -p DisableSubpelME=0 -p SymbolMode=0 -p PSliceSkip=1"
       " -p NumberReferenceFrames=2",
       "Constrained Baseline"},
      // A configuration file instead, and the defaults file.
      {" -d " + Q(cfg) + " -f " + Q(cfg), "Main"},
      {" -p ProfileIDC=100 -p Transform8x8Mode=1", "High"}};
  for (auto& r : rows) {
    // Spaces, quotes and a non-ASCII letter in the name check that the quoting of Q survives the
    // splitting of the line.
    const std::string dest = d.file("-out \"jm\" \xc3\xa9.264");
    // The rows share one output name, so a stream left by the row before must not be probed as
    // this row's.
    std::remove(dest.c_str());
    std::string console;
    const std::string line = Q(Codec("lencod")) + r.options + " -p InputFile=pipe:{fd} -p OutputFile=" + Q(dest) +
                             " -p Bitrate=300000 -p SourceWidth=160 -p SourceHeight=120 -p OutputWidth=160"
                             " -p OutputHeight=120 -p FrameRate=25.000000 -p FramesToBeEncoded=25";
    ASSERT_EQ(0, Feed(line, frames, &console)) << console;
    const Stream s = ProbeVideo(dest);
    EXPECT_EQ(s.codec, "h264") << r.options;
    EXPECT_EQ(s.profile, r.profile) << r.options;
    EXPECT_EQ(s.frames, 25) << r.options;
    EXPECT_EQ(s.width, 160);
  }
  // No size: refused before anything runs.
  std::string console;
  // The exit code has to be exactly 2, and the message has to name the absent option.
  EXPECT_EQ(2, Feed(Q(Codec("lencod")) + " -p InputFile=pipe:{fd} -p OutputFile=" + Q(d.file("x.264")), frames,
                    &console));
  EXPECT_NE(console.find("SourceWidth"), std::string::npos) << console;
}

TEST(EncoderLines, X264TakesTheSwitchesDebiansX264Renamed) {
  TempDir d;
  const std::string frames = RawFrames(d);
  struct {
    // The name is also the stem of the output file: "legacy" is probed as legacy.264 below.
    const char* name;
    std::string line;
  } rows[] = {
      // The legacy line: old switches and the size after the input.
      {"legacy", " --no-psnr --no-ssim --bitrate 300 --threads 1 -o " + Q(d.file("legacy.264")) +
                     " - 160x120 --fps 25"},
      {"renamed", " --no-progress --level 30 --pictiming --fullrange on --bitrate 300 --input-res 160x120 --fps 25"
                  " --input-csp i420 -o " + Q(d.file("renamed.264")) + " -"}};
  for (auto& r : rows) {
    // Both lines name "-" as the input, so the frames go through the child's standard input and
    // not through Feed's numbered pipe.
    CChildProcess p(kCpStdin);
    ASSERT_TRUE(p.Spawn((Q(Codec("x264")) + r.line).c_str())) << r.name;
    ASSERT_EQ(p.Write(frames.data(), static_cast<int>(frames.size())), static_cast<int>(frames.size()));
    // The encoder reads until end of file; left open, its input would keep the unlimited wait
    // below from returning.
    p.CloseStdin();
    p.Wait(-1);
    int code = -1;
    p.IsRunning(&code);
    EXPECT_EQ(code, 0) << r.name;
    const Stream s = ProbeVideo(d.file(std::string(r.name) + ".264"));
    EXPECT_EQ(s.codec, "h264") << r.name;
    EXPECT_EQ(s.frames, 25) << r.name;
  }
}

TEST(EncoderLines, MEncoderReadsThePipeWithTheRenamedX264Options) {
  TempDir d;
  const std::string frames = RawFrames(d);
  const std::string dest = d.file("-men \"c\" \xc3\xbc.avi");
  std::string console;
  // Raw video has no header, so the rate, size and pixel format have to stand in the line.
  const std::string line =
      Q(Codec("mencoder")) + " pipe:{fd} -demuxer rawvideo -rawvideo fps=25/1:w=160:h=120:format=i420"
      " -ovc x264 -x264encopts bitrate=300:qcomp=0.6:level_idc=30:pictiming:nob_pyramid:b_pyramid:bframes=1"
      ":threads=auto -nosound -o " + Q(dest);
  ASSERT_EQ(0, Feed(line, frames, &console)) << console;
  const Stream s = ProbeVideo(dest);
  EXPECT_EQ(s.codec, "h264") << console;
  EXPECT_EQ(s.frames, 25) << console;
}

}  // namespace

namespace {

// The pipe runs the other way from Feed: the child inherits the write end and the test reads the
// sound from it.
TEST(EncoderLines, MEncoderHandsTheDecodedAudioBackWhileItEncodesTheVideo) {
  TempDir d;
  const std::string src = d.file("-src \"a\" \xc3\xa5.mkv");
  std::string out;
  // FLAC is lossless, which lets the decoded samples be compared byte for byte with ffmpeg's.
  ASSERT_EQ(0, RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i "
                        "sine=duration=1 -ac 2 -c:v libx264 -preset ultrafast -c:a flac " + ShellQuote(src), &out))
      << out;
  std::string ref;
  // The line's audio filter takes the left channel alone.
  RunShell("ffmpeg -nostdin -v error -i " + ShellQuote(src) + " -af 'pan=mono|c0=c0' -f s16le - 2>/dev/null", &ref);
  const std::string dest = d.file("out.avi");
  int readEnd = -1, writeEnd = -1;
  ASSERT_TRUE(CreatePipePair(&readEnd, &writeEnd, 0));
  const std::string line = Q(Codec("mencoder")) + " " + Q(src) + " -endpos 1 -vf harddup -ovc lavc -lavcopts "
                           "vcodec=mpeg4:vbitrate=300 -af channels=1 -oac pcm -pcmopts pipe=" +
                           std::to_string(writeEnd) +
                           " -o " + Q(dest);
  CChildProcess p(0);
  p.InheritFd(writeEnd);
  ASSERT_TRUE(p.Spawn(line.c_str()));
  // While the parent held a write end, the read loop would never see the end of the sound.
  close(writeEnd);
  std::string wav;
  char buf[65536];
  ssize_t n;
  while ((n = read(readEnd, buf, sizeof buf)) > 0) wav.append(buf, static_cast<size_t>(n));
  close(readEnd);
  p.Wait(-1);
  int code = -1;
  p.IsRunning(&code);
  EXPECT_EQ(code, 0);
  // The header is 44 bytes; stopping here on anything shorter keeps the fixed offsets below within
  // the buffer.
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
  EXPECT_EQ(wav.compare(36, 4, "data"), 0);  // the canonical header the job reads
  // Offset 22 is the low byte of the little-endian channel count.
  EXPECT_EQ(wav[22], 1);                     // one channel
  EXPECT_EQ(wav.size() - 44, ref.size());
  EXPECT_TRUE(wav.compare(44, std::string::npos, ref) == 0);
  const Stream s = ProbeVideo(dest);
  EXPECT_EQ(s.codec, "mpeg4");
  EXPECT_EQ(s.frames, 25);
  EXPECT_FALSE(HasStream(Probe(dest), "audio:"));
}

}  // namespace
