#include "apefilters.h"

#include "mac.h"

#include <algorithm>
#include <cstring>

namespace {

// The negated sign the adaptation steps use: -1 for positive, +1 for
// negative, 0 for zero.
int64_t NegSign(int64_t v) { return v > 0 ? -1 : (v < 0 ? 1 : 0); }

int64_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The decoder adds 31/32 of the previous target back to every value.
int64_t Decay(int64_t previous) { return (previous * 31) >> 5; }

constexpr int kPredictionShift = 10;

// Values the NN stages keep beyond their order before the window slides.
constexpr size_t kWindow = 512;

// Adaptation steps by how a target compares with the running average.
constexpr int kStepSmall = 8, kStepMedium = 16, kStepLarge = 32;

// The two loops over a stage's whole order. They run on spans the caller
// has bounded and are left out of the sanitizers' instrumentation, which
// would keep them from being vectorised.
__attribute__((no_sanitize("address", "undefined"))) int32_t DotProduct(const int16_t* coef, const int16_t* values,
                                                                         int n) {
  // Wraps at 32 bits, as the decoder's does.
  uint32_t dot = 0;
  for (int j = 0; j < n; ++j) dot += static_cast<uint32_t>(int32_t{coef[j]} * int32_t{values[j]});
  return static_cast<int32_t>(dot);
}

__attribute__((no_sanitize("address", "undefined"))) void Adapt(int16_t* coef, const int16_t* steps, int n,
                                                                 bool subtract) {
  if (subtract) {
    for (int j = 0; j < n; ++j) coef[j] = static_cast<int16_t>(coef[j] - steps[j]);
  } else {
    for (int j = 0; j < n; ++j) coef[j] = static_cast<int16_t>(coef[j] + steps[j]);
  }
}

}  // namespace

int64_t CApePredictor::PredictOwn(Channel& c) {
  int64_t d = c.last - c.a[0];
  c.a[3] = c.a[2];
  c.a[2] = c.a[1];
  c.a[1] = d;
  c.a[0] = c.last;
  c.sa[3] = c.sa[2];
  c.sa[2] = c.sa[1];
  c.sa[1] = NegSign(d);
  c.sa[0] = NegSign(c.last);
  int64_t sum = 0;
  for (int j = 0; j < 4; ++j) sum += c.a[j] * c.ca[j];
  return sum;
}

int64_t CApePredictor::PredictCross(Channel& c, int64_t partnerOut) {
  int64_t v = partnerOut - Decay(c.cross);
  int64_t e = v - c.b[0];
  for (int j = 4; j >= 2; --j) {
    c.b[j] = c.b[j - 1];
    c.sb[j] = c.sb[j - 1];
  }
  c.b[1] = e;
  c.b[0] = v;
  c.sb[1] = NegSign(e);
  c.sb[0] = NegSign(v);
  c.cross = partnerOut;
  int64_t sum = 0;
  for (int j = 0; j < 5; ++j) sum += c.b[j] * c.cb[j];
  return sum;
}

int32_t CApePredictor::EncodeStereo(Channel& c, int64_t partnerOut, int32_t target) {
  int64_t own = PredictOwn(c);
  int64_t cross = PredictCross(c, partnerOut);
  int64_t prediction, residual;
  if (wide_) {
    prediction = (own + (cross >> 1)) >> kPredictionShift;
    residual = Wrap32(target - Decay(c.out) - prediction);
    c.last = residual + prediction;  // what the decoder rebuilds from the 32-bit residual
  } else {
    prediction = Wrap32(Wrap32(own) + (Wrap32(cross) >> 1)) >> kPredictionShift;
    int64_t level = Wrap32(target - Decay(c.out));
    residual = Wrap32(level - prediction);
    c.last = level;
  }
  int64_t s = NegSign(residual);
  for (int j = 0; j < 4; ++j) c.ca[j] += c.sa[j] * s;
  for (int j = 0; j < 5; ++j) c.cb[j] += c.sb[j] * s;
  c.out = target;
  return static_cast<int32_t>(residual);
}

int32_t CApePredictor::EncodeY(int32_t target) { return EncodeStereo(y_, x_.out, target); }

int32_t CApePredictor::EncodeX(int32_t target) { return EncodeStereo(x_, y_.out, target); }

int32_t CApePredictor::EncodeMono(int32_t target) {
  Channel& c = y_;
  int64_t prediction = Wrap32(PredictOwn(c)) >> kPredictionShift;
  int64_t level = Wrap32(target - Decay(c.out));
  int64_t residual = Wrap32(level - prediction);
  int64_t s = NegSign(residual);
  for (int j = 0; j < 4; ++j) c.ca[j] += c.sa[j] * s;
  c.last = level;
  c.out = target;
  return static_cast<int32_t>(residual);
}

CApeNNFilter::CApeNNFilter(int order, int fractionBits)
    : order_(order),
      fractionBits_(fractionBits),
      coef_(static_cast<size_t>(order), 0),
      history_(static_cast<size_t>(order) + kWindow, 0),
      adapt_(static_cast<size_t>(order) + kWindow, 0),
      pos_(static_cast<size_t>(order)) {}

int32_t CApeNNFilter::Encode(int32_t target) {
  if (pos_ == history_.size()) {
    size_t keep = static_cast<size_t>(order_);
    std::memmove(history_.data(), history_.data() + pos_ - keep, keep * sizeof(int16_t));
    std::memmove(adapt_.data(), adapt_.data() + pos_ - keep, keep * sizeof(int16_t));
    pos_ = keep;
  }
  const int16_t* h = history_.data() + pos_ - order_;
  const int16_t* m = adapt_.data() + pos_ - order_;
  int64_t dot = DotProduct(coef_.data(), h, order_);
  int64_t prediction = (dot + (int64_t{1} << (fractionBits_ - 1))) >> fractionBits_;
  int32_t residual = static_cast<int32_t>(Wrap32(int64_t{target} - prediction));
  // The coefficients move against the residual's sign.
  if (residual != 0) Adapt(coef_.data(), m, order_, residual > 0);

  int64_t magnitude = target < 0 ? -int64_t{target} : int64_t{target};
  int64_t avg = average_;
  int step = 0;
  if (target != 0) {
    if (magnitude <= avg + avg / 3) step = kStepSmall;
    else if (magnitude <= 3 * avg) step = kStepMedium;
    else step = kStepLarge;
    if (target > 0) step = -step;
  }
  history_[pos_] = static_cast<int16_t>(std::clamp<int64_t>(target, INT16_MIN, INT16_MAX));
  adapt_[pos_] = static_cast<int16_t>(step);
  // A step counts in full for one sample, half for the next, a quarter
  // for the six after, an eighth from then on.
  adapt_[pos_ - 1] /= 2;
  adapt_[pos_ - 2] /= 2;
  adapt_[pos_ - 8] /= 2;
  average_ = static_cast<uint32_t>(avg + (magnitude - avg) / 16);
  ++pos_;
  return residual;
}

std::vector<ApeNNStage> ApeNNStagesOfLevel(int level) {
  switch (level) {
    case kApeLevelNormal: return {{16, 11}};
    case kApeLevelHigh: return {{64, 11}};
    case kApeLevelExtraHigh: return {{32, 10}, {256, 13}};
    case kApeLevelInsane: return {{16, 11}, {256, 13}, {1280, 15}};
    default: return {};
  }
}
