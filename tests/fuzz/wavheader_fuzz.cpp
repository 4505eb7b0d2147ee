// The 44-byte WAV header decoders write before their PCM: what is accepted
// describes a stream the format record can hold, the header the program
// writes for it reads back the same, and a source reading the header and
// the PCM after it never delivers more than the pipe held nor goes past its
// byte limit.
//
// Input: the header (the first 44 bytes, short input padded with zeros),
// then the PCM. The last byte, when the input is longer than 44 bytes, also
// sets the source's byte limit to that many times 64 bytes (0: no limit).
#include "core/encoder.h"
#include "core/source.h"
#include "tests/fuzz/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kLimitStep = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[kWavHeaderSize] = {0};
  std::memcpy(header, data, size < sizeof header ? size : sizeof header);
  int rate = 0, channels = 0, bits = 0;
  uint32_t dataSize = 0;
  const bool ok = ParseWavHeader(header, &rate, &channels, &bits, &dataSize);
  if (ok) {
    if (rate < 1 || channels < 1 || bits < 8 || bits > 64 || bits % 8 != 0) __builtin_trap();
    if (static_cast<int64_t>(rate) * channels * (bits / 8) > INT32_MAX) __builtin_trap();
    // The header the program writes for that stream says the same.
    uint8_t again[kWavHeaderSize];
    MakeWavHeader(again, rate, channels, bits, dataSize);
    int r2 = 0, c2 = 0, b2 = 0;
    uint32_t d2 = 0;
    if (!ParseWavHeader(again, &r2, &c2, &b2, &d2)) __builtin_trap();
    // A size the RIFF length cannot carry is written as the unknown size.
    const uint32_t size = dataSize > 0xFFFFFFFFu - 36 ? kWavUnknownSize : dataSize;
    if (r2 != rate || c2 != channels || b2 != bits || d2 != size) __builtin_trap();
  }

  CAudioSource s;
  const int fd = fuzzinput::BytesAsDescriptor(data, size);
  if (fd < 0) return 0;
  s.audioFd = fd;
  // The reader walks the chunks to the data, so it also takes headers with
  // other chunks before it; a canonical header it always takes.
  const bool read = s.ReadWavHeaderFrom(fd, nullptr);
  if (ok && size >= kWavHeaderSize && !read) __builtin_trap();
  if (!read) return 0;
  if (ok && (s.sampleRate != rate || s.channels != channels || s.bitsPerSample != bits)) __builtin_trap();
  if (s.sampleRate < 1 || s.channels < 1 || s.bitsPerSample < 8 || s.bytesPerSecond < 1) __builtin_trap();
  if (size > kWavHeaderSize && data[size - 1] != 0) s.byteLimit = data[size - 1] * kLimitStep;
  uint8_t buffer[1000];
  int r;
  while ((r = s.ReadAudio(buffer, sizeof buffer)) > 0) {
    if (s.bytesRead > s.byteLimit) __builtin_trap();
  }
  if (s.bytesRead > size - kWavHeaderSize) __builtin_trap();
  s.GetPosition();
  return 0;
}
