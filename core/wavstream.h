// The head of a WAV stream as decoders and files really write it: a RIFF
// "WAVE" header, a "fmt " chunk (the plain PCM record or the extensible
// one with the PCM sub-format) and any number of other chunks (LIST, fact,
// padding) before "data". The reader walks the chunks in order, reading
// only forwards, so it serves pipes and files alike, and stops at the first
// byte of the audio data.
//
// Plain function without state; the caller owns the descriptor.
#pragma once

#include <cstdint>
#include <string>

struct WavStreamFormat {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  uint32_t dataSize = 0;    // of the "data" chunk as written (0xFFFFFFFF and the like: unknown)
  uint64_t dataOffset = 0;  // bytes before the first sample
};

enum class WavHead {
  kPcm,       // a PCM stream; the descriptor is at its first sample
  kNotRiff,   // the first bytes are no RIFF "WAVE" header (raw PCM, or nothing)
  kNoData,    // a RIFF header without a usable "fmt " and "data" chunk
  kNotPcm,    // an audio format other than integer PCM
};

// Reads the head of the stream from fd. The chunks skipped before "data"
// may hold at most maxSkip bytes (a stream that never reaches its data is
// not read to its end). error receives why the result is not kPcm.
WavHead ReadWavHead(int fd, WavStreamFormat* out, std::string* error, uint64_t maxSkip = 1 << 20);
