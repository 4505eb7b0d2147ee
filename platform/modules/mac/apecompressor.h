// A Monkey's Audio file being written (file version 3990): PCM comes in any
// amounts, full frames are coded and appended as they fill, and Finish
// codes the last frame, places the seek table and the headers in front of
// the frames and records the totals.
//
// File layout: descriptor (52 bytes) and header (24 bytes), the seek table
// (one 32-bit file offset per frame), the WAV header when one was given,
// the frames (each a multiple of 4 bytes), the terminating data. The MD5
// field is left zero. Because the seek table's size is only known at the
// end, the frames are written from the start of the file and moved behind
// the headers by Finish (one pass over the coded data). Files must stay
// below 4 GiB: the seek table holds 32-bit offsets.
//
// Calls return kApeSuccess or an ApeError code; after a write error every
// later call answers that error. Not thread-safe.
#pragma once

#include "apeframe.h"
#include "mac.h"

#include <cstdint>
#include <memory>
#include <vector>

class CApeCompressor {
 public:
  CApeCompressor() = default;
  ~CApeCompressor();
  CApeCompressor(const CApeCompressor&) = delete;
  CApeCompressor& operator=(const CApeCompressor&) = delete;

  int Start(const char* path, const ApeWaveFormat* format, int64_t maxAudioBytes, int level, const void* header,
            int headerBytes);
  int AddData(const void* data, int bytes);
  int Finish(const void* tail, int tailBytes, int wavTailBytes);

  // Blocks (samples of every channel) per frame; the last frame may be shorter.
  static constexpr uint32_t kBlocksPerFrame = 73728;

 private:
  int WriteFrame(const uint8_t* pcm, uint32_t blocks);
  int WriteHeaders(uint64_t prefix, uint32_t wavTailBytes);
  void CloseFile();

  int fd_ = -1;
  int error_ = kApeSuccess;  // a failure that ends the file
  bool started_ = false;
  bool finished_ = false;
  ApeWaveFormat format_{};
  int level_ = 0;
  uint32_t blockAlign_ = 0;
  int64_t maxAudioBytes_ = kApeNoSizeLimit;
  int64_t audioBytes_ = 0;
  std::vector<uint8_t> wavHeader_;
  std::vector<uint8_t> pending_;  // PCM of the frame being filled
  std::vector<uint8_t> coded_;    // scratch for one coded frame
  std::vector<uint64_t> frameStarts_;  // from the first frame
  uint64_t codedBytes_ = 0;
  uint32_t lastFrameBlocks_ = 0;
  std::unique_ptr<CApeFrameEncoder> encoder_;
};
