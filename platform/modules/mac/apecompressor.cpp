/*
 * Compresses PCM into a Monkey's Audio file in one pass. Start opens the file, AddData cuts the
 * input into frames that are coded and written from offset 0, and Finish adds the last short frame
 * and the tail. The size of the seek table in front depends on the number of frames, so only
 * Finish can move the coded data forward and write the headers into the gap. A failed frame is
 * remembered in error_, and later calls return it.
 */
#include "apecompressor.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// These sizes must match what WriteHeaders emits: 52 bytes up to the end of the MD5 field, then 24
// up to the sample rate.
constexpr uint32_t kDescriptorBytes = 52;
constexpr uint32_t kHeaderBytes = 24;
constexpr uint32_t kSeekEntryBytes = 4;
constexpr uint16_t kFormatTagPcm = 1;
// Format flag: no WAV header stored, the decoder makes one.
constexpr uint16_t kFlagCreateWavHeader = 32;
// Seek table entries are 32 bits wide, so each frame must start below 4 GiB.
constexpr uint64_t kMaxFileOffset = UINT32_MAX;
constexpr size_t kMoveChunk = 1 << 20;

bool ValidLevel(int level) { return level >= kApeLevelFast && level <= kApeLevelInsane && level % 1000 == 0; }

// Repeats a positioned read or write until every byte has gone through.
template <typename Io, typename Byte>
bool WholeAt(Io io, int fd, Byte* data, size_t size, uint64_t at) {
  // A short transfer continues where it stopped and an interrupted call is repeated. A result of
  // 0, such as a read at the end of the file, counts as failure instead of looping forever.
  while (size > 0) {
    ssize_t n = io(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, const uint8_t* data, size_t size, uint64_t at) { return WholeAt(pwrite, fd, data, size, at); }
bool ReadAllAt(int fd, uint8_t* data, size_t size, uint64_t at) { return WholeAt(pread, fd, data, size, at); }

// Moves the first length bytes of the file forward by distance, from the
// end backwards so that nothing is overwritten before it is read.
bool MoveForward(int fd, uint64_t length, uint64_t distance) {
  // With 2.5 MiB to move, the ranges go in the order 1.5 to 2.5, 0.5 to 1.5 and 0 to 0.5 MiB. A
  // failure in between leaves the file partly moved.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(length, kMoveChunk)));
  for (uint64_t end = length; end > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(end, kMoveChunk));
    end -= n;
    if (!ReadAllAt(fd, chunk.data(), n, end) || !WriteAllAt(fd, chunk.data(), n, end + distance)) return false;
  }
  return true;
}

// Little-endian, and bits above the 16th are dropped: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

CApeCompressor::~CApeCompressor() { CloseFile(); }

// Resetting the descriptor makes a second call harmless.
void CApeCompressor::CloseFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Checks everything before the file is touched, so a refused call leaves an existing file alone.
// Once it has succeeded, the object cannot be started again. A negative maxAudioBytes means no
// limit.
int CApeCompressor::Start(const char* path, const ApeWaveFormat* format, int64_t maxAudioBytes, int level,
                          const void* header, int headerBytes) {
  if (started_ || !path || !*path || !format || !ValidLevel(level)) return kApeErrorBadParameter;
  if (headerBytes > 0 && !header) return kApeErrorBadParameter;
  int bits = format->bitsPerSample;
  if (format->formatTag != kFormatTagPcm || format->channels < 1 || format->channels > 2 ||
      (bits != 8 && bits != 16 && bits != 24) || format->sampleRate == 0 ||
      format->blockAlign != format->channels * bits / 8)
    return kApeErrorUnsupportedFormat;

  // Opened for reading as well, because Finish reads the coded data back to move it.
  fd_ = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return kApeErrorIoWrite;
  started_ = true;
  format_ = *format;
  level_ = level;
  blockAlign_ = format->blockAlign;
  maxAudioBytes_ = maxAudioBytes;
  if (headerBytes > 0) {
    const uint8_t* h = static_cast<const uint8_t*>(header);
    wavHeader_.assign(h, h + headerBytes);
  }
  pending_.reserve(kBlocksPerFrame * blockAlign_);
  encoder_ = std::make_unique<CApeFrameEncoder>(format->channels, bits, level);
  return kApeSuccess;
}

// Codes one frame and appends it to the file. Only the last frame may have fewer than
// kBlocksPerFrame blocks, since the header records a single block count for the final one.
int CApeCompressor::WriteFrame(const uint8_t* pcm, uint32_t blocks) {
  // The frame's offset with the smallest headers possible: past 4 GiB it
  // can never be described, whatever follows.
  uint64_t minPrefix = kDescriptorBytes + kHeaderBytes + wavHeader_.size() +
                       kSeekEntryBytes * (frameStarts_.size() + 1);
  if (codedBytes_ + minPrefix > kMaxFileOffset) return error_ = kApeErrorTooLarge;
  coded_.clear();
  encoder_->EncodeFrame(pcm, static_cast<int>(blocks), coded_);
  if (!WriteAllAt(fd_, coded_.data(), coded_.size(), codedBytes_)) return error_ = kApeErrorIoWrite;
  // Offsets are relative to the first frame; WriteHeaders adds the prefix once its size is known.
  frameStarts_.push_back(codedBytes_);
  codedBytes_ += coded_.size();
  lastFrameBlocks_ = blocks;
  return kApeSuccess;
}

// Accepts pieces of any size, even ones that split a block. Going over the limit refuses the whole
// piece without setting error_, so a smaller one can still follow.
int CApeCompressor::AddData(const void* data, int bytes) {
  if (!started_ || finished_ || bytes < 0 || (bytes > 0 && !data)) return kApeErrorBadParameter;
  if (error_ != kApeSuccess) return error_;
  if (maxAudioBytes_ >= 0 && audioBytes_ + bytes > maxAudioBytes_) return kApeErrorTooLarge;
  audioBytes_ += bytes;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t left = static_cast<size_t>(bytes);
  const size_t frameBytes = size_t{kBlocksPerFrame} * blockAlign_;
  while (left > 0) {
    // Whole frames are coded straight from the caller's memory, but only while nothing is pending,
    // or the audio would get out of order. Two and a half frames give two direct ones and half a
    // frame in pending_.
    if (pending_.empty() && left >= frameBytes) {
      if (int rc = WriteFrame(p, kBlocksPerFrame)) return rc;
      p += frameBytes;
      left -= frameBytes;
      continue;
    }
    size_t take = std::min(left, frameBytes - pending_.size());
    pending_.insert(pending_.end(), p, p + take);
    p += take;
    left -= take;
    if (pending_.size() == frameBytes) {
      if (int rc = WriteFrame(pending_.data(), kBlocksPerFrame)) return rc;
      pending_.clear();
    }
  }
  return kApeSuccess;
}

// The prefix is the size of everything in front of the first frame, and the bytes built here must
// add up to exactly that.
int CApeCompressor::WriteHeaders(uint64_t prefix, uint32_t wavTailBytes) {
  uint32_t frames = static_cast<uint32_t>(frameStarts_.size());
  std::vector<uint8_t> h;
  h.reserve(static_cast<size_t>(prefix));
  for (char c : {'M', 'A', 'C', ' '}) h.push_back(static_cast<uint8_t>(c));
  Put16(h, kApeInterfaceVersion);
  Put16(h, 0);
  Put32(h, kDescriptorBytes);
  Put32(h, kHeaderBytes);
  Put32(h, frames * kSeekEntryBytes);
  Put32(h, static_cast<uint32_t>(wavHeader_.size()));
  Put32(h, static_cast<uint32_t>(codedBytes_));
  Put32(h, static_cast<uint32_t>(codedBytes_ >> 32));
  Put32(h, wavTailBytes);
  h.insert(h.end(), 16, 0);  // MD5: not computed
  Put16(h, static_cast<uint32_t>(level_));
  Put16(h, wavHeader_.empty() ? kFlagCreateWavHeader : 0);
  Put32(h, kBlocksPerFrame);
  Put32(h, lastFrameBlocks_);
  Put32(h, frames);
  Put16(h, format_.bitsPerSample);
  Put16(h, format_.channels);
  Put32(h, format_.sampleRate);
  // With two frames and a 44-byte WAV header the prefix is 52 + 24 + 8 + 44 = 128, so frames
  // starting at 0 and 5000 are listed as 128 and 5128.
  for (uint64_t start : frameStarts_) Put32(h, static_cast<uint32_t>(prefix + start));
  h.insert(h.end(), wavHeader_.begin(), wavHeader_.end());
  return WriteAllAt(fd_, h.data(), h.size(), 0) ? kApeSuccess : kApeErrorIoWrite;
}

// Can be called once, and closes the file whether or not it succeeds. wavTailBytes is the part of
// the tail that the descriptor declares as WAV data.
int CApeCompressor::Finish(const void* tail, int tailBytes, int wavTailBytes) {
  if (!started_ || finished_ || tailBytes < 0 || (tailBytes > 0 && !tail) || wavTailBytes < 0 ||
      wavTailBytes > tailBytes)
    return kApeErrorBadParameter;
  finished_ = true;
  int rc = error_;
  if (rc == kApeSuccess) {
    // With 4-byte blocks, 10 pending bytes give a last frame of 2 blocks; the 2 bytes left over
    // are not coded.
    uint32_t wholeBlocks = static_cast<uint32_t>(pending_.size() / blockAlign_);
    bool partialBlock = pending_.size() % blockAlign_ != 0;
    if (wholeBlocks > 0) rc = WriteFrame(pending_.data(), wholeBlocks);
    pending_.clear();
    // This check must come before the next one, which reads the last entry of frameStarts_.
    if (rc == kApeSuccess && frameStarts_.empty()) rc = kApeErrorNoAudio;
    uint64_t prefix = kDescriptorBytes + kHeaderBytes + kSeekEntryBytes * frameStarts_.size() + wavHeader_.size();
    if (rc == kApeSuccess && prefix + frameStarts_.back() > kMaxFileOffset) rc = kApeErrorTooLarge;
    // The tail is written right behind the frames first, so that the move carries both.
    if (rc == kApeSuccess && tailBytes > 0 &&
        !WriteAllAt(fd_, static_cast<const uint8_t*>(tail), static_cast<size_t>(tailBytes), codedBytes_))
      rc = kApeErrorIoWrite;
    if (rc == kApeSuccess && !MoveForward(fd_, codedBytes_ + static_cast<uint64_t>(tailBytes), prefix))
      rc = kApeErrorIoWrite;
    if (rc == kApeSuccess) rc = WriteHeaders(prefix, static_cast<uint32_t>(wavTailBytes));
    // An incomplete last block is reported only now, when the file with all whole blocks is
    // already complete.
    if (rc == kApeSuccess && partialBlock) rc = kApeErrorBadParameter;
  }
  // Closing can reveal a delayed write error, so its result counts unless an earlier error is
  // already being returned.
  if (fd_ >= 0 && close(fd_) != 0 && rc == kApeSuccess) rc = kApeErrorIoWrite;
  fd_ = -1;
  return rc;
}
