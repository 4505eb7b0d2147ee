// The in-process audio encoders fed as the audio encode thread feeds them:
// the PCM writer (files compared byte for byte with the input) and the
// AAC+ plug-in host with the program's own plug-in (read back by ffprobe).
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "encoders/aacplus.h"
#include "encoders/pcm.h"
#include "media.h"
#include "platform/files.h"
#include "core/source.h"
#include "support/testsupport.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Drives the PCM writer and the AAC+ host through a whole encode: SetFormat, Start with a file
// name or "-", the WAV header, the PCM in chunks, Close and then Finish. Feed covers the middle
// part, from the header to Close, and leaves Finish to its caller. Preferences act as hidden
// input, so tests load a common set and override single values before starting an encoder. Files
// go to a temporary folder and are judged from outside, by comparing bytes with the generated
// samples or by asking ffprobe. When the destination is "-", a second thread drains ReadOutput
// while the test thread feeds.
const std::string kPlugin = std::string(FQ_PROG_DIR) + "/codecs/enc_aacplus.so";

// The encoders' temporary folder is the test's own, so whatever they leave behind can be seen
// there and goes away with the test. Callers load the result first and override single values
// afterwards with SetPrefInt or SetPrefString.
TestPrefs InprocAudioPrefs(const std::string& temp) {
  TestPrefs p;
  p.Enum("overall.audio.encoder", AudioEncoderNames(), 21)
      .Str("overall.task.tempdir", temp + "/")
      .Int("audioenc.pcm.format", 0)
      .Bool("audioenc.pcm.separate", false)
      .Str("audioenc.aacplus.path", kPlugin)
      .Int("audioenc.aacplus.bitrate", 128)
      .Int("audioenc.aacplus.type", 1)
      .Int("audioenc.aacplus.mode", 1)
      .Bool("audioenc.aacplus.v1", false)
      .Int("audioenc.aacplus.version", 1);
  return p;
}

// Interleaved PCM whose every sample is distinct: a misplaced byte shows.
std::vector<uint8_t> Samples(int frames, int channels, int bits) {
  const int sb = bits / 8;
  std::vector<uint8_t> pcm(static_cast<size_t>(frames) * channels * sb);
  // The step of 7 runs through all 256 byte values, and i / 251 shifts the pattern so that it does
  // not simply repeat after 256 bytes: byte 0 is 0, byte 256 is (1792 + 1) & 0xFF = 1.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return pcm;
}

// A sine tone as 16-bit PCM.
std::vector<uint8_t> Tone(int rate, int channels, int ms) {
  // Dividing before multiplying by the channels keeps whole sample frames: 44100 Hz for 200 ms is
  // 8820 frames, or 35280 bytes in stereo.
  std::vector<uint8_t> pcm(static_cast<size_t>(rate) * ms / 1000 * channels * 2);
  for (size_t i = 0; i < pcm.size() / 2; ++i) {
    // The integer division i / channels gives all channels of a frame the same value. The peak of
    // 8000 stays well inside 16 bits.
    auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i / channels) / rate));
    // Low byte first, the order WAV PCM uses, whatever the machine's own order is.
    pcm[2 * i] = static_cast<uint8_t>(v & 0xFF);
    pcm[2 * i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return pcm;
}

// Channel c of interleaved samples.
std::vector<uint8_t> ChannelOf(const std::vector<uint8_t>& pcm, int channels, int sb, int c) {
  std::vector<uint8_t> out;
  // Starts at the channel's first sample and steps over whole frames: for channel index 2 of 6 at
  // 3 bytes a sample that is byte 6, then 24, 42 and so on. The input must end on a whole frame,
  // because the copy of sb bytes is not checked against the end.
  for (size_t at = static_cast<size_t>(c * sb); at < pcm.size(); at += static_cast<size_t>(channels * sb))
    out.insert(out.end(), pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + sb));
  return out;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::string s = ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Feeds an encoder as the audio encode thread does: the header once, the
// PCM in chunks of an odd size (so sample frames split across calls), then
// the end of the input.
void Feed(CAudioEncoder* e, const std::vector<uint8_t>& pcm, int rate, int channels, int bits, int chunk = 1001) {
  uint8_t header[kWavHeaderSize];
  MakeWavHeader(header, rate, channels, bits, static_cast<int64_t>(pcm.size()));
  // A failed ASSERT leaves Feed alone, not the test that called it: Close is then skipped and the
  // caller carries on with the failure recorded.
  ASSERT_TRUE(e->WriteHeader(header));
  for (size_t off = 0; off < pcm.size(); off += static_cast<size_t>(chunk)) {
    // The last chunk is whatever remains: 17640 bytes in chunks of 1001 make 17 full ones and a
    // last one of 623.
    int n = static_cast<int>(std::min(pcm.size() - off, static_cast<size_t>(chunk)));
    // The encoder has to take the whole chunk; a short count is a failure here and is not retried.
    ASSERT_EQ(n, e->WriteAudio(pcm.data() + off, n));
  }
  // Ends the input but does not finish the encoder, because the pipe tests need to place Finish
  // differently around the end of their reader thread.
  e->Close(1);
}

// One configuration of the writer. The sample rate is left out because the runs share 44100 Hz.
struct PcmRun {
  const char* name;  // destination file name
  int format;        // audioenc.pcm.format
  bool separate;
  int channels;
  int bits;
};

}  // namespace

TEST(PcmWriter, FilesHoldTheInputByteForByte) {
  // The rows mix headed and raw output, joined and split channels, and 2- and 3-byte samples. The
  // last one asks for separate files with a single channel, which must give just the destination
  // itself.
  const PcmRun runs[] = {
      {"out.wav", 0, false, 2, 16}, {"out.wav", 0, false, 6, 24}, {"out.pcm", 1, false, 6, 16},
      {"out.wav", 0, true, 6, 16},  {"out.wav", 0, true, 6, 24},  {"out", 1, true, 3, 24},
      {"out.wav", 0, true, 1, 16},
  };
  for (const PcmRun& r : runs) {
    SCOPED_TRACE(std::string(r.name) + " format " + std::to_string(r.format) + (r.separate ? " separate " : " ") +
                 std::to_string(r.channels) + "ch " + std::to_string(r.bits) + "-bit");
    TempDir d;
    InprocAudioPrefs(d.path()).Load();
    SetPrefInt("audioenc.pcm.format", r.format);
    SetPrefInt("audioenc.pcm.separate", r.separate);
    CPcm e;
    // The extension follows the format preference, not the destination name: 0 gives wav, 1 gives
    // pcm.
    EXPECT_EQ(r.format ? "pcm" : "wav", e.GetFileExt(nullptr));
    CSource format;
    format.SetFormat(44100, r.channels, r.bits, 0);
    ASSERT_TRUE(e.SetFormat(&format));
    const std::string dest = d.file(r.name);
    ASSERT_TRUE(e.Start(dest.c_str(), nullptr, nullptr));
    const int sb = r.bits / 8;
    std::vector<uint8_t> pcm = Samples(4410, r.channels, r.bits);
    // The default chunk of 1001 bytes ends inside a frame: with 6 channels at 24 bits a frame is
    // 18 bytes, so the first call holds 55 frames and 11 bytes. When splitting, the writer must
    // remember its place between calls or the channels get mixed.
    Feed(&e, pcm, 44100, r.channels, r.bits);
    e.Finish();

    const int files = r.separate ? r.channels : 1;
    for (int k = 1; k <= files; ++k) {
      std::string path = CPcm::ChannelFileName(dest, k);
      // File numbers start at 1 and channel indexes at 0, hence k - 1.
      std::vector<uint8_t> want = r.separate ? ChannelOf(pcm, r.channels, sb, k - 1) : pcm;
      std::vector<uint8_t> got = Bytes(path);
      // Stays 0 for raw output, where the samples begin at the first byte.
      size_t skip = 0;
      if (r.format == 0) {
        // Stops here if the file is too short, before the parser reads a header from it.
        ASSERT_GE(got.size(), static_cast<size_t>(kWavHeaderSize)) << path;
        int rate = 0, ch = 0, bits = 0;
        uint32_t size = 0;
        ASSERT_TRUE(ParseWavHeader(got.data(), &rate, &ch, &bits, &size)) << path;
        EXPECT_EQ(44100, rate);
        EXPECT_EQ(r.separate ? 1 : r.channels, ch);
        EXPECT_EQ(r.bits, bits);
        EXPECT_EQ(want.size(), size) << "data size completed at close";
        skip = kWavHeaderSize;
      }
      // Comparing inside EXPECT_TRUE makes a failure name the path instead of printing both byte
      // vectors.
      EXPECT_TRUE(std::vector<uint8_t>(got.begin() + static_cast<long>(skip), got.end()) == want) << path;
    }
    // The next number must not exist: a joined run leaves no out_ch2.wav, a run split into six
    // leaves no out_ch7.wav.
    EXPECT_FALSE(FileExist(CPcm::ChannelFileName(dest, files + 1)));
  }
}

// Reads the files with an outside program, so a header mistake shared by the writer and
// ParseWavHeader would still show.
TEST(PcmWriter, SeparateWavFilesAreReadByFFprobe) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  SetPrefInt("audioenc.pcm.separate", 1);
  CPcm e;
  CSource format;
  format.SetFormat(48000, 3, 16, 0);
  ASSERT_TRUE(e.SetFormat(&format));
  std::string dest = d.file("out.wav");
  ASSERT_TRUE(e.Start(dest.c_str(), nullptr, nullptr));
  Feed(&e, Tone(48000, 3, 500), 48000, 3, 16);
  e.Finish();
  // Channel 1 keeps the destination's name; numbering shows from the second channel on.
  for (const char* name : {"out.wav", "out_ch2.wav", "out_ch3.wav"}) {
    ProbeResult p = Probe(d.file(name));
    ASSERT_TRUE(p.ok) << name;
    EXPECT_TRUE(HasStream(p, "audio:pcm_s16le")) << name;
    EXPECT_EQ(1, p.channels) << name;
    EXPECT_EQ(48000, p.sampleRate) << name;
    EXPECT_NEAR(0.5, p.duration, 0.01) << name;
  }
}

TEST(PcmWriter, ChannelFileNames) {
  // The suffix goes before the extension of the last path part. A dot in a folder name (b.c) or at
  // the start of a file name (.hidden) does not begin an extension, and channel 1 leaves the name
  // unchanged.
  const struct {
    const char* dest;
    int k;
    const char* want;
  } rows[] = {
      {"out.wav", 1, "out.wav"},          {"out.wav", 3, "out_ch3.wav"},
      {"/a/out", 2, "/a/out_ch2"},        {"/a/b.c/out", 2, "/a/b.c/out_ch2"},
      {"/a/.hidden", 2, "/a/.hidden_ch2"}, {"/a/x.y.wav", 2, "/a/x.y_ch2.wav"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.want, CPcm::ChannelFileName(r.dest, r.k)) << r.dest << " " << r.k;
}

TEST(PcmWriter, MoreChannelsThanFilesAreRefused) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  SetPrefInt("audioenc.pcm.separate", 1);
  std::string dest = d.file("out.wav");
  {
    // Known at the start from the source's format.
    CPcm e;
    CSource format;
    format.SetFormat(44100, 8, 16, 0);
    ASSERT_TRUE(e.SetFormat(&format));
    EXPECT_FALSE(e.Start(dest.c_str(), nullptr, nullptr));
  }
  {
    // Only the header tells.
    CPcm e;
    // No format was set, so Start cannot know the channel count and succeeds; the refusal has to
    // wait for the header.
    ASSERT_TRUE(e.Start(dest.c_str(), nullptr, nullptr));
    uint8_t header[kWavHeaderSize];
    MakeWavHeader(header, 44100, 8, 16, -1);
    EXPECT_FALSE(e.WriteHeader(header));
    // Start succeeded, so the encoder is finished even though its header was refused.
    e.Finish();
  }
  {
    // A header that is not PCM.
    CPcm e;
    ASSERT_TRUE(e.Start(dest.c_str(), nullptr, nullptr));
    uint8_t header[kWavHeaderSize] = {0};
    EXPECT_FALSE(e.WriteHeader(header));
    e.Finish();
  }
}

TEST(PcmWriter, StartFailsWhenAChannelFileCannotBeCreated) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  SetPrefInt("audioenc.pcm.separate", 1);
  // A folder blocks the file for any user, whereas a write-protected path would not stop root.
  ASSERT_TRUE(MakeDir(d.file("out_ch2.wav")));  // a folder where channel 2's file goes
  CPcm e;
  CSource format;
  format.SetFormat(44100, 2, 16, 0);
  ASSERT_TRUE(e.SetFormat(&format));
  std::string dest = d.file("out.wav");
  EXPECT_FALSE(e.Start(dest.c_str(), nullptr, nullptr));
  // Finish has to be accepted after a failed Start, including one that failed at the second
  // channel's file.
  e.Finish();
  // The single output failing fails the start too.
  SetPrefInt("audioenc.pcm.separate", 0);
  CPcm single;
  std::string missing = d.file("no/such/folder/out.wav");
  EXPECT_FALSE(single.Start(missing.c_str(), nullptr, nullptr));
}

TEST(PcmWriter, PipeDestinationIsReadBackWithItsHeader) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  CPcm e;
  CSource format;
  format.SetFormat(44100, 2, 16, 0);
  ASSERT_TRUE(e.SetFormat(&format));
  ASSERT_TRUE(e.Start("-", nullptr, nullptr));
  std::vector<uint8_t> pcm = Samples(44100, 2, 16);  // more than the pipe holds
  std::vector<uint8_t> got;
  // The reader must be running before Feed: 176400 bytes do not fit in the pipe, and with nobody
  // reading the writer would block for good.
  std::thread reader([&] {
    uint8_t buf[4096];
    for (int n; (n = e.ReadOutput(buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
  });
  Feed(&e, pcm, 44100, 2, 16, 32768);
  // Joining before Finish relies on Close having ended the stream; if it did not, the reader would
  // wait forever and the test would hang here.
  reader.join();
  e.Finish();
  uint8_t header[kWavHeaderSize];
  MakeWavHeader(header, 44100, 2, 16, static_cast<int64_t>(pcm.size()));
  ASSERT_EQ(pcm.size() + kWavHeaderSize, got.size());
  // A pipe cannot be rewound to fill in a size later, so the header must pass through unchanged,
  // unlike in a file, where the size is completed at close.
  EXPECT_EQ(0, std::memcmp(header, got.data(), kWavHeaderSize)) << "the header goes out as given";
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin() + kWavHeaderSize));
  // The dash selects the pipe and must not turn into a file of that name in the current folder.
  EXPECT_FALSE(FileExist("-"));
}

namespace {

// Runs the AAC+ host over a tone; the encoder is left for the caller.
bool EncodeAac(CAACPlus& e, TaskItem* task, const std::string& dest, int rate, int channels, int ms) {
  CSource format;
  format.SetFormat(rate, channels, 16, 0);
  e.SetFormat(&format);
  // A refused start is the one case reported as false; Finish is then left to the encoder's owner.
  if (!e.Start(dest.c_str(), task, nullptr)) return false;
  // A failure inside Feed is recorded by the test framework but does not change the return value,
  // which says no more than that the start worked.
  Feed(&e, Tone(rate, channels, ms), rate, channels, 16, 32768);
  e.Finish();
  // The format is local and ends with this call while the encoder lives on in the caller, so it is
  // detached here.
  e.SetFormat(nullptr);
  return true;
}

}  // namespace

TEST(AacPlusEncoder, PluginWritesAacThatFFprobeReads) {
  const struct {
    int type;
    int channels;
    int rate;
    int kbits;
  } rows[] = {{1, 2, 44100, 128}, {0, 1, 48000, 48}, {2, 6, 48000, 192}, {1, 2, 32000, 96}};
  for (const auto& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type) + " " + std::to_string(r.channels) + "ch");
    TempDir d;
    InprocAudioPrefs(d.path()).Load();
    SetPrefInt("audioenc.aacplus.type", r.type);
    SetPrefInt("audioenc.aacplus.bitrate", r.kbits);
    CAACPlus e;
    // Before any start the bitrate comes straight from the preference, in kbit/s.
    EXPECT_EQ(r.kbits, e.GetBitrate(nullptr));
    std::string dest = d.file("out.aac");
    ASSERT_TRUE(EncodeAac(e, nullptr, dest, r.rate, r.channels, 1000));
    ProbeResult p = Probe(dest);
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(HasStream(p, "audio:aac"));
    EXPECT_EQ(r.rate, p.sampleRate);
    EXPECT_EQ(r.channels, p.channels);
    // Nothing of the end is lost: the plug-in gives out what it holds.
    std::string out;
    ASSERT_EQ(0, RunShell("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                              ShellQuote(dest),
                          &out));
    // An AAC frame carries 1024 samples a channel, so one second at 44100 Hz needs at least 43
    // packets; fewer means the tail was dropped. Output that is not a number reads as 0 and fails
    // too.
    EXPECT_GE(std::atoi(out.c_str()), r.rate / 1024) << out;
    // No settings file stays behind in the temporary folder.
    for (const auto& entry : std::filesystem::directory_iterator(d.path()))
      EXPECT_EQ("out.aac", entry.path().filename().string());
  }
}

TEST(AacPlusEncoder, BitrateRangesAndParametricStereo) {
  // Neighbouring values bracket the limits: type 0 takes 128 but not 129 in stereo, 64 but not 65
  // in mono, and with six channels 94 but not 93. Mode 3 lowers the stereo ceiling, so 56 is
  // refused and 48 passes.
  const struct {
    int type;
    int channels;
    int kbits;
    int mode;
    bool ok;
  } rows[] = {
      {0, 2, 128, 1, true},  {0, 2, 129, 1, false}, {0, 1, 64, 1, true},   {0, 1, 65, 1, false},
      {0, 6, 93, 1, false},  {0, 6, 94, 1, true},   {1, 6, 320, 1, true},  {2, 2, 93, 1, false},
      {9, 2, 200, 1, true},  // a type past the table is the last row
      {0, 2, 56, 3, false},  {0, 2, 48, 3, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE("type " + std::to_string(r.type) + " " + std::to_string(r.channels) + "ch " +
                 std::to_string(r.kbits) + " mode " + std::to_string(r.mode));
    TempDir d;
    InprocAudioPrefs(d.path()).Load();
    SetPrefInt("audioenc.aacplus.type", r.type);
    SetPrefInt("audioenc.aacplus.bitrate", r.kbits);
    SetPrefInt("audioenc.aacplus.mode", r.mode);
    CAACPlus e;
    TaskItem task;
    CSource format;
    format.SetFormat(48000, r.channels, 16, 0);
    e.SetFormat(&format);
    std::string dest = d.file("out.aac");
    EXPECT_EQ(r.ok, e.Start(dest.c_str(), &task, nullptr));
    // The task carries the reason of a refusal; a start that works must leave its error at
    // kErrNone.
    EXPECT_EQ(r.ok ? kErrNone : kErrAudioFormat, task.error.load());
    e.Finish();
  }
}

TEST(AacPlusEncoder, HeadersBelow32kHzAreRefused) {
  // No start and no plug-in are needed: the header check stands alone. 32000 Hz itself is still
  // accepted.
  CAACPlus e;
  uint8_t header[kWavHeaderSize];
  MakeWavHeader(header, 22050, 2, 16, -1);
  EXPECT_FALSE(e.WriteHeader(header));
  MakeWavHeader(header, 32000, 2, 16, -1);
  EXPECT_TRUE(e.WriteHeader(header));
}

TEST(AacPlusEncoder, ConfigurationText) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  SetPrefInt("audioenc.aacplus.bitrate", 64);
  SetPrefInt("audioenc.aacplus.v1", 1);
  SetPrefInt("audioenc.aacplus.version", 0);
  // A kbit counts as 1024 here, so 64 becomes 65536 and not 64000. Type 2 selects the "high"
  // section, and version 0 gives bitstream 0.
  EXPECT_EQ(
      "[audio_aacplushigh]\nsamplerate=44100\nchannelmode=2\nbitrate=65536\nv2enable=1\nbitstream=0\n"
      "signallingmode=0\n",
      CAACPlus::ConfigText(CAACPlus::TypeOf(2), 44100, 2));
  SetPrefInt("audioenc.aacplus.version", 1);
  // A find result of 0 means the text begins with this. The 8000 Hz also shows that ConfigText
  // leaves the lower rate limit to the header check.
  EXPECT_EQ(0u, CAACPlus::ConfigText(CAACPlus::TypeOf(0), 8000, 1).find("[audio_aacplus]\nsamplerate=8000\n"));
  EXPECT_NE(std::string::npos, CAACPlus::ConfigText(CAACPlus::TypeOf(0), 8000, 1).find("\nbitstream=5\n"));
}

TEST(AacPlusEncoder, SettingsFileNeverFollowsAFixedName) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  // Someone else's link at the name a fixed settings file would have.
  std::string victim = d.file("victim.txt");
  d.write("victim.txt", "keep me");
  // Opening fq.ini for writing would follow the link and overwrite victim.txt, so the untouched
  // text proves that the settings went to another name.
  ASSERT_EQ(0, ::symlink(victim.c_str(), d.file("fq.ini").c_str()));
  CAACPlus e;
  std::string dest = d.file("out.aac");
  ASSERT_TRUE(EncodeAac(e, nullptr, dest, 44100, 2, 200));
  EXPECT_EQ("keep me", ReadFile(victim));
  EXPECT_TRUE(Probe(dest).ok);
}

TEST(AacPlusEncoder, PipeDestinationIsReadBack) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  CAACPlus e;
  CSource format;
  format.SetFormat(44100, 2, 16, 0);
  e.SetFormat(&format);
  ASSERT_TRUE(e.Start("-", nullptr, nullptr));
  std::string got;
  // Drains the encoder while Feed is still writing, so a full pipe cannot stall the encode.
  std::thread reader([&] {
    char buf[4096];
    for (int n; (n = e.ReadOutput(buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  Feed(&e, Tone(44100, 2, 1000), 44100, 2, 16, 32768);
  // Finish ends the stream under the reader: it sees the end, not a
  // closed descriptor.
  e.Finish();
  reader.join();
  // Once finished there is no stream left, and a further read must report -1; the null buffer has
  // nothing to receive.
  EXPECT_EQ(-1, e.ReadOutput(nullptr, 16));
  // The piped bytes are saved first because ffprobe is given a file.
  std::string file = d.write("piped.aac", got);
  ProbeResult p = Probe(file);
  EXPECT_TRUE(HasStream(p, "audio:aac"));
  // AAC comes in whole frames, about 23 ms each at 44.1 kHz, so the duration can only be near one
  // second.
  EXPECT_NEAR(1.0, p.duration, 0.1);
}

TEST(AacPlusEncoder, MissingPluginFailsTheStart) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  SetPrefString("audioenc.aacplus.path", d.file("enc_aacplus.dll").c_str());
  CAACPlus e;
  CSource format;
  format.SetFormat(44100, 2, 16, 0);
  e.SetFormat(&format);
  std::string dest = d.file("out.aac");
  EXPECT_FALSE(e.Start(dest.c_str(), nullptr, nullptr));
  // Without a plug-in a write returns 0, nothing taken, which differs from the -1 of a failed
  // output.
  EXPECT_EQ(0, e.WriteAudio("abcd", 4)) << "no plug-in, nothing encoded";
  e.Finish();
}

TEST(AacPlusEncoder, PluginNameResolvesBesideTheProgram) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  SetAppPathForTesting(FQ_PROG_DIR);
  // A relative path with a backslash and a .dll name has to lead to codecs/enc_aacplus.so under
  // the program's folder.
  SetPrefString("audioenc.aacplus.path", "codecs\\enc_aacplus.dll");
  // The current folder belongs to the whole process, so a loader that changed it without going
  // back would break relative paths elsewhere.
  char before[4096];
  ASSERT_TRUE(::getcwd(before, sizeof before));
  CAACPlus e;
  std::string dest = d.file("out.aac");
  EXPECT_TRUE(EncodeAac(e, nullptr, dest, 44100, 1, 200));
  char after[4096];
  ASSERT_TRUE(::getcwd(after, sizeof after));
  EXPECT_STREQ(before, after) << "loading the plug-in leaves the current folder";
  // The program folder is process-wide too, so the override is not left for later tests.
  SetAppPathForTesting("");
}

TEST(InprocAudioEncoders, AnOutputThatCannotBeWrittenFailsTheWrite) {
  TempDir d;
  InprocAudioPrefs(d.path()).Load();
  uint8_t header[kWavHeaderSize];
  MakeWavHeader(header, 44100, 2, 16, -1);
  std::vector<uint8_t> pcm = Tone(44100, 2, 200);
  CSource format;
  format.SetFormat(44100, 2, 16, 0);
  {
    CPcm wav;
    // /dev/full opens normally but fails each write with "no space left", so Start succeeds and
    // the error has to surface later.
    ASSERT_TRUE(wav.Start("/dev/full", nullptr, nullptr));
    // With WAV output the header is the first thing written, so the failure shows here already.
    EXPECT_FALSE(wav.WriteHeader(header));
    wav.Finish();
  }
  {
    // Raw output writes no header: WriteHeader succeeds and the first samples bring the error.
    SetPrefInt("audioenc.pcm.format", 1);
    CPcm raw;
    ASSERT_TRUE(raw.Start("/dev/full", nullptr, nullptr));
    ASSERT_TRUE(raw.WriteHeader(header));
    EXPECT_EQ(-1, raw.WriteAudio(pcm.data(), static_cast<int>(pcm.size())));
    raw.Finish();
  }
  {
    CAACPlus aac;
    aac.SetFormat(&format);
    ASSERT_TRUE(aac.Start("/dev/full", nullptr, nullptr));
    // The WAV header merely describes the input to the AAC+ host and is not written out. The error
    // comes with the encoded data, and 200 ms (8820 samples a channel) is enough to produce some
    // within this one call.
    ASSERT_TRUE(aac.WriteHeader(header));
    EXPECT_EQ(-1, aac.WriteAudio(pcm.data(), static_cast<int>(pcm.size())));
    aac.Finish();
  }
}
