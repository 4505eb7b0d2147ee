// Generated PCM test signals, laid out as a WAVE data chunk holds them
// (interleaved, little-endian; 8-bit unsigned, 16- and 24-bit signed), and
// the decode of an audio file back to such PCM with Debian's ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PcmSignal { kSine, kNoise, kSquare, kExtremes, kSameChannels, kSilence, kTiny };
inline constexpr PcmSignal kAllPcmSignals[] = {PcmSignal::kSine,         PcmSignal::kNoise,   PcmSignal::kSquare,
                                               PcmSignal::kExtremes,     PcmSignal::kSameChannels,
                                               PcmSignal::kSilence,      PcmSignal::kTiny};
const char* PcmSignalName(PcmSignal signal);

// blocks samples per channel: a 440 Hz sine near full scale; white noise
// over the whole range; a full-scale square wave; samples alternating
// between the two extremes; a tone with every channel equal; zeros; noise
// within +-3.
std::string MakePcm(PcmSignal signal, int blocks, int channels, int bits, uint32_t seed = 1);

// Decodes the file with ffmpeg, checksums checked and any error fatal, to
// raw PCM of the bits (u8, s16le, s24le). False with ffmpeg's messages in
// errors when it fails.
bool DecodeWithFfmpeg(const std::string& file, int bits, std::string* pcm, std::string* errors = nullptr);

// The same for many files in one ffmpeg run; when that run fails, each file
// is decoded on its own so that the failures are told apart.
struct FfmpegDecode {
  std::string file;
  int bits = 16;
  bool ok = false;
  std::string pcm;
  std::string errors;
};
void DecodeWithFfmpeg(std::vector<FfmpegDecode>& files);
