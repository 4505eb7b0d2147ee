/*
 * Builds short test signals, has the flac tool compute their ReplayGain, and expects
 * ReplayGainAnalyzer to give the same track and album figures. A Signal goes through MakePcm to
 * raw bytes, which WriteWav wraps for flac and OurTrackGain passes to the analyzer in pieces, so
 * both sides measure the same samples. The remaining tests need no tool: they compare the analyzer
 * with itself under other buffer cuts and channel layouts, and pin its answers for silence, short
 * tracks, refused starts and rate lookup. An analyzer must be started before it takes samples, and
 * the album figure is read after the tracks.
 */
#include "core/replaygain.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The gains are checked against Debian's flac, whose --replay-gain is an
// independent implementation of the same published algorithm; metaflac
// reads back the tags it writes (two decimals, as the histogram's bins).

namespace {

// kSine and kQuietThenLoud depend only on the sample index; kWhite and kPink draw from a Noise
// object, so the seed matters too.
enum class Wave { kSine, kWhite, kPink, kQuietThenLoud };

// MakePcm sets the limits here: at most two channels, because it holds two noise sources, and bits
// in whole bytes, because it divides by 8.
struct Signal {
  const char* name;
  Wave left;
  Wave right;  // ignored for mono
  int rate;
  int channels;
  int bits;
  double seconds;
  double level;  // peak as a fraction of full scale
};

// Deterministic noise: the same samples in every run.
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed) {}
  // The state wraps modulo 2^32. The low 8 bits, the least random ones in a generator of this
  // kind, are dropped; the other 24 bits are scaled to the range from -1.0 to just below 1.0, so
  // 8388608 gives 0.
  double White() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / 8388608.0 - 1.0;
  }
  // Pink by the usual sum of first-order filters of white noise.
  double Pink() {
    const double w = White();
    b0_ = 0.99886 * b0_ + w * 0.0555179;
    b1_ = 0.99332 * b1_ + w * 0.0750759;
    b2_ = 0.96900 * b2_ + w * 0.1538520;
    b3_ = 0.86650 * b3_ + w * 0.3104856;
    b4_ = 0.55000 * b4_ + w * 0.5329522;
    b5_ = -0.7616 * b5_ - w * 0.0168980;
    // b6_ still holds the value of the previous call here, a delay of one sample, so it must be
    // updated after the sum.
    const double p = b0_ + b1_ + b2_ + b3_ + b4_ + b5_ + b6_ + w * 0.5362;
    b6_ = w * 0.115926;
    // The factor brings the sum down to roughly the range of the other waves but does not bound
    // it, hence the clamp in WaveSample.
    return p * 0.11;
  }

 private:
  uint32_t state_;
  double b0_ = 0, b1_ = 0, b2_ = 0, b3_ = 0, b4_ = 0, b5_ = 0, b6_ = 0;
};

// Keeps every wave within -1 to 1, so that the caller's level alone sets the peak. Only the noise
// waves advance the generator.
double WaveSample(Wave wave, Noise& noise, int64_t n, int rate, int64_t total) {
  switch (wave) {
    case Wave::kSine:
      return std::sin(2 * M_PI * 997.0 * static_cast<double>(n) / rate);
    case Wave::kWhite:
      return noise.White();
    case Wave::kPink:
      return std::max(-1.0, std::min(1.0, noise.Pink()));
    // For 1.0 s at 44.1 kHz, total is 44100 and total / 20 is 2205, exactly one window: frames
    // 41895 to 44099 are loud and the 19 windows before them are not.
    case Wave::kQuietThenLoud:
      // Only the last twentieth is loud: with exactly 20 windows the 95th
      // percentile falls between the loud window and the quiet ones.
      return std::sin(2 * M_PI * 440.0 * static_cast<double>(n) / rate) *
             (n >= total - total / 20 ? 1.0 : 0.05);
  }
  return 0;
}

// Interleaved little-endian PCM of the signal; 8-bit PCM is unsigned.
std::vector<uint8_t> MakePcm(const Signal& s, uint32_t seed = 1) {
  const int64_t frames = static_cast<int64_t>(s.seconds * s.rate);
  const int bytes = s.bits / 8;
  // The largest positive sample, 32767 for 16 bits. Scaling by it rather than by 32768 keeps a
  // full-level peak from overflowing the sample.
  const double full = std::ldexp(1.0, s.bits - 1) - 1;
  // Each channel has its own seed (1 and 10 by default), so two noise channels differ instead of
  // being copies of each other.
  Noise noise[2] = {Noise(seed), Noise(seed * 7 + 3)};
  std::vector<uint8_t> pcm;
  pcm.reserve(static_cast<size_t>(frames * s.channels * bytes));
  for (int64_t n = 0; n < frames; ++n) {
    for (int c = 0; c < s.channels; ++c) {
      const double v = WaveSample(c == 0 ? s.left : s.right, noise[c], n, s.rate, frames) * s.level;
      int64_t q = std::llround(v * full);
      // Moves the signed range -127 to 127 up to 1 to 255, with silence at 128.
      if (s.bits == 8) q += 128;
      // Converting to unsigned first keeps the two's complement bits of a negative sample: -2 at
      // 16 bits becomes the bytes FE FF.
      for (int b = 0; b < bytes; ++b) pcm.push_back(static_cast<uint8_t>(static_cast<uint64_t>(q) >> (8 * b)));
    }
  }
  return pcm;
}

// Appends the low byte first, whatever the byte order of the machine, as RIFF requires.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v));
  out.push_back(static_cast<char>(v >> 8));
}

std::string WriteWav(const TempDir& dir, const std::string& name, const Signal& s, const std::vector<uint8_t>& pcm) {
  std::string out = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk, 8 for
  // the data chunk's header, then the samples.
  Put32(out, static_cast<uint32_t>(36 + pcm.size()));
  out += "WAVEfmt ";
  // Length of the plain fmt chunk, followed by format code 1, integer PCM.
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(s.channels));
  Put32(out, static_cast<uint32_t>(s.rate));
  // Bytes per second, 176400 for 16-bit stereo at 44.1 kHz; the next field is the bytes per sample
  // frame, 4 in that case.
  Put32(out, static_cast<uint32_t>(s.rate * s.channels * s.bits / 8));
  Put16(out, static_cast<uint16_t>(s.channels * s.bits / 8));
  Put16(out, static_cast<uint16_t>(s.bits));
  out += "data";
  Put32(out, static_cast<uint32_t>(pcm.size()));
  out.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
  return dir.write(name, out);
}

// Uses EXPECT and ADD_FAILURE because the fatal ASSERT macros cannot be used in a function that
// returns a value.
float ReadTag(const std::string& flacFile, const char* tag) {
  std::string out;
  EXPECT_EQ(RunShell("metaflac --show-tag=" + std::string(tag) + " " + ShellQuote(flacFile), &out), 0) << out;
  const std::string prefix = std::string(tag) + "=";
  const size_t at = out.find(prefix);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << tag << " in " << out;
    // NAN also fails the caller's EXPECT_NEAR, since no comparison with it holds.
    return NAN;
  }
  // strtof stops at the first character that is not part of the number, so a unit after the value
  // does no harm.
  return std::strtof(out.c_str() + at + prefix.size(), nullptr);
}

// Encodes the WAV files in one flac run (so that flac also forms the album
// figure over them) and answers the flac files' names.
std::vector<std::string> FlacWithGain(const TempDir& dir, const std::vector<std::string>& wavs) {
  // -s keeps flac quiet and -f lets it overwrite, which TrackGains needs because it writes
  // track.wav again for each signal.
  std::string command = "flac -s -f --replay-gain";
  std::vector<std::string> flacs;
  for (const std::string& wav : wavs) {
    command += " " + ShellQuote(wav);
    // flac puts its output beside the input with the extension changed. Cutting 4 characters
    // relies on names that end in .wav. The answer keeps the order of the input.
    flacs.push_back(wav.substr(0, wav.size() - 4) + ".flac");
  }
  std::string out;
  EXPECT_EQ(RunShell(command, &out), 0) << out;
  return flacs;
}

// Ours, fed the way the audio decode thread feeds it: in ring buffers.
float OurTrackGain(ReplayGainAnalyzer& rg, const std::vector<uint8_t>& pcm, size_t chunk) {
  // The last piece may be shorter than chunk. chunk must not be 0, or the loop would never
  // advance.
  for (size_t at = 0; at < pcm.size(); at += chunk)
    EXPECT_EQ(rg.AnalyzePcm(pcm.data() + at, std::min(chunk, pcm.size() - at)), 1);
  // Reading the gain also closes the track: the album test feeds the next track to the same
  // analyzer without starting it again.
  return rg.GetTrackGain();
}

constexpr size_t kRingBuffer = 32768;

// Both tools must run. The tests assert this, so a machine without them fails instead of passing
// unchecked.
bool HaveFlac() { return RunShell("flac --version && metaflac --version") == 0; }

// One bin of the histogram (0.01 dB), two at 88.2 kHz, and rounding.
double GainTolerance(int rate) { return (rate == 88200 ? 0.02 : 0.01) + 1e-4; }

struct Gains {
  float ours;
  float flac;
};

// The track gain of one signal, from flac and from ours.
Gains TrackGains(const TempDir& dir, const Signal& s) {
  const std::vector<uint8_t> pcm = MakePcm(s);
  const std::string wav = WriteWav(dir, "track.wav", s, pcm);
  Gains g;
  g.flac = ReadTag(FlacWithGain(dir, {wav})[0], "REPLAYGAIN_TRACK_GAIN");
  auto rg = std::make_unique<ReplayGainAnalyzer>();
  EXPECT_EQ(rg->StartPcm(s.rate, s.channels, s.bits), 1);
  const size_t frame = static_cast<size_t>(s.channels * s.bits / 8);
  // Rounds the buffer down to whole sample frames: 24-bit stereo has 6-byte frames, 32768 % 6 is
  // 2, and the pieces are 32766 bytes. Cuts inside a frame have their own test.
  g.ours = OurTrackGain(*rg, pcm, kRingBuffer - kRingBuffer % frame);
  return g;
}

}  // namespace

// The table covers each of the twelve rates in RateIndexFollowsTheTableOrder, mono and stereo, and
// sample sizes of 8, 16, 24 and 32 bits.
TEST(ReplayGain, TrackGainAgreesWithFlacOnGeneratedSignals) {
  ASSERT_TRUE(HaveFlac());
  const Signal signals[] = {
      {"sine 44.1 kHz stereo 16", Wave::kSine, Wave::kSine, 44100, 2, 16, 1.5, 0.5},
      {"pink 44.1 kHz stereo 16", Wave::kPink, Wave::kPink, 44100, 2, 16, 2.0, 0.9},
      {"white left, sine right 48 kHz 16", Wave::kWhite, Wave::kSine, 48000, 2, 16, 1.5, 0.3},
      {"pink 48 kHz mono 24", Wave::kPink, Wave::kPink, 48000, 1, 24, 1.5, 0.7},
      {"sine 96 kHz stereo 24", Wave::kSine, Wave::kPink, 96000, 2, 24, 1.0, 0.25},
      {"white 96 kHz mono 16", Wave::kWhite, Wave::kWhite, 96000, 1, 16, 1.0, 0.1},
      {"pink 64 kHz stereo 16", Wave::kPink, Wave::kWhite, 64000, 2, 16, 1.0, 0.6},
      {"sine 32 kHz mono 16", Wave::kSine, Wave::kSine, 32000, 1, 16, 1.5, 0.8},
      {"pink 24 kHz stereo 24", Wave::kPink, Wave::kSine, 24000, 2, 24, 1.5, 0.5},
      {"white 22.05 kHz mono 16", Wave::kWhite, Wave::kWhite, 22050, 1, 16, 2.0, 0.2},
      {"pink 16 kHz stereo 16", Wave::kPink, Wave::kPink, 16000, 2, 16, 2.0, 0.4},
      {"sine 12 kHz mono 24", Wave::kSine, Wave::kSine, 12000, 1, 24, 2.0, 0.05},
      {"pink 11.025 kHz stereo 16", Wave::kPink, Wave::kWhite, 11025, 2, 16, 2.0, 0.9},
      {"white 8 kHz mono 16", Wave::kWhite, Wave::kWhite, 8000, 1, 16, 2.0, 0.7},
      {"sine 8 kHz stereo 8", Wave::kSine, Wave::kSine, 8000, 2, 8, 2.0, 0.5},
      {"pink 44.1 kHz mono 8", Wave::kPink, Wave::kPink, 44100, 1, 8, 1.0, 0.8},
      {"pink and sine 44.1 kHz stereo 32", Wave::kPink, Wave::kSine, 44100, 2, 32, 1.5, 0.6},
      {"white 22.05 kHz mono 32", Wave::kWhite, Wave::kWhite, 22050, 1, 32, 1.0, 0.02},
      {"one loud window of twenty, 44.1 kHz", Wave::kQuietThenLoud, Wave::kQuietThenLoud, 44100, 2, 16, 1.0, 0.9},
      // The published 88.2 kHz filters would put every window in the lowest
      // bin; every second sample through the 44.1 kHz ones gives flac's gain.
      {"sine 88.2 kHz stereo 16", Wave::kSine, Wave::kSine, 88200, 2, 16, 1.0, 0.5},
      {"pink and white 88.2 kHz stereo 24", Wave::kPink, Wave::kWhite, 88200, 2, 24, 1.0, 0.8},
      {"white 88.2 kHz mono 16", Wave::kWhite, Wave::kWhite, 88200, 1, 16, 1.0, 0.3},
  };
  TempDir dir;
  for (const Signal& s : signals) {
    // Names the signal in any failure raised below, including those inside the helpers.
    SCOPED_TRACE(s.name);
    const Gains g = TrackGains(dir, s);
    EXPECT_NEAR(g.ours, g.flac, GainTolerance(s.rate));
  }
}

TEST(ReplayGain, AlbumGainOverSeveralTracksAgreesWithFlac) {
  ASSERT_TRUE(HaveFlac());
  struct Album {
    const char* name;
    std::vector<Signal> tracks;
  };
  const Album albums[] = {
      {"44.1 kHz stereo",
       {{"quiet sine", Wave::kSine, Wave::kSine, 44100, 2, 16, 1.0, 0.05},
        {"loud pink", Wave::kPink, Wave::kPink, 44100, 2, 16, 1.5, 0.9},
        {"white", Wave::kWhite, Wave::kSine, 44100, 2, 16, 1.0, 0.3}}},
      {"88.2 kHz stereo 24",
       {{"pink", Wave::kPink, Wave::kPink, 88200, 2, 24, 1.0, 0.5},
        {"sine", Wave::kSine, Wave::kWhite, 88200, 2, 24, 1.0, 0.2}}},
  };
  for (const Album& album : albums) {
    SCOPED_TRACE(album.name);
    const double tolerance = GainTolerance(album.tracks[0].rate);
    TempDir dir;
    std::vector<std::vector<uint8_t>> pcms;
    std::vector<std::string> wavs;
    for (size_t i = 0; i < album.tracks.size(); ++i) {
      // A different seed for each track, so that two noise tracks of an album do not hold the same
      // samples.
      pcms.push_back(MakePcm(album.tracks[i], static_cast<uint32_t>(i + 5)));
      wavs.push_back(WriteWav(dir, "t" + std::to_string(i) + ".wav", album.tracks[i], pcms.back()));
    }
    const std::vector<std::string> flacs = FlacWithGain(dir, wavs);
    const Signal& first = album.tracks[0];
    auto rg = std::make_unique<ReplayGainAnalyzer>();
    // Started once for the whole album: a second start could drop what the album figure is built
    // from. All tracks must therefore share the rate, channels and bits of the first.
    ASSERT_EQ(rg->StartPcm(first.rate, first.channels, first.bits), 1);
    // 6000 bytes are whole frames in both albums: 1500 frames of 4 bytes or 1000 of 6.
    for (size_t i = 0; i < pcms.size(); ++i)
      EXPECT_NEAR(OurTrackGain(*rg, pcms[i], 6000), ReadTag(flacs[i], "REPLAYGAIN_TRACK_GAIN"), tolerance) << i;
    // The album figure covers all files of the flac run, so the tag of the first file is enough.
    EXPECT_NEAR(rg->GetAlbumGain(), ReadTag(flacs[0], "REPLAYGAIN_ALBUM_GAIN"), tolerance);
  }
}

TEST(ReplayGain, ResultDoesNotDependOnHowTheSamplesAreCut) {
  // Buffers that end inside a sample frame, shorter than the filter history
  // or than one window, and an odd number of frames at 88.2 kHz.
  for (int rate : {44100, 88200}) {
    // 24-bit stereo makes a frame of 6 bytes, the unit behind the piece sizes below.
    const Signal s = {"pink", Wave::kPink, Wave::kWhite, rate, 2, 24, 0.6, 0.7};
    const std::vector<uint8_t> pcm = MakePcm(s);
    auto whole = std::make_unique<ReplayGainAnalyzer>();
    ASSERT_EQ(whole->StartPcm(rate, 2, 24), 1);
    const float expected = OurTrackGain(*whole, pcm, pcm.size());
    // In frames: 1 and 5 bytes are less than one, 18 bytes are three, 5986 bytes are 997 and 4
    // bytes over, and 32768 bytes are 5461 and 2 bytes over. The analyzer has to carry the
    // remainder into the next call.
    for (size_t chunk : {size_t{1}, size_t{5}, size_t{6 * 3}, size_t{6 * 997 + 4}, kRingBuffer}) {
      auto cut = std::make_unique<ReplayGainAnalyzer>();
      ASSERT_EQ(cut->StartPcm(rate, 2, 24), 1);
      EXPECT_FLOAT_EQ(OurTrackGain(*cut, pcm, chunk), expected) << rate << " Hz, " << chunk << " bytes";
    }
  }
}

// Guards the averaging over channels: a sum instead of a mean would put the stereo level about 3
// dB higher.
TEST(ReplayGain, MonoEqualsStereoWithTheSameSamplesInBothChannels) {
  const Signal s = {"pink", Wave::kPink, Wave::kPink, 48000, 1, 16, 1.0, 0.5};
  const std::vector<uint8_t> pcm = MakePcm(s);
  std::vector<double> samples;
  // Joins two bytes, low one first, and reads them as signed: FE FF gives -2. The doubles thus
  // stay on the 16-bit integer scale rather than -1 to 1.
  for (size_t i = 0; i + 1 < pcm.size(); i += 2)
    samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(pcm[i] | pcm[i + 1] << 8)));
  auto mono = std::make_unique<ReplayGainAnalyzer>();
  auto stereo = std::make_unique<ReplayGainAnalyzer>();
  ASSERT_EQ(mono->Start(48000), 1);
  ASSERT_EQ(stereo->Start(48000), 1);
  EXPECT_EQ(mono->Analyze(samples.data(), nullptr, samples.size(), 1), 1);
  EXPECT_EQ(stereo->Analyze(samples.data(), samples.data(), samples.size(), 2), 1);
  const float gain = mono->GetTrackGain();
  EXPECT_FLOAT_EQ(gain, stereo->GetTrackGain());
  // The doubles interface and the PCM interface see the same samples.
  auto pcmRg = std::make_unique<ReplayGainAnalyzer>();
  ASSERT_EQ(pcmRg->StartPcm(48000, 1, 16), 1);
  EXPECT_FLOAT_EQ(OurTrackGain(*pcmRg, pcm, 4096), gain);
}

TEST(ReplayGain, SilenceShortTracksAndTheEmptyHistogram) {
  auto rg = std::make_unique<ReplayGainAnalyzer>();
  ASSERT_EQ(rg->Start(44100), 1);
  // One second is 20 full windows. They all count in the lowest bin, so silence has a gain, unlike
  // a track without any window.
  std::vector<double> silence(44100, 0.0);
  EXPECT_EQ(rg->Analyze(silence.data(), silence.data(), silence.size(), 2), 1);
  EXPECT_FLOAT_EQ(rg->GetTrackGain(), 64.82f);

  // One sample short of a 50 ms window (2205 samples at 44.1 kHz).
  std::vector<double> tone(2204, 1000.0);
  EXPECT_EQ(rg->Analyze(tone.data(), tone.data(), tone.size(), 2), 1);
  // Also shows that the silent windows of the track before are no longer counted.
  EXPECT_EQ(rg->GetTrackGain(), kReplayGainNoResult);
  // No samples is a success, while three channels, or two without a right buffer, are refused.
  EXPECT_EQ(rg->Analyze(tone.data(), nullptr, 0, 1), 1);
  EXPECT_EQ(rg->Analyze(tone.data(), tone.data(), 10, 3), 0);
  EXPECT_EQ(rg->Analyze(tone.data(), nullptr, 10, 2), 0);

  uint32_t histogram[kReplayGainBins] = {};
  EXPECT_EQ(ReplayGainAnalyzer::GainFromHistogram(histogram, kReplayGainBins), kReplayGainNoResult);
  // A single window in the top bin, which stands for 119.99 dB, gives the lowest possible gain,
  // -55.17 dB.
  histogram[kReplayGainBins - 1] = 1;
  EXPECT_FLOAT_EQ(ReplayGainAnalyzer::GainFromHistogram(histogram, kReplayGainBins), 64.82f - 119.99f);
}

TEST(ReplayGain, AFailedStartIgnoresSamplesAndReportsNoGain) {
  struct Case {
    const char* name;
    long rate;
    int channels;
    int bits;
  };
  const Case cases[] = {
      {"unsupported rate", 50000, 2, 16}, {"rate 0", 0, 2, 16},   {"no channels", 44100, 0, 16},
      {"six channels", 44100, 6, 16},     {"12-bit", 44100, 2, 12}, {"no bits", 44100, 1, 0},
  };
  // One second of 16-bit stereo at 44.1 kHz, enough for 20 windows, so samples taken by mistake
  // would show up as a gain.
  std::vector<uint8_t> loud(44100 * 4);
  for (size_t i = 0; i < loud.size(); ++i) loud[i] = static_cast<uint8_t>(i * 77);
  std::vector<double> samples(44100, 8000.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rg = std::make_unique<ReplayGainAnalyzer>();
    EXPECT_EQ(rg->StartPcm(c.rate, c.channels, c.bits), 0);
    EXPECT_FALSE(rg->IsStarted());
    EXPECT_EQ(rg->AnalyzePcm(loud.data(), loud.size()), 0);
    EXPECT_EQ(rg->Analyze(samples.data(), samples.data(), samples.size(), 2), 0);
    EXPECT_EQ(rg->GetTrackGain(), kReplayGainNoResult);
    EXPECT_EQ(rg->GetAlbumGain(), kReplayGainNoResult);
  }
  EXPECT_EQ(ReplayGainAnalyzer::RateIndex(50000), -1);
  auto rg = std::make_unique<ReplayGainAnalyzer>();
  EXPECT_EQ(rg->Init(50000), 0);
  EXPECT_EQ(rg->Start(50000), 0);
  // Samples before any start, or PCM without a PCM layout, are ignored too.
  EXPECT_EQ(rg->Analyze(samples.data(), samples.data(), samples.size(), 2), 0);
  // This start succeeds but sets no channel count or sample size for PCM, so AnalyzePcm still has
  // to refuse the bytes.
  ASSERT_EQ(rg->Start(44100), 1);
  EXPECT_EQ(rg->AnalyzePcm(loud.data(), loud.size()), 0);
  EXPECT_EQ(rg->GetTrackGain(), kReplayGainNoResult);
}

TEST(ReplayGain, RateIndexFollowsTheTableOrder) {
  const long rates[kReplayGainRates] = {96000, 88200, 64000, 48000, 44100, 32000,
                                        24000, 22050, 16000, 12000, 11025, 8000};
  for (int i = 0; i < kReplayGainRates; ++i) EXPECT_EQ(ReplayGainAnalyzer::RateIndex(rates[i]), i) << rates[i];
  // Only exact rates match: 44099 is not rounded to its neighbour, and a negative rate is not
  // taken by its size.
  for (long rate : {-44100L, 1L, 44099L, 192000L}) EXPECT_EQ(ReplayGainAnalyzer::RateIndex(rate), -1) << rate;
}
