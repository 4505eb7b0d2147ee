// The Monkey's Audio encoder class driven as the job drives it, with the
// program's own MAC library module: ffprobe reads what it writes and ffmpeg
// decodes it back bit for bit.
#include "encoders/apeencoder.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/prefs.h"
#include "media.h"
#include "platform/files.h"
#include "support/pcmsignals.h"
#include "support/testsupport.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kPipelineBuffer = 32768;  // the audio ring's buffer size

// Guards both lists: RecordNotes holds it while adding, Alerts and Logged while reading.
std::mutex g_notesLock;
std::vector<std::string> g_alerts, g_logLines;

// Keeps alerts and log lines and ignores other codes and null data. The text is copied into a
// string, so it need not outlive the call.
int RecordNotes(int code, const void* data, intptr_t) {
  std::lock_guard<std::mutex> lock(g_notesLock);
  if (code == kNotifyAlert && data) g_alerts.push_back(static_cast<const char*>(data));
  if (code == kNotifyLog && data) g_logLines.push_back(static_cast<const char*>(data));
  return 0;
}

class ApeEncoder : public ::testing::Test {
 protected:
  void SetUp() override {
    TestPrefs p;
    p.Enum("overall.audio.encoder", AudioEncoderNames(), 16)
        .Str("audioenc.ape.path", "codecs\\MACDll.dll")
        .Enum("audioenc.ape.level", {"Fast", "Normal", "High", "Extra high", "Insane"}, 1);
    p.Load();
    SetAppPathForTesting(FQ_PROG_DIR);
    // The stream test compares an alert with a text from this table, so no test may go on without
    // it.
    ASSERT_TRUE(CoreStrings().Load(std::string(FQ_PROG_DIR) + "/lang.xml", "fqcore", 1));
    // Cleared without the lock, which is fine only because the callback is installed further down.
    g_alerts.clear();
    g_logLines.clear();
    g_core = &g_coreContext;
    g_coreContext.callback = &RecordNotes;
  }
  void TearDown() override {
    // The callback goes first, so that nothing is recorded for a test that has ended.
    g_coreContext.callback = nullptr;
    CoreStrings().Free();
  }

  static std::vector<std::string> Alerts() {
    // The caller gets a copy made under the lock and can look through it while further notes
    // arrive.
    std::lock_guard<std::mutex> lock(g_notesLock);
    return g_alerts;
  }
  // Whether a log line holds the text.
  static bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_notesLock);
    for (const std::string& line : g_logLines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// Runs the encoder over the PCM as the job does: format, prepare, start,
// header, 32 KB buffers, end of input, poll, finish. False when a step
// failed.
bool RunEncoder(CAudioEncoder& e, const CSource& format, const std::string& dest, const std::string& pcm) {
  if (!e.SetFormat(&format) || !e.Prepare(nullptr)) return false;
  // Monkey's Audio runs in process and builds no command line, so Start gets a null command for
  // it.
  if (!e.Start(dest.c_str(), nullptr, e.commandLine.empty() ? nullptr : e.commandLine.c_str())) return false;
  uint8_t header[kWavHeaderSize];
  MakeWavHeader(header, format.sampleRate, format.channels, format.bitsPerSample, static_cast<int64_t>(pcm.size()));
  bool ok = e.WriteHeader(header);
  for (size_t at = 0; ok && at < pcm.size(); at += kPipelineBuffer) {
    // The last buffer takes what is left: 400,000 bytes go out as 12 full buffers and one of 6,784
    // bytes. A count other than n ends the feeding.
    int n = static_cast<int>(std::min<size_t>(kPipelineBuffer, pcm.size() - at));
    ok = e.WriteAudio(pcm.data() + at, n) == n;
  }
  // These steps also run after a failed write, so the encoder is shut down in the usual order
  // either way.
  e.Close(1);
  EncoderProgress progress;
  // There is no pause between polls; the loop ends when the encoder reports that it is no longer
  // running.
  while (e.PollProgress(&progress)) {
  }
  e.Finish();
  // A failed header or buffer counts as a failure whatever Succeeded says, and Succeeded has to
  // keep its answer beyond Finish.
  return ok && e.Succeeded(dest.c_str());
}

uint16_t FileLevel(const std::string& path) {
  std::string file = ReadFile(path);
  // The level is a 16-bit number with the low byte first: 3000 is stored as B8 0B. The casts to
  // uint8_t keep a byte such as B8 from being extended with its sign. A file too short to hold it
  // gives 0, which matches none of the expected levels.
  return file.size() < 54 ? 0 : static_cast<uint16_t>(static_cast<uint8_t>(file[52]) | static_cast<uint8_t>(file[53]) << 8);
}

}  // namespace

TEST_F(ApeEncoder, WritesMonkeysAudioThatFfmpegDecodesExactly) {
  TempDir dir;
  struct Row {
    int rate, channels, bits, levelEntry, ms;
    PcmSignal signal;
  } rows[] = {
      {44100, 2, 16, 2, 1500, PcmSignal::kSine},   // entry 2 is level 3000
      {48000, 1, 8, 0, 1000, PcmSignal::kSquare},
      {96000, 2, 24, 4, 600, PcmSignal::kNoise},
      {22050, 1, 16, 3, 2000, PcmSignal::kTiny},
      {44100, 2, 16, 1, 1800, PcmSignal::kSameChannels},
  };
  for (const Row& r : rows) {
    std::string what = std::to_string(r.rate) + " Hz " + std::to_string(r.channels) + " ch " +
                       std::to_string(r.bits) + " bit, level entry " + std::to_string(r.levelEntry);
    SetPrefInt("audioenc.ape.level", r.levelEntry);
    std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncApe));
    ASSERT_NE(nullptr, dynamic_cast<CApe*>(e.get()));
    EXPECT_EQ(kAefRawPcm, e->flags);
    CSource format;
    // The division comes first and drops the fraction: 44100 Hz counts as 44 blocks per ms, so
    // 1500 ms give 66,000 blocks or 1.4966 s. The duration check below allows 0.01 s for this.
    int blocks = r.rate / 1000 * r.ms;
    format.SetFormat(r.rate, r.channels, r.bits, 0);
    std::string pcm = MakePcm(r.signal, blocks, r.channels, r.bits);
    // Only the rate is in the name, so the last row writes over the file of the first, which has
    // been checked by then.
    std::string dest = dir.file("out" + std::to_string(r.rate) + "." + e->GetFileExt(nullptr));
    ASSERT_TRUE(RunEncoder(*e, format, dest, pcm)) << what;
    EXPECT_EQ(CApe::CompressionLevel(r.levelEntry), FileLevel(dest)) << what;

    ProbeResult p = Probe(dest);
    EXPECT_TRUE(HasStream(p, "audio:ape")) << what;
    EXPECT_EQ(r.rate, p.sampleRate) << what;
    EXPECT_EQ(r.channels, p.channels) << what;
    EXPECT_NEAR(r.ms / 1000.0, p.duration, 0.01) << what;
    std::string decoded, errors;
    EXPECT_TRUE(DecodeWithFfmpeg(dest, r.bits, &decoded, &errors)) << what << ": " << errors;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both buffers of sound.
    EXPECT_TRUE(decoded == pcm) << what;
  }
  EXPECT_TRUE(Alerts().empty());
}

TEST_F(ApeEncoder, LevelEntriesMapToTheLibraryLevels) {
  // Entries 0 to 4 give (entry + 1) * 1000. Entries outside that range take the nearest end: -1
  // gives 1000 and 7 gives 5000.
  const std::pair<int, int> rows[] = {{0, 1000}, {1, 2000}, {2, 3000}, {3, 4000}, {4, 5000}, {-1, 1000}, {7, 5000}};
  for (const auto& [entry, level] : rows) EXPECT_EQ(level, CApe::CompressionLevel(entry)) << entry;
}

// The output is a file: a stream destination is refused with a message and
// nothing named "-" appears.
TEST_F(ApeEncoder, StreamDestinationIsRefused) {
  // A file left by an earlier run would make the last check fail for no reason.
  std::filesystem::remove("-");
  std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncApe));
  CSource format;
  format.SetFormat(44100, 2, 16, 0);
  ASSERT_TRUE(e->SetFormat(&format));
  ASSERT_TRUE(e->Prepare(nullptr));
  EXPECT_FALSE(e->Start("-", nullptr, nullptr));
  // After a refused start the other calls must still be possible: writing gives -1, and Finish has
  // nothing to complete.
  EXPECT_EQ(-1, e->WriteAudio("abcd", 4));
  EXPECT_FALSE(e->Succeeded("-"));
  e->Finish();
  EXPECT_FALSE(std::filesystem::exists("-"));
  std::vector<std::string> alerts = Alerts();
  ASSERT_EQ(1u, alerts.size());
  EXPECT_EQ(CoreText("APE_NO_PIPE"), alerts[0]);
}

TEST_F(ApeEncoder, StartFailsWithoutAUsableLibraryOrFormat) {
  TempDir dir;
  std::string dest = dir.file("x.ape");
  CSource stereo, fiveChannels;
  stereo.SetFormat(44100, 2, 16, 0);
  fiveChannels.SetFormat(44100, 5, 16, 0);
  std::string notMac;
  for (const char* p : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"})
    if (std::filesystem::exists(p)) notMac = p;
  // The C math library is a real shared library that is not a Monkey's Audio one. It is looked for
  // in two folders, and without it the second row would test nothing.
  ASSERT_FALSE(notMac.empty());
  struct Row {
    const char* what;
    std::string library;
    const CSource* format;
  } rows[] = {
      {"no library", dir.file("missing.dll"), &stereo},
      {"another library", notMac, &stereo},
      {"five channels", "codecs\\MACDll.dll", &fiveChannels},
      {"no format", "codecs\\MACDll.dll", nullptr},
  };
  for (const Row& r : rows) {
    SetPrefString("audioenc.ape.path", r.library.c_str());
    std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncApe));
    // The last row leaves SetFormat out, so Start meets an encoder that was given no format.
    if (r.format) e->SetFormat(r.format);
    EXPECT_FALSE(e->Start(dest.c_str(), nullptr, nullptr)) << r.what;
    EXPECT_EQ(-1, e->WriteAudio("abcd", 4)) << r.what;
    EXPECT_FALSE(e->Succeeded(dest.c_str())) << r.what;
    e->Finish();
  }
  // The log has to name the file and the reason, which tells a wrong library apart from a missing
  // one.
  EXPECT_TRUE(Logged("The Monkey's Audio library cannot be used: " + notMac + ": not a compatible"));
  // All rows share this destination, so a file left by one of the failed starts would show here.
  EXPECT_FALSE(std::filesystem::exists(dest));
}

// A destination that takes no data (a full disc): the failure is reported,
// never taken for success.
TEST_F(ApeEncoder, WriteErrorsAreFailures) {
  std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncApe));
  CSource format;
  format.SetFormat(44100, 2, 16, 0);
  // Writes to /dev/full fail with "no space left". Noise hardly shrinks, so these 400,000 bytes
  // make the library write while it is still being fed.
  EXPECT_FALSE(RunEncoder(*e, format, "/dev/full", MakePcm(PcmSignal::kNoise, 100000, 2, 16)));
  EXPECT_TRUE(Logged("The Monkey's Audio library reported error " + std::to_string(kApeErrorIoWrite)));
  std::unique_ptr<CAudioEncoder> shortInput(CreateAudioEncoder(kAudioEncApe));
  // 1,000 blocks are 4,000 bytes and fit in one buffer. No second WriteAudio follows that could
  // show the error, so it must also come out when the failure appears only at the end.
  EXPECT_FALSE(RunEncoder(*shortInput, format, "/dev/full", MakePcm(PcmSignal::kNoise, 1000, 2, 16)));
}
