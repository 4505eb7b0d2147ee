// The decoded picture's description shared by the sources, the encoders and
// the transcode context: the colour layout of the frames and the video
// record that decoders send ahead of them. Plain data; no locking.
#pragma once

#include <cstdint>

// Colour layout of the frames.
enum ColorKind : int32_t {
  kColorI420 = 0,
  kColorYV12 = 1,
  kColorYUY2 = 2,
  kColorBGR24 = 3,
  kColorRawBlocks = 5,  // the source file passed through in 64 KB blocks
};

// The decoder's video description; also its wire form (36 bytes, little
// endian, after a 32-bit length).
struct VideoFormatInfo {
  int32_t colorKind = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t fieldOrder = 0;  // 'p', 't' or 'b'
  int32_t fpsNum = 0;
  int32_t fpsDen = 0;
  int32_t aspectNum = 0;
  int32_t aspectDen = 0;
  int32_t frameCount = 0;  // 0 when not known
};
constexpr int kVideoFormatInfoSize = 36;
