// The MEncoder encoder's console parser on any chunk of console text: it
// never reads outside the chunk, a chunk without "Pos:" leaves the progress
// record and the session's remaining time as they were, only the
// encoder's own progress moves position, frames and frame rate, and while
// another job runs the session's remaining time is never touched.
//
// Input: the first byte's bit 0 sets the encoder's own progress, bit 1 a
// second session worker; the rest is the console text, read in two chunks
// split at its first NUL byte.
#include "core/context.h"
#include "encoders/mencoder.h"
#include "tests/fuzz/fuzz_support.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr float kUnset = -7;
constexpr int32_t kSessionRemaining = 4242;

bool Same(const EncoderProgress& a, const EncoderProgress& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncMencoder));
  e->progressFromEncoder = mode & 1;
  g_coreContext.activeWorkers = mode & 2 ? 2 : 1;
  g_coreContext.remainingS = kSessionRemaining;
  std::unique_ptr<char[]> chunk(new char[size - 1 ? size - 1 : 1]);
  std::memcpy(chunk.get(), data + 1, size - 1);
  EncoderProgress before;
  before.position = kUnset;
  before.frames = -1;
  before.fps = kUnset;
  before.remainingS = -1;
  EncoderProgress p = before;
  const char* nul = static_cast<const char*>(std::memchr(chunk.get(), 0, size - 1));
  const int first = nul ? static_cast<int>(nul - chunk.get()) : static_cast<int>(size - 1);
  e->ParseProgress(chunk.get(), first, &p);
  if (nul) e->ParseProgress(nul + 1, static_cast<int>(size - 1) - first - 1, &p);
  std::string whole(chunk.get(), size - 1);
  if (nul) whole.erase(static_cast<size_t>(first), 1);
  const bool hasPos = whole.find("Pos:") != std::string::npos;
  if (!hasPos) {
    FUZZ_CHECK(Same(p, before));
    FUZZ_CHECK(g_coreContext.remainingS.load() == kSessionRemaining);
  }
  if (!(mode & 1)) FUZZ_CHECK(p.position == kUnset && p.frames == -1 && p.fps == kUnset);
  FUZZ_CHECK(std::isfinite(p.position) && std::isfinite(p.fps));
  if (mode & 2) FUZZ_CHECK(g_coreContext.remainingS.load() == kSessionRemaining);
  else if (p.remainingS != -1) FUZZ_CHECK(g_coreContext.remainingS.load() == p.remainingS);
  g_coreContext.activeWorkers = 0;
  g_coreContext.remainingS = 0;
  return 0;
}
