// ReplayGain 1.0 loudness analysis of one input track (and of the tracks
// analysed one after the other with the same object, for an album figure).
//
// Samples pass an equal-loudness filter (a 10th-order Yule-Walker filter
// and a 2nd-order Butterworth high-pass, with the published coefficients
// for each supported rate); the mean square of every 50 ms window goes into
// a histogram of 12000 bins of 0.01 dB, and the gain is 64.82 dB (the pink
// noise reference) minus the loudness that 95 % of the windows stay below.
//
// Supported rates and their rate index: 96000 0, 88200 1, 64000 2, 48000 3,
// 44100 4, 32000 5, 24000 6, 22050 7, 16000 8, 12000 9, 11025 10, 8000 11.
// The three high rates are analysed at half rate, every second sample
// passing the 48000, 44100 or 32000 Hz filters: the published 88200 Hz
// coefficients are unstable (every track would end in the lowest bin), and
// the published 96000 and 64000 Hz ones misjudge audible tones (a 1 kHz
// tone at 96 kHz would get 1.1 dB more gain than at 48 kHz). This is also
// how flac --replay-gain analyses these rates.
//
// Use: Start (or StartPcm, which also fixes the PCM layout), then Analyze
// or AnalyzePcm for every buffer of the track, then GetTrackGain. An
// analyser whose start failed (unsupported rate, channel count or sample
// width) ignores every sample and reports kReplayGainNoResult, the answer
// also for a track shorter than one window: callers must not apply it as a
// gain.
//
// Locking: none; one object belongs to one thread at a time (the audio
// decode thread of a run). It is large (histograms and work buffers):
// create it on the heap.
#pragma once

#include <cstddef>
#include <cstdint>

// The gain of a track with no complete window, or of an analyser that
// never started.
constexpr float kReplayGainNoResult = -24601.0f;
constexpr int kReplayGainBins = 12000;
constexpr int kReplayGainRates = 12;

struct ReplayGainFilter;

class ReplayGainAnalyzer {
 public:
  ReplayGainAnalyzer();

  // 1 when the rate is supported, else 0 (and the analyser ignores samples
  // until the next successful start). Clears the filters, the window and
  // the track histogram; Start also clears the album histogram.
  int Init(long rate);
  int Start(long rate);
  // Start for interleaved little-endian PCM of 1 or 2 channels and 8
  // (unsigned), 16, 24 or 32 bits (signed), read by AnalyzePcm.
  int StartPcm(long rate, int channels, int bits);
  bool IsStarted() const { return rateIndex_ >= 0; }

  // Samples are doubles on the 16-bit scale; with one channel the left
  // samples serve as right (right may be null). 1 when analysed (a count of
  // 0 is), 0 for a channel count other than 1 or 2, a broken window state,
  // or an analyser that did not start.
  int Analyze(const double* left, const double* right, size_t count, int channels);
  // PCM of the layout given to StartPcm; a buffer may end inside a sample
  // frame, whose start is kept for the next call. 1 when analysed, 0 as for
  // Analyze or when the analyser was not started with StartPcm.
  int AnalyzePcm(const uint8_t* data, size_t bytes);

  // The track's gain in dB; the track's histogram then goes into the album
  // histogram, and filters and window start afresh for the next track.
  float GetTrackGain();
  // The gain over every track taken by GetTrackGain since Start.
  float GetAlbumGain() const;
  static float GainFromHistogram(const uint32_t* histogram, size_t bins);
  // The rate index of a supported rate, else -1.
  static int RateIndex(long rate);

 private:
  static constexpr int kOrder = 10;
  static constexpr int kMaxWindow = 2400;  // 50 ms at the highest filter rate
  static constexpr int kWorkSamples = 16384;

  struct Channel {
    double input[2 * kOrder];           // history, then the first new samples
    double yule[kOrder + kMaxWindow];   // Yule-filter outputs behind their history
    double butter[kOrder + kMaxWindow]; // Butterworth outputs behind their history
    double sum;                         // energy of the current window
  };

  void ResetFilters();
  // Analyses samples already at the filter rate.
  int AnalyzeFiltered(const double* left, const double* right, size_t count, int channels);
  void FilterBlock(Channel& ch, const double* in, size_t at, size_t count);
  void CloseWindow();
  // Gathers every step-th of `frames` sample frames (the phase carried over
  // from the last call) into the work buffers, a buffer full at a time, and
  // analyses them; sample(frame, channel) reads one sample.
  template <typename Sample>
  int AnalyzeFrames(size_t frames, int channels, Sample sample);

  int rateIndex_ = -1;
  const ReplayGainFilter* filter_ = nullptr;
  int step_ = 1;       // 2 when every second sample is analysed
  int phase_ = 0;      // samples until the next analysed one
  size_t window_ = 0;  // samples per window at the filter rate
  size_t inWindow_ = 0;
  int pcmChannels_ = 0;
  int pcmBits_ = 0;
  uint8_t partial_[8];  // the start of a sample frame cut by a buffer end
  size_t partialBytes_ = 0;
  Channel channels_[2];
  uint32_t track_[kReplayGainBins];
  uint32_t album_[kReplayGainBins];
  double work_[2][kWorkSamples];
};
