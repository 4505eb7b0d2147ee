/*
 * Walks the chunks of a RIFF WAVE stream up to its audio data and checks that the format is
 * integer PCM within set limits. ReadWavHead drives the walk and hands the first format chunk to
 * ReadFormatChunk. Bytes are only read forwards, never sought, so after kPcm the descriptor stands
 * on the first sample; after another result the bytes already read are gone.
 */
#include "core/wavstream.h"

#include "core/source.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kPlainFmtSize = 16;
// The extensible record: the plain one, its extra size (22), valid bits,
// channel mask, then the sub-format GUID whose first two bytes are the tag.
constexpr uint32_t kExtensibleFmtSize = 40;
// The plain record's 16 bytes, then 2 for the extra size, 2 for valid bits and 4 for the channel
// mask.
constexpr size_t kSubFormatOffset = 24;
// The formats a stream can have: what the format record of a source holds.
constexpr int kMaxRate = 10000000;
constexpr int kMaxBits = 64;

// Reads exactly n bytes; false at the end of the stream or on an error.
bool ReadExact(int fd, void* buffer, size_t n) {
  return ReadFullFrom(fd, buffer, static_cast<int>(n)) == static_cast<int>(n);
}

// Reads and discards, since a pipe cannot seek.
bool Skip(int fd, uint64_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    const size_t step = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
    if (!ReadExact(fd, scratch, step)) return false;
    n -= step;
  }
  return true;
}

// Reads a "fmt " chunk of size bytes into out; kPcm, kNotPcm or kNoData.
WavHead ReadFormatChunk(int fd, uint32_t size, WavStreamFormat* out, std::string* error) {
  if (size < kPlainFmtSize) {
    *error = "the format chunk is too short";
    return WavHead::kNoData;
  }
  uint8_t rec[kExtensibleFmtSize] = {0};
  const uint32_t kept = size < kExtensibleFmtSize ? size : kExtensibleFmtSize;
  // Chunks are padded to even length, so the pad byte must go too or the next chunk header is read
  // one byte off. A size of 41 keeps 40 bytes and skips 2.
  if (!ReadExact(fd, rec, kept) || !Skip(fd, size - kept + (size & 1))) {
    *error = "the stream ends inside its format chunk";
    return WavHead::kNoData;
  }
  uint32_t tag = GetLe16(rec);
  // An extensible tag in a shorter record has no sub-format to read, so it stays as it is and is
  // refused as not PCM.
  if (tag == kTagExtensible && kept == kExtensibleFmtSize) tag = GetLe16(rec + kSubFormatOffset);
  out->channels = GetLe16(rec + 2);
  out->rate = static_cast<int>(GetLe32(rec + 4));
  out->bits = GetLe16(rec + 14);
  if (tag != kTagPcm) {
    *error = "the audio is not integer PCM (format tag " + std::to_string(tag) + ")";
    return WavHead::kNotPcm;
  }
  // The product is formed in 64 bits so that it cannot wrap before the INT32_MAX check. A rate
  // field with its top bit set turns negative and fails the rate check.
  const int64_t byteRate = static_cast<int64_t>(out->rate) * out->channels * (out->bits / 8);
  if (out->channels < 1 || out->rate < 1 || out->rate > kMaxRate || out->bits < 8 || out->bits > kMaxBits ||
      out->bits % 8 != 0 || byteRate > INT32_MAX) {
    *error = "the PCM format is not one a decoder delivers";
    return WavHead::kNotPcm;
  }
  return WavHead::kPcm;
}

}  // namespace

// out is written only for kPcm.
WavHead ReadWavHead(int fd, WavStreamFormat* out, std::string* error, uint64_t maxSkip) {
  std::string scratchError;
  if (!error) error = &scratchError;
  WavStreamFormat f;
  uint8_t riff[12];
  if (!ReadExact(fd, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *error = "no RIFF WAVE header";
    return WavHead::kNotRiff;
  }
  f.dataOffset = sizeof riff;
  bool haveFormat = false;
  uint64_t skipped = 0;
  for (;;) {
    uint8_t chunk[8];
    if (!ReadExact(fd, chunk, sizeof chunk)) {
      *error = "the stream ends before its data chunk";
      return WavHead::kNoData;
    }
    f.dataOffset += sizeof chunk;
    const uint32_t size = GetLe32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) {
        *error = "the data chunk comes before the format chunk";
        return WavHead::kNoData;
      }
      f.dataSize = size;
      if (out) *out = f;
      return WavHead::kPcm;
    }
    const uint64_t padded = static_cast<uint64_t>(size) + (size & 1);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
      const WavHead r = ReadFormatChunk(fd, size, &f, error);
      if (r != WavHead::kPcm) return r;
      haveFormat = true;
    } else {
      skipped += padded;
      // The limit is tested before the skip, so an oversized chunk is refused by its declared
      // size, without reading it. The format chunk that is parsed does not count towards it.
      if (skipped > maxSkip || !Skip(fd, padded)) {
        *error = "no data chunk within the first bytes of the stream";
        return WavHead::kNoData;
      }
    }
    // With a plain 16-byte format chunk directly before the data, the offset is 12 + 8 + 16 + 8 =
    // 44.
    f.dataOffset += padded;
  }
}
