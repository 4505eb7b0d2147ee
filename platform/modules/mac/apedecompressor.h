// Reading a Monkey's Audio file with FFmpeg's APE demuxer and decoder
// (libavformat, libavcodec): the PCM comes out interleaved and
// little-endian in the file's own sample format (8-bit unsigned, 16- or
// 24-bit signed), as the WAVE data chunk would hold it.
//
// The file name is opened as a local file only (never as another protocol)
// and always read as APE. Frames whose checksum fails are reported and
// skipped; decoding goes on with the next frame. Seeking goes to the frame
// at or before the block through the demuxer's index and decodes forward
// to the block. Not thread-safe.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

class CApeDecompressor {
 public:
  CApeDecompressor() = default;
  ~CApeDecompressor();
  CApeDecompressor(const CApeDecompressor&) = delete;
  CApeDecompressor& operator=(const CApeDecompressor&) = delete;

  // kApeSuccess or an ApeError code.
  int Open(const char* path);
  int GetData(void* buffer, int blocks, int* blocksRetrieved);
  int Seek(int64_t block);
  int64_t GetInfo(int field) const;

 private:
  // Makes frame_ hold the next decoded frame: kApeSuccess, or kEnd.
  int NextFrame();
  void Emit(uint8_t* out, int from, int count) const;
  void DropFrame();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  int rate_ = 0, channels_ = 0, bits_ = 0, blockAlign_ = 0;
  int64_t totalBlocks_ = 0;
  int64_t fileBytes_ = 0;
  int64_t position_ = 0;   // the next block GetData delivers
  int frameUsed_ = 0;      // samples of frame_ already delivered
  bool haveFrame_ = false;
  bool draining_ = false;  // the demuxer has ended; the decoder is being emptied
  bool ended_ = false;
  bool seekPending_ = false;  // the next packet tells where the seek landed
  int64_t seekTarget_ = 0;
  int64_t skip_ = 0;       // decoded samples to drop to reach the seek target
  int error_ = 0;          // a decoding error to report with the next GetData

  static constexpr int kEnd = -1;
};
