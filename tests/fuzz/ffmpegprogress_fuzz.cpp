// The FFmpeg encoder's console parser on any chunk of console text: it
// never reads outside the chunk, a chunk without a complete status line (a
// line starting with "frame=" and ended by a line end) leaves the progress
// record as it was, only the encoder's own progress moves the
// position, frames, size and frame rate, and every figure it writes is a
// number a status line can hold (no negative counts, no frame rate that is
// not finite).
//
// Input: the first byte's bit 0 sets the encoder's own progress, bit 1 a
// pass started two seconds ago; the rest is the console text, read in two
// chunks split at its first NUL byte.
#include "encoders/ffmpegencoder.h"
#include "platform/system.h"
#include "tests/fuzz/fuzz_support.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint32_t kStartedMsAgo = 2000;
constexpr float kUnset = -7;

bool Same(const EncoderProgress& a, const EncoderProgress& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool HasStatusLine(const std::string& text) {
  for (size_t at = text.find("frame="); at != std::string::npos; at = text.find("frame=", at + 1))
    if ((at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n') &&
        text.find_first_of("\r\n", at) != std::string::npos)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncFFmpeg));
  CFFmpeg* ff = static_cast<CFFmpeg*>(e.get());
  ff->progressFromEncoder = mode & 1;
  if (mode & 2) ff->startTick = GetTickCount32() - kStartedMsAgo;
  // The chunk in a buffer of its own size, so a read past it is caught.
  std::unique_ptr<char[]> chunk(new char[size - 1 ? size - 1 : 1]);
  std::memcpy(chunk.get(), data + 1, size - 1);
  EncoderProgress before;
  before.position = kUnset;
  before.frames = -1;
  before.sizeKB = -1;
  before.fps = kUnset;
  before.bitrate = -1;
  EncoderProgress p = before;
  const char* nul = static_cast<const char*>(std::memchr(chunk.get(), 0, size - 1));
  const int first = nul ? static_cast<int>(nul - chunk.get()) : static_cast<int>(size - 1);
  ff->ParseProgress(chunk.get(), first, &p);
  if (nul) ff->ParseProgress(nul + 1, static_cast<int>(size - 1) - first - 1, &p);
  std::string whole(chunk.get(), size - 1);
  if (nul) whole.erase(static_cast<size_t>(first), 1);
  if (!HasStatusLine(whole)) FUZZ_CHECK(Same(p, before));
  if (!(mode & 1)) {
    FUZZ_CHECK(p.position == kUnset && p.frames == -1 && p.sizeKB == -1 && p.fps == kUnset);
  } else {
    FUZZ_CHECK(p.position == kUnset || p.position >= 0);
    FUZZ_CHECK(p.frames >= -1 && p.sizeKB >= -1);
    FUZZ_CHECK(p.fps == kUnset || (std::isfinite(p.fps) && p.fps >= 0));
  }
  FUZZ_CHECK(p.bitrate == -1 || p.bitrate > 0);
  FUZZ_CHECK(p.videoBitrate == 0 && p.audioBitrate == 0 && p.remainingS == 0);
  return 0;
}
