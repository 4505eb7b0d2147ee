// One Monkey's Audio frame (file version 3990) from interleaved PCM to the
// bytes stored in the file: the frame checksum, the silence and
// pseudo-stereo shortcuts, the channel transform, the prediction stages of
// the compression level, the entropy code, and the 32-bit word swap the
// decoder undoes.
//
// Every frame is coded from a fresh state, so frames are independent. The
// object only keeps scratch buffers between frames; it is not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

class CApeFrameEncoder {
 public:
  // channels 1 or 2, bits 8, 16 or 24, a level of 1000..5000 (checked by
  // the caller).
  CApeFrameEncoder(int channels, int bits, int level);

  // Codes blocks (at least 1) blocks of PCM as the WAVE data chunk holds
  // them and appends the stored frame, a multiple of 4 bytes, to out.
  void EncodeFrame(const uint8_t* pcm, int blocks, std::vector<uint8_t>& out);

 private:
  void ReadSamples(const uint8_t* pcm, int blocks);
  void CodeMono(const std::vector<int32_t>& samples, int blocks, std::vector<uint8_t>& s);
  void CodeStereo(int blocks, std::vector<uint8_t>& s);

  int channels_;
  int bytesPerSample_;
  int level_;
  std::vector<int32_t> left_, right_;
};
