/*
 * Turns preferences, stream records and console text into values for the encoders' command lines
 * and progress parsers; only CConsoleLines keeps anything between calls.
 */
#include "encoders/encoderline.h"

#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/videohelpers.h"
#include "platform/text.h"

#include <cfloat>

namespace {

constexpr int kDeintAlways = 1;
constexpr int kDeintUnlessProgressive = 2;
constexpr int kProgressive = 'p';

}  // namespace

int32_t ClampToInt32(double v) {
  // Only NaN differs from itself; casting it, or a value out of range, would be undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

float ClampToFloat(double v) {
  if (!(v == v)) return 0;
  if (v >= FLT_MAX) return FLT_MAX;
  if (v <= -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}

std::string CConsoleLines::Join(const char* text, int length) {
  std::string joined = tail_;
  if (text && length > 0) joined.append(text, static_cast<size_t>(length));
  const size_t end = joined.find_last_of("\r\n");
  // After "a\rfra" the tail is "fra", so a following "me=5\r" is returned as "frame=5\r".
  tail_ = end == std::string::npos ? joined : joined.substr(end + 1);
  // An overlong unfinished line is dropped whole, which bounds the memory.
  if (tail_.size() > kMaxLine) tail_.clear();
  return joined;
}

int ShareThreadsAmongWorkers(int t) {
  const int workers = g_coreContext.activeWorkers.load();
  // With 6 threads and 4 workers each job gets 6 / 4 + 1 = 2; the added 1 keeps the share above
  // zero.
  if (workers > 1 && GetPrefInt("overall.task.adjustThreads")) return t / workers + 1;
  return t;
}

bool ContextDisplayAspect(const CTranscodeContext* ctx, int* num, int* den) {
  if (!ctx || ctx->videoInfo.width <= 0 || ctx->videoInfo.height <= 0) return false;
  return ContextAspect(*ctx).GetDisplayAspect(num, den) != 0;
}

bool DeinterlaceInEncoder(const VideoStreamInfo* stream) {
  if (GetPrefInt("overall.video.interlace")) return false;
  const int mode = GetPrefInt("videofilter.deint.mode");
  if (mode == kDeintAlways) return true;
  return mode == kDeintUnlessProgressive && !(stream && stream->scanMode == kProgressive);
}
