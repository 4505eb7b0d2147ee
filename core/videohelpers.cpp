/*
 * Turns real numbers into bounded fractions and works out a task's output size, aspect and frame
 * rate from its first video stream, its own settings and the preferences. CalcOutputSize only
 * gathers the task's values; CalcOutputSizeFrom does the arithmetic, so the size rules can be run
 * without a task. The text, the real number and the change test for the rate go through
 * GetOutputFrameRate and so agree with each other. Nothing is kept between calls except the text
 * buffer of FormatFrameRate, one per thread.
 */
#include "core/videohelpers.h"

#include "core/prefs.h"
#include "platform/text.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

namespace {

// Best rational approximation by continued fractions, both parts at most max.
void ReduceFraction(int64_t num, int64_t den, int64_t max, int* outNum, int* outDen) {
  // a1 is the current convergent and a0 the one before it; the start values 0/1 and 1/0 make the
  // first pass yield the whole part over 1.
  int64_t a0n = 0, a0d = 1, a1n = 1, a1d = 0;
  bool negative = (num < 0) != (den < 0);
  num = std::llabs(num);
  den = std::llabs(den);
  int64_t g = std::gcd(num, den);
  if (g) {
    num /= g;
    den /= g;
  }
  // A reduced fraction that already fits is exact; setting den to 0 skips the loop.
  if (num <= max && den <= max) {
    a1n = num;
    a1d = den;
    den = 0;
  }
  while (den) {
    int64_t x = num / den;
    int64_t nextDen = num - den * x;
    int64_t a2n = x * a1n + a0n, a2d = x * a1d + a0d;
    // The next convergent would pass max, so x shrinks to the largest step that fits, and that
    // candidate replaces a1 only when it lies nearer. For pi with max 100, a1 is 22/7 and a0 is
    // 3/1; x drops from 15 to 4, the test 57 > 111.9 fails and 22/7 stays. In the first pass a1d
    // is 0, so the guards avoid a zero divisor and a value above max ends as max/1.
    if (a2n > max || a2d > max) {
      if (a1n) x = (max - a0n) / a1n;
      if (a1d) x = std::min(x, (max - a0d) / a1d);
      if (den * (2 * x * a1d + a0d) > num * a1d) {
        a1n = x * a1n + a0n;
        a1d = x * a1d + a0d;
      }
      break;
    }
    a0n = a1n;
    a0d = a1d;
    a1n = a2n;
    a1d = a2d;
    num = den;
    den = nextDen;
  }
  *outNum = static_cast<int>(negative ? -a1n : a1n);
  *outDen = static_cast<int>(a1d);
}

}  // namespace

void DoubleToFraction(double d, int max, int* num, int* den) {
  if (std::isnan(d) || max <= 0) {
    *num = 0;
    *den = 0;
    return;
  }
  // Infinity and values too large for an int give 1/0 or -1/0, before the logarithm and the
  // integer cast below.
  if (std::fabs(d) > static_cast<double>(INT32_MAX) + 3.0) {
    *num = d < 0 ? -1 : 1;
    *den = 0;
    return;
  }
  // The exponent is chosen so that |d| is below 2^exponent, which keeps the scaled numerator
  // within 64 bits. For 23.976 it is 5 and the scale 2^56. The 1e-20 keeps log2 defined for 0.
  int exponent = std::max(static_cast<int>(std::floor(std::log2(std::fabs(d) + 1e-20))) + 1, 0);
  int64_t scale = int64_t(1) << (61 - exponent);
  ReduceFraction(static_cast<int64_t>(std::floor(d * static_cast<double>(scale) + 0.5)), scale, max, num, den);
}

void GetFraction(double d, int* num, int* den) { DoubleToFraction(d, kFractionLimit, num, den); }

double GetFPS(int num, int den) { return den ? static_cast<double>(num) / den : 0.0; }

// For 720x576 with 16/15 the base is 1.25 and the ratio becomes 1.3333.
void AspectRatio::SetPixelAspect(int num, int den) {
  if (height == 0) {
    ratio = 0;
    return;
  }
  double base = static_cast<double>(width) / height;
  ratio = (num > 0 && den > 0) ? static_cast<double>(num) / den * base : base;
}

void AspectRatio::SetFromPixelAspect(double pixelAspect) {
  if (height == 0) {
    ratio = 0;
    return;
  }
  const double w = pixelAspect > 0 ? pixelAspect * width : width;
  ratio = w / height;
}

double AspectRatio::GetPixelAspect(int* num, int* den) const {
  double pa = width == 0 ? 1.0 : ratio / width * height;
  // A ratio of 0 returns before num and den are written, so the caller's values stay.
  if (pa == 0) return 0;
  if (num && den) DoubleToFraction(pa, 9999, num, den);
  return pa;
}

double AspectRatio::GetDisplayAspect(int* num, int* den) const {
  if (ratio != 0 && num && den) DoubleToFraction(ratio, 9999, num, den);
  return ratio;
}

// 30000/1001 stays "30000/1001", while 2997/100 becomes "29.970"; a denominator of 0 counts as
// even and gives "0.000".
std::string FormatFrameRateText(int num, int den) {
  if (den == 1) return StrPrintf("%d", num);
  if (den % 2 != 0) return StrPrintf("%d/%d", num, den);
  return StrPrintf("%.3f", den ? static_cast<double>(num) / den : 0.0);
}

namespace {

// The display ratio the adjustment keeps, as num / den, by overall.video.ar;
// a ratio with a zero part falls back to the stream's width / height.
struct Ratio {
  int64_t num = 0, den = 0;
};
Ratio KeptRatio(const OutputSizeInput& in, int ar, int arNum, int arDen) {
  const Ratio stream{in.streamWidth, in.streamHeight};
  switch (ar) {
    case 0: return in.aspectNum > 0 && in.aspectDen > 0 ? Ratio{in.aspectNum, in.aspectDen} : stream;
    case 2: return arNum > 0 && arDen > 0 ? Ratio{arNum, arDen} : stream;
    default: return stream;
  }
}

int Div(int64_t a, int64_t b) { return b ? static_cast<int>(a / b) : 0; }

// Adjust 1 (the width for the base height) and adjust 2 (the height for the
// base width): the derived side for the other side's length; fallback when
// it cannot be derived.
int AdjustedSide(const OutputSizeInput& in, int ar, int arNum, int arDen, int other, int fallback, bool width) {
  const int64_t along = width ? in.streamWidth : in.streamHeight, across = width ? in.streamHeight : in.streamWidth;
  // Here the pair scales the stream's own shape: the width by arDen / arNum, the height by arNum /
  // arDen. For a 720x576 stream and 2/1, height 576 gives width 360, and width 360 gives height
  // 576 again. Both divisions truncate.
  if (ar == 3 && arNum > 0 && arDen > 0 && across > 0) {
    const int64_t first = width ? arDen : arNum, last = width ? arNum : arDen;
    return Div(Div(first * along * other, across), last);
  }
  if (ar < 0 || ar > 3) return fallback;
  // Mode 3 gets here only when its pair or the stream size is unusable, and is then treated as
  // mode 1, the stream's width / height.
  const Ratio r = KeptRatio(in, ar == 3 ? 1 : ar, arNum, arDen);
  const int64_t num = width ? r.num : r.den, den = width ? r.den : r.num;
  return num > 0 && den > 0 ? Div(int64_t(other) * num, den) : fallback;
}

}  // namespace

void CalcOutputSizeFrom(const OutputSizeInput& in, int* width, int* height) {
  *width = 0;
  *height = 0;
  if (!in.hasVideo) return;
  int sw = in.streamWidth, sh = in.streamHeight;
  int w, h;
  if (GetPrefInt("videofilter.scale.enabled")) {
    // The task's own size needs its flag and both sides; with one side 0 the preferences supply
    // both.
    if (in.taskSizeSet && in.taskWidth && in.taskHeight) {
      w = in.taskWidth;
      h = in.taskHeight;
    } else {
      w = GetPrefInt("videofilter.scale.width");
      h = GetPrefInt("videofilter.scale.height");
    }
  } else {
    w = sw;
    h = sh;
  }
  bool shrink = GetPrefInt("videofilter.scale.shrinkOnly") != 0;
  // Cropping or expanding turns off both the aspect adjustment and the shrink rule, so the base
  // size stands.
  bool cropOrExpand = GetPrefInt("videofilter.crop.mode") || GetPrefInt("videofilter.expand.enabled");
  int adjust = cropOrExpand ? 0 : GetPrefInt("videofilter.scale.adjust");
  int ar = GetPrefInt("overall.video.ar");
  int arNum = GetPrefInt("overall.video.arNum"), arDen = GetPrefInt("overall.video.arDen");
  // With shrink on, the base size acts as a box: a derived side that would pass it stays and the
  // other side is reduced. For a 16/9 display ratio and a 640x480 base, adjust 1 derives width
  // 853; without shrink the result is 853x480, with it 640x360.
  if (adjust == 1) {
    const int wp = AdjustedSide(in, ar, arNum, arDen, h, w, true);
    if (shrink && w < wp) h = Div(int64_t(w) * h, wp);
    else w = wp;
  } else if (adjust == 2) {
    const int hp = AdjustedSide(in, ar, arNum, arDen, w, h, false);
    if (shrink && h < hp) w = Div(int64_t(w) * h, hp);
    else h = hp;
  } else if (adjust == 0 && shrink && !cropOrExpand) {
    // One stream side smaller than the base is enough to take the whole stream size, so neither
    // side is enlarged.
    if (sw < w || sh < h) {
      w = sw;
      h = sh;
    }
  }
  // Both sides are rounded down to a multiple of 8, so 853 becomes 848. If either side is 0, the
  // stream size is used without rounding.
  if (w && h) {
    *width = w & ~7;
    *height = h & ~7;
  } else {
    *width = sw;
    *height = sh;
  }
}

void CalcOutputSize(const TaskItem* task, int* width, int* height) {
  OutputSizeInput in;
  const VideoStreamInfo* v = task ? task->videoStreams : nullptr;
  if (v) {
    in.hasVideo = true;
    in.streamWidth = v->width;
    in.streamHeight = v->height;
    in.aspectNum = v->darNum;
    in.aspectDen = v->darDen;
    in.taskSizeSet = task->HasFlag(kTaskOwnSize);
    in.taskWidth = task->targetWidth;
    in.taskHeight = task->targetHeight;
  }
  CalcOutputSizeFrom(in, width, height);
}

const char* GetColorFormatName(int colorKind) {
  static const char* const kNames[] = {"i420", "yv12", "yuy2", "bgr"};
  return colorKind >= 0 && colorKind < 4 ? kNames[colorKind] : "";
}

// The default is written first, so each early return leaves a usable pair. A source with a zero
// part is passed over, including a frame filter that is on but has no rate.
void GetOutputFrameRate(const TaskItem* task, int* num, int* den) {
  *num = 25;
  *den = 1;
  if (!task) return;
  CTranscodeContext* ctx = task->contexts[0];
  if (ctx && ctx->videoInfo.fpsNum && ctx->videoInfo.fpsDen) {
    *num = ctx->videoInfo.fpsNum;
    *den = ctx->videoInfo.fpsDen;
    return;
  }
  if (GetPrefInt("videofilter.frame.enabled")) {
    int n = GetPrefInt("videofilter.frame.fps"), d = GetPrefInt("videofilter.frame.fpsScale");
    if (n && d) {
      *num = n;
      *den = d;
      return;
    }
  }
  if (task->targetFpsNum > 0 && task->targetFpsDen > 0) {
    *num = task->targetFpsNum;
    *den = task->targetFpsDen;
    return;
  }
  const auto* v = task->videoStreams;
  if (v && v->fpsNum && v->fpsDen) {
    *num = v->fpsNum;
    *den = v->fpsDen;
  }
}

// The pointer is valid until the next call on the same thread, which rewrites the buffer.
const char* FormatFrameRate(const TaskItem* task) {
  if (!task) return nullptr;
  thread_local std::string text;
  int num = 0, den = 0;
  GetOutputFrameRate(task, &num, &den);
  text = FormatFrameRateText(num, den);
  return text.c_str();
}

double GetFrameRateFloat(const TaskItem* task) {
  if (!task) return 0;
  int num = 0, den = 0;
  GetOutputFrameRate(task, &num, &den);
  return GetFPS(num, den);
}

// 24000/1001 against 24 differs by 0.024 and counts as unchanged; 25 against 24 counts as changed.
bool IsFrameRateChanged(const TaskItem* task) {
  if (!task) return false;
  const VideoStreamInfo* v = task->videoStreams;
  const double stream = v && v->fpsNum && v->fpsDen ? GetFPS(v->fpsNum, v->fpsDen) : 0.0;
  return std::fabs(GetFrameRateFloat(task) - stream) >= 0.1;
}

AspectRatio ContextAspect(const CTranscodeContext& ctx) {
  AspectRatio a(ctx.videoInfo.width, ctx.videoInfo.height);
  a.SetPixelAspect(ctx.videoInfo.aspectNum, ctx.videoInfo.aspectDen);
  return a;
}
