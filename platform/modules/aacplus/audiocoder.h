// The encoder plug-in interface the AAC+ encoder host calls (the plug-in
// format of the Winamp encoders): the plug-in exports CreateAudio3, which
// returns an encoder object whose first virtual operation is Encode, and
// GetAudioTypes3, PrepareToFinish and FinishAudio3.
//
// Encode takes up to inAvail bytes of PCM at in, reports in *inUsed how
// many it took, writes at most outAvail bytes of the encoded stream to out
// and returns how many (negative on failure). After PrepareToFinish the
// host calls Encode with no input until it returns 0: the object then
// gives out what it still holds. The host destroys the object through its
// virtual destructor before it unloads the plug-in.
//
// Types are FourCCs in the order of their characters in memory ("PCM ",
// "AACP" ...). One object is used by one thread at a time.
#pragma once

#include <cstdint>

class AudioCoder {
 public:
  virtual int Encode(int framePos, void* in, int inAvail, int* inUsed, void* out, int outAvail) = 0;
  virtual ~AudioCoder() = default;
};

constexpr uint32_t MakeFourCC(const char (&text)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

constexpr uint32_t kFourCCPcm = MakeFourCC("PCM ");
constexpr uint32_t kFourCCAacPlus = MakeFourCC("AACP");      // HE-AAC
constexpr uint32_t kFourCCAac = MakeFourCC("AACr");          // AAC-LC
constexpr uint32_t kFourCCAacPlusHigh = MakeFourCC("AACH");  // HE-AAC at high bitrates

extern "C" {
using CreateAudio3Fn = AudioCoder* (*)(int channels, int sampleRate, int bitsPerSample, unsigned int sourceType,
                                       unsigned int* outputType, char* configFile);
using GetAudioTypes3Fn = unsigned int (*)(int index, char* description);
using PrepareToFinishFn = void (*)(const char* fileName, AudioCoder* coder);
using FinishAudio3Fn = void (*)(const char* fileName, AudioCoder* coder);
}
