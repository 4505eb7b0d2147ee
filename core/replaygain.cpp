/*
 * Turns buffers of samples into a histogram of window loudness and reads a gain from it. Analyze
 * and AnalyzePcm both end in AnalyzeFiltered, by way of AnalyzeFrames when samples must be decoded
 * or skipped. AnalyzeFiltered cuts the stream at window borders, runs both channels through
 * FilterBlock and lets CloseWindow count each full window. Filter history, window fill, sampling
 * phase and a cut PCM frame stay in the object between calls, so a track may be split into buffers
 * at any point. GetTrackGain resets that carried state and must therefore follow the track's last
 * buffer.
 */
#include "core/replaygain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

// The equal-loudness filters of one design rate: y[n] = sum(b[k] x[n-k]) -
// sum(a[k] y[n-k]), a0 being 1.
struct ReplayGainFilter {
  int rate;
  double yuleB[11];
  // a0 is left out, so element k - 1 holds a[k]: yuleA[0] is a1.
  double yuleA[10];
  double butterB[3];
  double butterA[2];
};

namespace {

// The published ReplayGain 1.0 reference coefficients for the rates that
// are analysed as they come. The published rows for the three high rates
// are not here: the 88200 Hz row is unstable, and the 96000 and 64000 Hz
// rows put a 1 kHz tone 1.1 and 0.35 dB away from the same tone at half the
// rate. Those rates are analysed at half rate instead (every second
// sample), the way flac --replay-gain analyses them.
constexpr ReplayGainFilter kFilters[] = {
    {48000,
     {0.038575994352, -0.02160367184185, -0.00123395316851, -9.291677959e-05, -0.01655260341619, 0.02161526843274, -0.02074045215285, 0.00594298065125, 0.00306428023191, 0.00012025322027, 0.00288463683916},
     {-3.84664617118067, 7.81501653005538, -11.34170355132042, 13.05504219327545, -12.28759895145294, 9.4829380631979, -5.87257861775999, 2.75465861874613, -0.86984376593551, 0.13919314567432},
     {0.98621192462708, -1.97242384925416, 0.98621192462708},
     {-1.97223372919527, 0.97261396931306}},
    {44100,
     {0.0541865640643, -0.02911007808948, -0.00848709379851, -0.00851165645469, -0.00834990904936, 0.02245293253339, -0.02596338512915, 0.01624864962975, -0.00240879051584, 0.00674613682247, -0.00187763777362},
     {-3.47845948550071, 6.36317777566148, -8.54751527471874, 9.4769360780128, -8.81498681370155, 6.85401540936998, -4.39470996079559, 2.19611684890774, -0.75104302451432, 0.13149317958808},
     {0.98500175787242, -1.97000351574484, 0.98500175787242},
     {-1.96977855582618, 0.9702284756635}},
    {32000,
     {0.15457299681924, -0.09331049056315, -0.06247880153653, 0.02163541888798, -0.05588393329856, 0.04781476674921, 0.00222312597743, 0.03174092540049, -0.01390589421898, 0.00651420667831, -0.00881362733839},
     {-2.37898834973084, 2.84868151156327, -2.64577170229825, 2.23697657451713, -1.67148153367602, 1.00595954808547, -0.45953458054983, 0.16378164858596, -0.05032077717131, 0.0234789740702},
     {0.97938932735214, -1.95877865470428, 0.97938932735214},
     {-1.95835380975398, 0.95920349965459}},
    {24000,
     {0.30296907319327, -0.22613988682123, -0.08587323730772, 0.03282930172664, -0.00915702933434, -0.02364141202522, -0.00584456039913, 0.06276101321749, -8.28086748e-06, 0.00205861885564, -0.02950134983287},
     {-1.61273165137247, 1.0797749225997, -0.2565625775407, -0.1627671912044, -0.22638893773906, 0.39120800788284, -0.22138138954925, 0.04500235387352, 0.02005851806501, 0.00302439095741},
     {0.97531843204928, -1.95063686409857, 0.97531843204928},
     {-1.95002759149878, 0.95124613669835}},
    {22050,
     {0.33642304856132, -0.2557224142557, -0.11828570177555, 0.11921148675203, -0.07834489609479, -0.0046997791438, -0.0058950022444, 0.05724228140351, 0.00832043980773, -0.0163538138454, -0.0176017656815},
     {-1.49858979367799, 0.87350271418188, 0.12205022308084, -0.80774944671438, 0.47854794562326, -0.12453458140019, -0.04067510197014, 0.08333755284107, -0.04237348025746, 0.02977207319925},
     {0.97316523498161, -1.94633046996323, 0.97316523498161},
     {-1.94561023566527, 0.94705070426118}},
    {16000,
     {0.4491525660845, -0.14351757464547, -0.22784394429749, -0.01419140100551, 0.04078262797139, -0.12398163381748, 0.04097565135648, 0.10478503600251, -0.01863887810927, -0.03193428438915, 0.00541907748707},
     {-0.62820619233671, 0.29661783706366, -0.372563729424, 0.00213767857124, -0.42029820170918, 0.22199650564824, 0.00613424350682, 0.06747620744683, 0.05784820375801, 0.03222754072173},
     {0.96454515552826, -1.92909031105652, 0.96454515552826},
     {-1.92783286977036, 0.93034775234268}},
    {12000,
     {0.56619470757641, -0.75464456939302, 0.1624213774223, 0.16744243493672, -0.18901604199609, 0.3093178284183, -0.27562961986224, 0.00647310677246, 0.08647503780351, -0.0378898455484, -0.00588215443421},
     {-1.04800335126349, 0.29156311971249, -0.26806001042947, 0.00819999645858, 0.45054734505008, -0.33032403314006, 0.0673936833311, -0.04784254229033, 0.01639907836189, 0.01807364323573},
     {0.96009142950541, -1.92018285901082, 0.96009142950541},
     {-1.91858953033784, 0.92177618768381}},
    {11025,
     {0.58100494960553, -0.53174909058578, -0.14289799034253, 0.17520704835522, 0.02377945217615, 0.15558449135573, -0.25344790059353, 0.01628462406333, 0.06920467763959, -0.03721611395801, -0.00749618797172},
     {-0.51035327095184, -0.31863563325245, -0.20256413484477, 0.1472815413433, 0.38952639978999, -0.23313271880868, -0.05246019024463, -0.02505961724053, 0.02442357316099, 0.01818801111503},
     {0.95856916599601, -1.91713833199203, 0.95856916599601},
     {-1.9154210807478, 0.91885558323625}},
    {8000,
     {0.53648789255105, -0.42163034350696, -0.00275953611929, 0.04267842219415, -0.10214864179676, 0.14590772289388, -0.02459864859345, -0.11202315195388, -0.04060034127, 0.0478866554818, -0.02217936801134},
     {-0.2504987195602, -0.43193942311114, -0.03424681017675, -0.04678328784242, 0.26408300200955, 0.15113130533216, -0.17556493366449, -0.18823009262115, 0.05477720428674, 0.0470440968812},
     {0.94597685600279, -1.89195371200558, 0.94597685600279},
     {-1.88903307939452, 0.89487434461664}},
};

struct RateRow {
  int rate;
  int filterRate;  // the kFilters row the rate is analysed with
  int step;        // every step-th sample is analysed (filterRate = rate / step)
};

// In rate-index order.
constexpr RateRow kRates[kReplayGainRates] = {
    {96000, 48000, 2}, {88200, 44100, 2}, {64000, 32000, 2}, {48000, 48000, 1},
    {44100, 44100, 1}, {32000, 32000, 1}, {24000, 24000, 1}, {22050, 22050, 1},
    {16000, 16000, 1}, {12000, 12000, 1}, {11025, 11025, 1}, {8000, 8000, 1},
};

constexpr int kWindowsPerSecond = 20;  // 50 ms windows
// Histogram bins per dB: the 12000 bins cover 0 to 119.99 dB, and CloseWindow clamps what falls
// outside.
constexpr double kStepsPerDb = 100.0;
// A loudness of 64.82 dB gives a gain of 0, and one of 70 dB a gain of -5.18.
constexpr double kPinkReference = 64.82;
// The gain is read where this share of the windows, the loudest, begins
// (the 95th percentile).
constexpr double kLoudestShare = 0.05;
constexpr double kYuleOffset = 1e-10;  // keeps the filter away from denormals
// Keeps log10 away from 0, whose result of minus infinity has no valid conversion to int.
constexpr double kLogFloor = 1e-37;

// Each filterRate in kRates has a row in kFilters, so Init gets no null for a supported rate.
const ReplayGainFilter* FilterFor(int rate) {
  for (const ReplayGainFilter& f : kFilters)
    if (f.rate == rate) return &f;
  return nullptr;
}

// One little-endian PCM sample on the 16-bit scale; 8-bit PCM is unsigned.
double PcmSample(const uint8_t* p, int bits) {
  switch (bits) {
    case 8:
      // The middle value 128 is silence: 0 becomes -32768 and 255 becomes 32512.
      return (static_cast<int>(p[0]) - 128) * 256.0;
    case 16:
      return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
    case 24: {
      int32_t v = p[0] | p[1] << 8 | p[2] << 16;
      // Bit 23 is the sign: 0xFFFFFF less 0x1000000 is -1, and 0x800000 ends as -32768 after the
      // division.
      if (v & 0x800000) v -= 0x1000000;
      return v / 256.0;
    }
    default: {
      // Only 32 bits get here, because StartPcm refuses widths outside IsPcmWidth. The bytes are
      // widened to unsigned first, as a top byte of 0x80 or more shifted by 24 would not fit an
      // int.
      const uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
      return static_cast<int32_t>(u) / 65536.0;
    }
  }
}

bool IsPcmWidth(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

}  // namespace

ReplayGainAnalyzer::ReplayGainAnalyzer() {
  ResetFilters();
  std::fill(std::begin(track_), std::end(track_), 0u);
  std::fill(std::begin(album_), std::end(album_), 0u);
}

int ReplayGainAnalyzer::RateIndex(long rate) {
  for (int i = 0; i < kReplayGainRates; ++i)
    if (kRates[i].rate == rate) return i;
  return -1;
}

void ReplayGainAnalyzer::ResetFilters() {
  for (Channel& ch : channels_) {
    std::fill(std::begin(ch.input), std::end(ch.input), 0.0);
    // Only the history slots need zeroing; the outputs behind them are written before FilterBlock
    // reads them back.
    std::fill(ch.yule, ch.yule + kOrder, 0.0);
    std::fill(ch.butter, ch.butter + kOrder, 0.0);
    ch.sum = 0;
  }
  inWindow_ = 0;
  // A phase or cut frame left from the previous stream would shift the first samples of the next
  // one.
  phase_ = 0;
  partialBytes_ = 0;
}

// The album histogram and the PCM layout are left alone, so the next track of an album can have
// another rate.
int ReplayGainAnalyzer::Init(long rate) {
  std::fill(std::begin(track_), std::end(track_), 0u);
  ResetFilters();
  const int index = RateIndex(rate);
  if (index < 0) {
    rateIndex_ = -1;
    filter_ = nullptr;
    return 0;
  }
  const RateRow& row = kRates[index];
  rateIndex_ = index;
  filter_ = FilterFor(row.filterRate);
  step_ = row.step;
  // Rounded up to whole samples: 48000 gives 2400, which just fills kMaxWindow, and 11025 gives
  // 552 for 551.25.
  window_ = static_cast<size_t>((row.filterRate + kWindowsPerSecond - 1) / kWindowsPerSecond);
  return 1;
}

int ReplayGainAnalyzer::Start(long rate) {
  std::fill(std::begin(album_), std::end(album_), 0u);
  pcmChannels_ = 0;
  pcmBits_ = 0;
  return Init(rate);
}

int ReplayGainAnalyzer::StartPcm(long rate, int channels, int bits) {
  if (channels < 1 || channels > 2 || !IsPcmWidth(bits)) {
    // Rate 0 is in no row of kRates, so this start fails on purpose and leaves the analyser idle
    // with both histograms cleared.
    Start(0);
    return 0;
  }
  if (!Start(rate)) return 0;
  // Set after Start, which zeroes the layout. After a plain Start the channel count stays 0, and
  // AnalyzePcm refuses data.
  pcmChannels_ = channels;
  pcmBits_ = bits;
  return 1;
}

// Filters count samples of one channel into the window from position at, first the whole block
// through the Yule filter, then its outputs through the Butterworth filter. The kOrder samples
// before in must be readable, and at + count must not exceed window_, or the output arrays
// overrun.
void ReplayGainAnalyzer::FilterBlock(Channel& ch, const double* in, size_t at, size_t count) {
  const ReplayGainFilter& f = *filter_;
  double* y = ch.yule + kOrder + at;
  for (size_t i = 0; i < count; ++i) {
    const double* x = in + i;
    double v = x[0] * f.yuleB[0] + kYuleOffset;
    for (int k = 1; k <= kOrder; ++k) {
      // The index is signed because it goes below zero at the start of a block, where it reaches
      // the outputs of the previous block or the stored history.
      v -= y[static_cast<ptrdiff_t>(i) - k] * f.yuleA[k - 1];
      v += x[-k] * f.yuleB[k];
    }
    y[i] = v;
  }
  double* z = ch.butter + kOrder + at;
  double sum = 0;
  for (size_t i = 0; i < count; ++i) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(i);
    const double v = y[n] * f.butterB[0] - z[n - 1] * f.butterA[0] + y[n - 1] * f.butterB[1] -
                     z[n - 2] * f.butterA[1] + y[n - 2] * f.butterB[2];
    z[n] = v;
    sum += v * v;
  }
  // Added to, not set, because a window may be filled by several blocks; CloseWindow clears it.
  ch.sum += sum;
}

// Expects a full window. The energy is the mean square averaged over both channels, so a mono
// signal, analysed as two equal channels, scores the same as that signal in stereo.
void ReplayGainAnalyzer::CloseWindow() {
  const double energy = (channels_[0].sum + channels_[1].sum) / static_cast<double>(window_) * 0.5;
  // An energy of 1000000 is 60 dB and falls in bin 6000. Near silence the logarithm is negative,
  // and the clamp below puts the window in bin 0.
  int bin = static_cast<int>(kStepsPerDb * 10.0 * std::log10(energy + kLogFloor));
  bin = std::clamp(bin, 0, kReplayGainBins - 1);
  ++track_[bin];
  for (Channel& ch : channels_) {
    ch.sum = 0;
    // The outputs fill slots kOrder to kOrder + window_ - 1, so the last kOrder of them start at
    // slot window_. Moved to the front, they are the history the next window's first samples need.
    std::memmove(ch.yule, ch.yule + window_, kOrder * sizeof(double));
    std::memmove(ch.butter, ch.butter + window_, kOrder * sizeof(double));
  }
  inWindow_ = 0;
}

// Both channels advance in step, since they share inWindow_ and are closed together. The source
// buffers are only read; what the next call needs from them is copied into the channel's input.
int ReplayGainAnalyzer::AnalyzeFiltered(const double* left, const double* right, size_t count, int channels) {
  if (count == 0) return 1;
  const double* src[2] = {left, channels == 1 ? left : right};
  const size_t head = std::min<size_t>(count, kOrder);
  // Puts the first samples directly behind the stored history, so that FilterBlock can look back
  // kOrder samples without reading before the caller's buffer.
  for (int c = 0; c < 2; ++c) std::memcpy(channels_[c].input + kOrder, src[c], head * sizeof(double));

  size_t pos = 0;
  while (pos < count) {
    if (inWindow_ >= window_) return 0;
    // A block stops at the window border: with 2400 per window and 2000 already in, a buffer of
    // 1000 is taken as 400 and then 600.
    size_t n = std::min(count - pos, window_ - inWindow_);
    for (int c = 0; c < 2; ++c) {
      const double* in;
      if (pos < kOrder) {
        // The first samples are read behind the stored history.
        in = channels_[c].input + kOrder + pos;
        // The joined array holds only kOrder new samples. From position kOrder on, the source
        // buffer itself has enough samples to look back on.
        n = std::min(n, kOrder - pos);
      } else {
        in = src[c] + pos;
      }
      FilterBlock(channels_[c], in, inWindow_, n);
    }
    pos += n;
    inWindow_ += n;
    if (inWindow_ == window_) CloseWindow();
  }

  for (int c = 0; c < 2; ++c) {
    double* history = channels_[c].input;
    // A short buffer replaces only part of the history: with 4 new samples the last 6 old ones
    // move to the front and the 4 follow. The ranges overlap, hence memmove.
    if (count < kOrder)
      std::memmove(history, history + count, kOrder * sizeof(double));
    else
      std::memcpy(history, src[c] + count - kOrder, kOrder * sizeof(double));
  }
  return 1;
}

// With one channel work_[1] is not filled, as AnalyzeFiltered then uses the left samples for both
// sides.
template <typename Sample>
int ReplayGainAnalyzer::AnalyzeFrames(size_t frames, int channels, Sample sample) {
  const size_t step = static_cast<size_t>(step_);
  size_t frame = static_cast<size_t>(phase_);
  while (frame < frames) {
    size_t kept = 0;
    for (; frame < frames && kept < kWorkSamples; frame += step, ++kept) {
      work_[0][kept] = sample(frame, 0);
      if (channels == 2) work_[1][kept] = sample(frame, 1);
    }
    if (!AnalyzeFiltered(work_[0], work_[1], kept, channels)) return 0;
  }
  // How far the next wanted frame lies inside the next buffer. With step 2 and 5 frames, 0, 2 and
  // 4 are taken and frame ends at 6, so the next buffer starts at its frame 1.
  phase_ = static_cast<int>(frame - frames);
  return 1;
}

int ReplayGainAnalyzer::Analyze(const double* left, const double* right, size_t count, int channels) {
  if (!IsStarted() || channels < 1 || channels > 2 || !left || (channels == 2 && !right)) return 0;
  // Nothing is skipped at step 1, so the caller's buffers are analysed without a copy.
  if (step_ == 1) return AnalyzeFiltered(left, right, count, channels);
  return AnalyzeFrames(count, channels, [&](size_t f, int c) { return c == 0 ? left[f] : right[f]; });
}

int ReplayGainAnalyzer::AnalyzePcm(const uint8_t* data, size_t bytes) {
  if (!IsStarted() || pcmChannels_ == 0 || (!data && bytes > 0)) return 0;
  if (bytes == 0) return 1;
  const int bits = pcmBits_;
  const size_t sampleBytes = static_cast<size_t>(bits / 8);
  const size_t frameBytes = sampleBytes * static_cast<size_t>(pcmChannels_);
  // Makes a reader for interleaved frames that start at base, used for the cut frame and for the
  // buffer alike.
  auto framesOf = [&](const uint8_t* base) {
    return [=](size_t f, int c) {
      return PcmSample(base + f * frameBytes + static_cast<size_t>(c) * sampleBytes, bits);
    };
  };
  // Completes the frame cut by the last buffer before anything else, to keep the samples in order.
  // In 16-bit stereo a frame has 4 bytes: after a buffer of 10 bytes 2 are held, and the next
  // buffer's first 2 complete them.
  if (partialBytes_ > 0) {
    const size_t take = std::min(bytes, frameBytes - partialBytes_);
    std::memcpy(partial_ + partialBytes_, data, take);
    partialBytes_ += take;
    data += take;
    bytes -= take;
    // The buffer was too short to complete the frame, so all of it is now held in partial_.
    if (partialBytes_ < frameBytes) return 1;
    partialBytes_ = 0;
    if (!AnalyzeFrames(1, pcmChannels_, framesOf(partial_))) return 0;
  }
  const size_t frames = bytes / frameBytes;
  if (!AnalyzeFrames(frames, pcmChannels_, framesOf(data))) return 0;
  // Fewer than frameBytes remain, and a frame has at most 8 bytes (2 channels of 32 bits), so the
  // rest fits partial_.
  partialBytes_ = bytes - frames * frameBytes;
  std::memcpy(partial_, data + frames * frameBytes, partialBytes_);
  return 1;
}

// Walks down from the loudest bin until the loudest 5 % of the windows are counted, and takes that
// bin's loudness. An empty histogram has no such bin and is answered first.
float ReplayGainAnalyzer::GainFromHistogram(const uint32_t* histogram, size_t bins) {
  uint64_t total = 0;
  for (size_t i = 0; i < bins; ++i) total += histogram[i];
  if (total == 0) return kReplayGainNoResult;
  // Rounded up, so at least one window counts: 100 windows give 5, and 10 windows give 1, the
  // loudest alone.
  int64_t upper = static_cast<int64_t>(std::ceil(static_cast<double>(total) * kLoudestShare));
  size_t i = bins;
  while (i-- > 0) {
    upper -= histogram[i];
    // Reached before the bins run out, because upper starts no higher than total; i is therefore a
    // valid bin below.
    if (upper <= 0) break;
  }
  // Bin 6000 stands for 60 dB and gives a gain of 4.82 dB.
  return static_cast<float>(kPinkReference - static_cast<double>(i) / kStepsPerDb);
}

// Works once per track: the counts move to the album, so a second call without new samples gives
// kReplayGainNoResult. Samples of an unfinished window are dropped by the reset.
float ReplayGainAnalyzer::GetTrackGain() {
  const float gain = GainFromHistogram(track_, kReplayGainBins);
  for (int i = 0; i < kReplayGainBins; ++i) {
    album_[i] += track_[i];
    track_[i] = 0;
  }
  ResetFilters();
  return gain;
}

// The track in progress is not included until GetTrackGain has been called for it.
float ReplayGainAnalyzer::GetAlbumGain() const { return GainFromHistogram(album_, kReplayGainBins); }
