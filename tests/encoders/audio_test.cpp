// The audio encoders: factory, definition look-ups, bitrate rules, and
// runs of the real Debian encoders fed with PCM over their standard input.
#include "encoders/audioencoder.h"

#include "core/childprocess.h"
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/prefs.h"
#include "encoders/apeencoder.h"
#include "media.h"
#include "platform/files.h"
#include "encoders/aacplus.h"
#include "encoders/pcm.h"
#include "support/testsupport.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Definitions for the tools these tests run. FLAC ignores the chunk sizes because a piped WAV
// header may not know the length of the sound. The FFmpeg entry fixes 44100 Hz stereo on its
// command line and takes bare PCM, so a run with another format would be read wrongly.
const char kDefs[] =
    "<codecs><audio>"
    "<encoder name=\"LAME MP3\"><path>lame</path><verinfo arg=\"--version\" end=\"LAME\"/>"
    "<target><bitrate min=\"32\" max=\"320\">160</bitrate><samplerate><lowest>16000</lowest>"
    "<highest>48000</highest></samplerate></target>"
    "<arg>--quiet -b 128 -</arg><arg>\"$(DestFile)\"</arg></encoder>"
    "<encoder name=\"OggVorbis\"><path>oggenc</path><target><bitrate>0</bitrate></target>"
    "<arg>-Q -q 2 -o \"$(DestFile)\" -</arg></encoder>"
    "<encoder name=\"Speex\"><path>speexenc</path><arg>--quiet - \"$(DestFile)\"</arg></encoder>"
    "<encoder name=\"FLAC\"><path>flac</path><extname>flac</extname>"
    "<arg>-s -f --ignore-chunk-sizes -o \"$(DestFile)\" -</arg></encoder>"
    "<encoder name=\"FFmpeg\"><path>ffmpeg</path><input type=\"pcm\"/>"
    "<arg>-v error -f s16le -ar 44100 -ac 2 -i - -c:a mp2 -b:a 128k -y \"$(DestFile)\"</arg></encoder>"
    "</audio><muxers/></codecs>";

// sizeof counts the closing zero of the array, hence the - 1. A failed ASSERT leaves only this
// helper; the calling test goes on.
void LoadDefs() { ASSERT_EQ(0, LoadCodecDefs(true, kDefs, sizeof kDefs - 1)); }

// Nothing is set until Load is called on the result, which each test does first so that it starts
// from these values. The expected numbers in the Bitrates test depend on them.
TestPrefs AudioPrefs() {
  TestPrefs p;
  p.Enum("overall.audio.encoder", AudioEncoderNames(), 0)
      .Enum("overall.audio.format", {"MP3", "LC-AAC", "HE-AAC", "HE-AAC V2"}, 0)
      .Int("overall.audio.encAffinity", 0)
      .Bool("overall.ui.console", false)
      .Int("audioenc.lame.mode", 0)
      .Int("audioenc.lame.bitrate", 192)
      .Int("audioenc.lame.quality", 0)
      .Int("audioenc.vorbis.mode", 0)
      .Int("audioenc.vorbis.bitrate", 160)
      .Int("audioenc.vorbis.quality", 5)
      .Int("audioenc.nero.mode", 0)
      .Int("audioenc.nero.bitrate", 96)
      .Int("audioenc.nero.quality", 100)
      .Int("audioenc.faac.mode", 0)
      .Int("audioenc.faac.bitrate", 128)
      .Int("audioenc.faac.quality", 100)
      .Int("audioenc.speex.mode", 0)
      .Int("audioenc.speex.bitrate", 24)
      .Int("audioenc.speex.quality", 8)
      .Bool("audioenc.helixmp3.mode", false)
      .Int("audioenc.helixmp3.bitrate", 128)
      .Int("audioenc.fraunhofer.mode", 2)
      .Int("audioenc.fraunhofer.bitrate", 96000)
      .Str("audioenc.fraunhofer.path", "")
      .Int("audioenc.amr.codec", 0)
      .Enum("audioenc.amr.modenb", {"4.75", "7.95", "12.2"}, 1)
      .Enum("audioenc.amr.modewb", {"6.60", "23.85"}, 1)
      .Str("audioenc.cli.command", "flac -o \"$(DestFile)\" -")
      .Bool("audioenc.cli.stdin", true)
      .Str("audioenc.cli.fileext", "flac")
      .Int("audioenc.pcm.format", 0)
      .Int("audioenc.aacplus.bitrate", 48);
  return p;
}

// A sine tone as 16-bit PCM.
std::vector<int16_t> Tone(int rate, int channels, int ms) {
  // Counts single samples, not frames: 100 ms at 44100 Hz in stereo are 4,410 frames, 8,820 values
  // and 17,640 bytes.
  std::vector<int16_t> pcm(static_cast<size_t>(rate) * ms / 1000 * channels);
  // i / channels is a whole-number division, so all channels of a frame get the same value: in
  // stereo, i = 6 and i = 7 both belong to frame 3.
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * (i / channels) / rate));
  return pcm;
}

std::string Expand(const std::string& line, const std::string& dest) {
  std::string s = line;
  // 11 is the length of "$(DestFile)". The search starts over after each replacement, so dest must
  // not hold the placeholder itself or the loop would not end.
  for (size_t at; (at = s.find("$(DestFile)")) != std::string::npos;) s.replace(at, 11, dest);
  return s;
}

// Runs the encoder of the index over a tone; true when it did its job.
bool Encode(int index, const std::string& dest, int rate, int channels) {
  std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(index));
  CSource format;
  format.SetFormat(rate, channels, 16, 0);
  EXPECT_TRUE(e->SetFormat(&format));
  EXPECT_TRUE(e->Prepare(nullptr)) << index;
  // Prepare leaves the placeholder in the command line, so the destination has to be filled in
  // before Start.
  std::string cmd = Expand(e->commandLine, dest);
  if (!e->Start(dest.c_str(), nullptr, cmd.c_str())) return false;
  uint8_t header[kWavHeaderSize];
  // -1 stands for a length that is not known yet, as when sound is piped while it is being made.
  MakeWavHeader(header, rate, channels, 16, -1);
  EXPECT_TRUE(e->WriteHeader(header));
  std::vector<int16_t> pcm = Tone(rate, channels, 1000);
  const char* p = reinterpret_cast<const char*>(pcm.data());
  int bytes = static_cast<int>(pcm.size() * 2);
  for (int off = 0; off < bytes; off += 8192) {
    // One second of 44100 Hz stereo is 176,400 bytes: 21 buffers of 8,192 and a last one of 4,368.
    int n = std::min(8192, bytes - off);
    if (e->WriteAudio(p + off, n) != n) break;  // the tool gave up
  }
  // Reached also when the tool gave up early; the result then rests on Succeeded, not on the
  // number of bytes taken.
  e->Close(1);
  EncoderProgress progress;
  while (e->PollProgress(&progress)) {
  }
  // Asked after the poll loop, when the tool has ended, and before Finish.
  bool ok = e->Succeeded(dest.c_str());
  e->Finish();
  return ok;
}

}  // namespace

TEST(AudioEncoderFactory, ClassesNamesAndFlags) {
  AudioPrefs().Load();
  LoadDefs();
  std::vector<std::string> names = AudioEncoderNames();
  // The position in the list of names is the index the factory takes, so a name added or moved
  // there must be matched in the factory. The encoder's field, its GetName and its logger all have
  // to give the same text.
  for (int i = 0; i < static_cast<int>(names.size()); ++i) {
    std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(i));
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(names[i], e->name);
    EXPECT_STREQ(names[i].c_str(), e->GetName());
    EXPECT_STREQ(names[i].c_str(), e->logger.Name());
    EXPECT_TRUE(e->IsAudioEncoder(0));
    EXPECT_EQ(nullptr, e->accepts);
    EXPECT_EQ(nullptr, e->process);
  }
  // The null pointer passed in carries only a type: decltype turns it into the target of the
  // dynamic_cast. A class derived from that type would pass as well.
  auto is = [](int i, auto* probe) {
    std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(i));
    return dynamic_cast<decltype(probe)>(e.get()) != nullptr;
  };
  EXPECT_TRUE(is(kAudioEncLame, static_cast<CLameMP3*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncVorbis, static_cast<CVorbis*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncNero, static_cast<CNeroEncoder*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncFaac, static_cast<CFaac*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncAACPlus, static_cast<CAACPlus*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncHelixMP3, static_cast<CHelixMP3*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncFIISMP3, static_cast<CFIISMP3*>(nullptr)));
  // Two indexes share this class.
  EXPECT_TRUE(is(kAudioEncFIISMP3b, static_cast<CFIISMP3*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncSpeex, static_cast<CSpeex*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncAmr, static_cast<CAmr*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncApe, static_cast<CApe*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncPcm, static_cast<CPcm*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncGeneric, static_cast<CGeneric*>(nullptr)));
  EXPECT_TRUE(is(kAudioEncNull, static_cast<CNullAudioEncoder*>(nullptr)));
  std::unique_ptr<CAudioEncoder> pcm(CreateAudioEncoder(kAudioEncPcm));
  // 0x1 is the flag kAefRawPcm, which the Monkey's Audio test checks by name; the PCM encoder has
  // it too, along with one more bit.
  EXPECT_EQ(0x21u, pcm->flags);
  EXPECT_EQ("wav", pcm->GetFileExt(nullptr));
  std::unique_ptr<CAudioEncoder> ape(CreateAudioEncoder(kAudioEncApe));
  EXPECT_EQ(0x1u, ape->flags);
  EXPECT_TRUE(ape->Prepare(nullptr));  // in process: nothing to build
  EXPECT_EQ("", ape->commandLine);
  EXPECT_EQ("ape", ape->GetFileExt(nullptr));
  // Indexes without a class of their own are plain definition-driven ones.
  for (int plain : {5, 13, 30}) {
    std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(plain));
    // typeid asks for exactly this class, where a dynamic_cast would also accept the encoders
    // derived from it.
    EXPECT_EQ(typeid(CAudioEncoder), typeid(*e)) << plain;
    EXPECT_EQ(0u, e->flags);
    EXPECT_EQ("out", e->fileExt);
    EXPECT_FALSE(e->Prepare(nullptr)) << "no definition for " << e->name;
    // Without a definition the base class falls back to 128 kbit/s, a range of 0 and no objection
    // to a low sample rate.
    EXPECT_EQ(128, e->GetBitrate(nullptr));
    EXPECT_EQ(0u, e->GetBitrateRange());
    EXPECT_TRUE(e->IsSampleRateSupported(8000));
    EXPECT_EQ("", e->GetVersion());
  }
}

TEST(AudioEncoderDefinitions, CommandLineBoundsAndVersion) {
  AudioPrefs().Load();
  LoadDefs();
  std::unique_ptr<CAudioEncoder> lame(CreateAudioEncoder(kAudioEncLame));
  ASSERT_TRUE(lame->Prepare(nullptr));
  // The path and the two arg elements are joined by spaces. The placeholder and its quotes stay,
  // to be filled in by the caller.
  EXPECT_EQ("lame --quiet -b 128 - \"$(DestFile)\"", lame->commandLine);
  ASSERT_TRUE(lame->Prepare(nullptr));  // rebuilt, not appended
  EXPECT_EQ("lame --quiet -b 128 - \"$(DestFile)\"", lame->commandLine);
  // The range is packed into one number, with the highest bitrate in the upper 16 bits and the
  // lowest in the lower 16.
  EXPECT_EQ((320u << 16) | 32u, lame->GetBitrateRange());
  // Both ends of the range in the definition are allowed: 16000 and 48000 pass, 8000 and 96000 do
  // not.
  EXPECT_FALSE(lame->IsSampleRateSupported(8000));
  EXPECT_TRUE(lame->IsSampleRateSupported(16000));
  EXPECT_TRUE(lame->IsSampleRateSupported(48000));
  EXPECT_FALSE(lame->IsSampleRateSupported(96000));
  std::string version = lame->GetVersion();
  // The version text has to begin at the word LAME, so anything the tool prints before it is cut
  // off.
  EXPECT_EQ(0u, version.find("LAME")) << version;
  // A definition bitrate of 0 counts as 128; CAudioEncoder's own rule applies
  // to plain definition-driven encoders.
  std::unique_ptr<CAudioEncoder> plain(CreateAudioEncoder(kAudioEncFlac));
  EXPECT_EQ(128, plain->GetBitrate(nullptr));
  ASSERT_TRUE(plain->Prepare(nullptr));
  // Taken from extname in the definition; an encoder without a definition keeps "out".
  EXPECT_EQ("flac", plain->fileExt);
}

TEST(AudioEncoderRules, Bitrates) {
  AudioPrefs().Load();
  LoadDefs();
  // A new encoder for each question, so the answer comes from the preferences as they are now and
  // not from an earlier call.
  auto rate = [](int index) {
    std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(index));
    return e->GetBitrate(nullptr);
  };
  struct Row {
    const char* key;
    int value;
    int index;
    int expected;
  } rows[] = {
      {"audioenc.lame.quality", 0, kAudioEncLame, 312},
      {"audioenc.lame.quality", 9, kAudioEncLame, 96},
      {"audioenc.lame.quality", 13, kAudioEncLame, 0},
      {"audioenc.vorbis.quality", 5, kAudioEncVorbis, 2},
      {"audioenc.vorbis.quality", 500, kAudioEncVorbis, 250},
      {"audioenc.faac.quality", 100, kAudioEncFaac, 100},
      {"audioenc.speex.quality", 8, kAudioEncSpeex, 8},
      {"audioenc.helixmp3.mode", 0, kAudioEncHelixMP3, 0},
      {"audioenc.fraunhofer.mode", 2, kAudioEncFIISMP3, 128},
      {"audioenc.fraunhofer.mode", 2, kAudioEncFIISMP3b, 128},
  };
  // Preferences set by one row stay set for the next ones. The modes not named here are still at
  // the values from AudioPrefs. For LAME the expected values fall by 24 for each quality step: 312
  // - 9 * 24 = 96, and 13 gives 0. Vorbis halves the quality and drops the fraction, so 5 gives 2.
  for (const Row& r : rows) {
    SetPrefInt(r.key, r.value);
    EXPECT_EQ(r.expected, rate(r.index)) << r.key << "=" << r.value;
  }
  SetPrefInt("audioenc.fraunhofer.mode", 0);
  // This preference is in bits per second, the result in kilobits: 96000 gives 96.
  EXPECT_EQ(96, rate(8));
  // Bitrate modes take the bitrate preference.
  SetPrefInt("audioenc.lame.mode", 1);
  // The bare numbers here and below are factory indexes; 0 is the encoder that reads the LAME
  // preferences set just above.
  EXPECT_EQ(192, rate(0));
  SetPrefInt("audioenc.vorbis.mode", 2);
  EXPECT_EQ(160, rate(1));
  SetPrefInt("audioenc.helixmp3.mode", 1);
  EXPECT_EQ(128, rate(7));
  SetPrefInt("audioenc.speex.mode", 1);
  EXPECT_EQ(24, rate(10));
  SetPrefInt("audioenc.faac.mode", 1);
  EXPECT_EQ(128, rate(3));
  // Nero by the audio format text.
  const std::pair<int, int> nero[] = {{1, 200}, {2, 112}, {3, 104}, {0, 104}};
  // The numbers are entries of the format list in AudioPrefs. Entry 0, MP3, is no AAC format and
  // gets the same 104 as HE-AAC V2.
  for (const auto& [format, expected] : nero) {
    SetPrefInt("overall.audio.format", format);
    EXPECT_EQ(expected, rate(2)) << format;
  }
  SetPrefInt("audioenc.nero.quality", 7);
  // The loop above ends on entry 0, so HE-AAC has to be chosen again before the low quality is
  // checked.
  SetPrefInt("overall.audio.format", 2);
  EXPECT_EQ(16, rate(2));
  SetPrefInt("audioenc.nero.mode", 1);
  // In bitrate mode neither the quality nor the format counts; the bitrate preference is returned.
  EXPECT_EQ(96, rate(2));
  // AMR reads the leading number of the current mode text.
  EXPECT_EQ(7, rate(11));
  SetPrefInt("audioenc.amr.modenb", 2);
  EXPECT_EQ(12, rate(11));
  SetPrefInt("audioenc.amr.codec", 1);
  // Codec 1 switches to the second list of modes, whose current entry "23.85" gives 23.
  EXPECT_EQ(23, rate(11));
  EXPECT_EQ(48, rate(4));
}

TEST(AudioEncoderRules, GenericPrepareAndNullEncoder) {
  AudioPrefs().Load();
  std::unique_ptr<CAudioEncoder> g(CreateAudioEncoder(kAudioEncGeneric));
  ASSERT_TRUE(g->Prepare(nullptr));
  EXPECT_EQ("flac -o \"$(DestFile)\" -", g->commandLine);
  EXPECT_EQ(kAefConsole, g->flags);  // stdin on, console captured
  EXPECT_EQ("flac", g->GetFileExt(nullptr));
  EXPECT_EQ("", g->GetVersion());
  SetPrefInt("audioenc.cli.stdin", 0);
  SetPrefInt("overall.ui.console", 1);
  ASSERT_TRUE(g->Prepare(nullptr));
  // The same object is prepared again with both preferences turned round. The flags are compared
  // as a whole, so Prepare must clear the console flag as well as set the new one.
  EXPECT_EQ(kAefFileInput, g->flags);

  std::unique_ptr<CAudioEncoder> n(CreateAudioEncoder(kAudioEncNull));
  EXPECT_TRUE(n->Prepare(nullptr));
  EXPECT_TRUE(n->Start("x", nullptr, nullptr));
  char buf[1000] = {0};
  // The null encoder starts without a command and reports every byte as taken, so a job can run
  // through it unchanged.
  EXPECT_EQ(1000, n->WriteAudio(buf, 1000));
  EXPECT_EQ(0, n->WriteAudio(buf, 0));
  EncoderProgress p;
  EXPECT_TRUE(n->PollProgress(&p));
  n->Close(1);
  EXPECT_TRUE(n->Succeeded("x"));
  n->Finish();
}

TEST(AudioEncoderRules, ProcessorsFromAffinity) {
  g_coreContext.systemInfo.processorCount = 2;
  // A mask of 0 sets no limit, so both processors count.
  EXPECT_EQ(2, AllowedProcessorCount(0));
  EXPECT_EQ(1, AllowedProcessorCount(5));  // bit 2 is beyond the processors
  EXPECT_EQ(2, AllowedProcessorCount(3));
  g_coreContext.systemInfo.processorCount = 8;
  // 0x51 has bits 0, 4 and 6 set, all below 8, so three processors are allowed.
  EXPECT_EQ(3, AllowedProcessorCount(0x51));
  // The context is shared by all tests in the program, so the count goes back to 0.
  g_coreContext.systemInfo.processorCount = 0;
}

TEST(AudioEncoderRun, DebianEncodersEncodePipedPcm) {
  AudioPrefs().Load();
  LoadDefs();
  TempDir d;
  struct Row {
    int index;
    const char* file;
    const char* codec;
    int rate, channels;
  } rows[] = {{kAudioEncLame, "o.mp3", "audio:mp3", 44100, 2},
              {kAudioEncVorbis, "o.ogg", "audio:vorbis", 44100, 2},
              {kAudioEncSpeex, "o.spx", "audio:speex", 16000, 1},
              {kAudioEncFlac, "o.flac", "audio:flac", 48000, 2},
              {kAudioEncFFmpeg, "o.mp2", "audio:mp2", 44100, 2}};
  // Four of these tools learn rate and channels from the WAV header on their input. The FFmpeg row
  // has to use 44100 Hz stereo because its command line says so.
  for (const Row& r : rows) {
    std::string dest = d.file(r.file);
    ASSERT_TRUE(Encode(r.index, dest, r.rate, r.channels)) << r.file;
    ProbeResult p = Probe(dest);
    EXPECT_TRUE(HasStream(p, r.codec)) << r.file << " " << (p.codecs.empty() ? "" : p.codecs[0]);
    EXPECT_EQ(r.rate, p.sampleRate) << r.file;
    EXPECT_EQ(r.channels, p.channels) << r.file;
    // The tolerance covers the padding that the lossy formats add to one second of sound.
    EXPECT_NEAR(1.0, p.duration, 0.15) << r.file;
  }
}

TEST(AudioEncoderRun, UserCommandAndFailures) {
  AudioPrefs().Load();
  LoadDefs();
  TempDir d;
  // The user's own command line, console captured.
  std::string dest = d.file("u.flac");
  ASSERT_TRUE(Encode(23, dest, 44100, 2));
  EXPECT_TRUE(HasStream(Probe(dest), "audio:flac"));
  // A tool that cannot write its output fails although it started.
  EXPECT_FALSE(Encode(0, d.file("missing/dir/o.mp3"), 44100, 2));
  // A tool that ends at once fails to start.
  SetPrefString("audioenc.cli.command", "false");
  std::unique_ptr<CAudioEncoder> g(CreateAudioEncoder(kAudioEncGeneric));
  ASSERT_TRUE(g->Prepare(nullptr));
  // Start has to notice that the tool is already gone, rather than leave it to the first write.
  EXPECT_FALSE(g->Start(d.file("x").c_str(), nullptr, g->commandLine.c_str()));
  g->Finish();
  // No command at all.
  SetPrefString("audioenc.cli.command", "");
  ASSERT_TRUE(g->Prepare(nullptr));
  EXPECT_FALSE(g->Start(d.file("x").c_str(), nullptr, nullptr));
  EXPECT_EQ(nullptr, g->process);
}

TEST(AudioEncoderRun, EncodedStreamReadBackFromStandardOutput) {
  AudioPrefs().Load();
  const char defs[] =
      "<codecs><audio><encoder name=\"FLAC\"><path>flac</path>"
      "<arg>-s -f --ignore-chunk-sizes -c -</arg></encoder></audio></codecs>";
  ASSERT_EQ(0, LoadCodecDefs(true, defs, sizeof defs - 1));
  std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncFlac));
  CSource format;
  format.SetFormat(44100, 2, 16, 0);
  e->SetFormat(&format);
  ASSERT_TRUE(e->Prepare(nullptr));
  ASSERT_TRUE(e->Start("-", nullptr, e->commandLine.c_str()));
  // Feed a short tone and read back what the tool writes.
  uint8_t header[kWavHeaderSize];
  // The header gives the true length here: 44100 * 4 / 10 is 17,640 bytes, the same as the 100 ms
  // of tone below.
  MakeWavHeader(header, 44100, 2, 16, 44100 * 4 / 10);
  std::vector<int16_t> pcm = Tone(44100, 2, 100);
  ASSERT_TRUE(e->WriteHeader(header));
  // The whole tone goes in before anything is read back. That works because it is short; with a
  // long one the tool could block on its full output while the test blocks on its input.
  ASSERT_EQ(static_cast<int>(pcm.size() * 2), e->WriteAudio(pcm.data(), static_cast<int>(pcm.size() * 2)));
  // The tool ends only at the end of its input. Without this the loop below would wait for output
  // that does not come.
  e->process->CloseStdin();
  std::string out;
  char buf[4096];
  for (int n; (n = e->ReadOutput(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  e->Close(1);
  // A FLAC stream begins with this marker.
  EXPECT_EQ("fLaC", out.substr(0, 4));
  EXPECT_TRUE(e->Succeeded("-"));
  e->Finish();
}

TEST(AudioEncoderRun, HeaderSkippedForRawPcm) {
  AudioPrefs().Load();
  TempDir d;
  // The command writes down whatever it receives, so the file shows exactly which bytes reached
  // the tool.
  SetPrefString("audioenc.cli.command", ("sh -c \"cat > '" + d.file("raw.bin") + "'\"").c_str());
  std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncGeneric));
  ASSERT_TRUE(e->Prepare(nullptr));
  // Set after Prepare, because Prepare writes the flags anew from the preferences.
  e->flags |= kAefRawPcm;
  ASSERT_TRUE(e->Start(d.file("raw.bin").c_str(), nullptr, e->commandLine.c_str()));
  uint8_t header[kWavHeaderSize];
  MakeWavHeader(header, 44100, 2, 16, -1);
  // Reports success although the header is held back: the file compared at the end has only the
  // four bytes of sound.
  EXPECT_TRUE(e->WriteHeader(header));
  EXPECT_EQ(4, e->WriteAudio("abcd", 4));
  e->Close(1);
  e->Finish();
  EXPECT_EQ("abcd", ReadFile(d.file("raw.bin")));
}

TEST(AudioEncoderRun, PercentageOnTheConsoleIsProgress) {
  AudioPrefs().Load();
  // The tool prints its percentage and ends; the poll reads it back.
  SetPrefString("audioenc.cli.command", "sh -c \"cat >/dev/null; printf 'pos 12.5%% done'\"");
  std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncGeneric));
  ASSERT_TRUE(e->Prepare(nullptr));
  ASSERT_TRUE(e->Start("/dev/null", nullptr, e->commandLine.c_str()));
  // cat reads to the end of the input, so the percentage is printed only once the input is closed.
  e->process->CloseStdin();
  EncoderProgress p;
  // The position is worked out from the total, so this must be set before the poll: 12.5 % of
  // 60,000 is 7,500.
  p.total = 60000;
  EXPECT_TRUE(e->PollProgress(&p));
  EXPECT_FLOAT_EQ(7500.0f, p.position);
  EXPECT_FALSE(e->PollProgress(&p));  // ended
  e->Finish();
  // Text without '%' leaves the position alone.
  SetPrefString("audioenc.cli.command", "sh -c \"cat >/dev/null; printf 'working'\"");
  // The same encoder object runs a second command; Prepare takes over the changed preference.
  ASSERT_TRUE(e->Prepare(nullptr));
  ASSERT_TRUE(e->Start("/dev/null", nullptr, e->commandLine.c_str()));
  e->process->CloseStdin();
  // Any value other than 0 will do, so that a reset would be seen as well as a change.
  p.position = 3;
  EXPECT_TRUE(e->PollProgress(&p));
  EXPECT_FLOAT_EQ(3.0f, p.position);
  e->Finish();
}

TEST(AudioEncoderRun, FraunhoferFirstRunIsAnsweredThenTheCommandRuns) {
  AudioPrefs().Load();
  TempDir d;
  // The first run reads three answers and stops reading; the real command
  // then starts in the same process object.
  std::string answers = d.file("answers");
  std::string first = d.write("first.sh", "#!/bin/sh\nhead -n 3 > '" + answers + "'\n");
  // The script is started as a program of its own, so it has to be executable.
  ASSERT_EQ(0, RunShell("chmod +x " + ShellQuote(first)));
  SetPrefString("audioenc.fraunhofer.path", first.c_str());
  std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncFIISMP3));
  std::string out = d.file("o.raw");
  std::string cmd = "sh -c \"cat > '" + out + "'\"";
  // Prepare is not needed, since the command is handed over directly. This one call runs the first
  // program, feeds it its answers and then starts the command.
  ASSERT_TRUE(e->Start(out.c_str(), nullptr, cmd.c_str()));
  EXPECT_EQ(4, e->WriteAudio("data", 4));
  e->Close(1);
  EXPECT_TRUE(e->Succeeded(out.c_str()));
  e->Finish();
  // Three answers of "yes" show that the first program was answered, and the next check that the
  // sound went to the real command alone.
  EXPECT_EQ("yes\nyes\nyes\n", ReadFile(answers));
  EXPECT_EQ("data", ReadFile(out));
  // A first program that never stops reading gets a bounded number of answers.
  std::string greedy = d.write("greedy.sh", "#!/bin/sh\ncat > '" + answers + "'\n");
  ASSERT_EQ(0, RunShell("chmod +x " + ShellQuote(greedy)));
  SetPrefString("audioenc.fraunhofer.path", greedy.c_str());
  // The script's cat would go on reading as long as answers came, so this Start returns only
  // because their number is limited.
  ASSERT_TRUE(e->Start(out.c_str(), nullptr, cmd.c_str()));
  e->Close(1);
  e->Finish();
  // Each answer is "yes" and a newline, 4 bytes, so the size of the file gives the number of
  // answers.
  EXPECT_EQ(static_cast<size_t>(CFIISMP3::kMaxAnswers) * 4, ReadFile(answers).size());
  // Without the program nothing starts.
  SetPrefString("audioenc.fraunhofer.path", "");
  EXPECT_FALSE(e->Start(out.c_str(), nullptr, cmd.c_str()));
}

TEST(AudioEncoderRun, StreamOnStandardOutputNeverMixesWithTheConsole) {
  AudioPrefs().Load();
  // The user's command prints console text on its error output while it
  // writes the encoded stream to its standard output.
  SetPrefString("audioenc.cli.command", "sh -c \"cat; echo 12% done >&2\"");
  std::unique_ptr<CAudioEncoder> e(CreateAudioEncoder(kAudioEncGeneric));
  ASSERT_TRUE(e->Prepare(nullptr));
  // The console is captured in this run, which is the case where its text could get into the
  // stream.
  ASSERT_TRUE(e->flags & kAefConsole);
  ASSERT_TRUE(e->Start("-", nullptr, e->commandLine.c_str()));
  EXPECT_EQ(6, e->WriteAudio("stream", 6));
  // cat ends at the end of its input, and only then is the console text printed and the output
  // closed.
  e->process->CloseStdin();
  std::string out;
  char buf[256];
  for (int n; (n = e->ReadOutput(buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  // An exact match: a single character of the console text in the stream would fail it.
  EXPECT_EQ("stream", out);
  EncoderProgress p;
  // Polls until the tool has ended, so that Finish does not meet it while it is still running.
  while (e->PollProgress(&p)) {
  }
  e->Finish();
}
