#include "apecoder.h"

#include <climits>

namespace {

// Cumulative frequencies (of 2^16) of quotients 0..20; quotients 21..62 have
// frequency 1 right above them, and 63 and more are escaped.
constexpr uint32_t kQuotientCum[] = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435,
                                     64971, 65232, 65351, 65416, 65447, 65466, 65476, 65482,
                                     65485, 65488, 65490, 65491, 65492, 65493};
constexpr uint32_t kTableQuotients = 20;   // the last quotient with its own table entry
constexpr uint32_t kDirectQuotients = 62;  // the last quotient coded as 65472 + q
constexpr uint32_t kDirectBase = 65472;
constexpr uint32_t kEscape = 65535;
constexpr int kQuotientBits = 16;
constexpr uint32_t kWideRemainder = 1u << 16;  // pivots from here are coded in two parts

// The residual as the decoder reads it back: positive r as 2r - 1, the rest
// as -2r. INT32_MIN comes back from 2^32 - 1 (2^31 wraps to it).
uint32_t Fold(int32_t r) {
  if (r == INT32_MIN) return UINT32_MAX;
  if (r > 0) return 2u * static_cast<uint32_t>(r) - 1u;
  return 2u * static_cast<uint32_t>(-static_cast<int64_t>(r));
}

}  // namespace

void CApeRangeEncoder::ShiftOut() {
  if (low_ < kCarryLimit) {
    Put(cache_);
    for (; pending_ > 0; --pending_) Put(0xFF);
    cache_ = static_cast<uint8_t>(low_ >> 23);
  } else if (low_ >= kTop) {
    Put(static_cast<uint8_t>(cache_ + 1));
    for (; pending_ > 0; --pending_) Put(0x00);
    cache_ = static_cast<uint8_t>((low_ >> 23) & 0xFF);
  } else {
    ++pending_;
  }
  low_ = (low_ << 8) & (kTop - 1);
  range_ <<= 8;
}

void CApeRangeEncoder::Normalize() {
  while (range_ <= kBottom) ShiftOut();
}

void CApeRangeEncoder::Encode(uint32_t cum, uint32_t freq, uint32_t total) {
  Normalize();
  uint32_t width = range_ / total;
  low_ += width * cum;
  range_ = width * freq;
}

void CApeRangeEncoder::EncodeBits(uint32_t cum, uint32_t freq, int bits) {
  Normalize();
  uint32_t width = range_ >> bits;
  low_ += width * cum;
  range_ = width * freq;
}

void CApeRangeEncoder::Flush() {
  for (int i = 0; i < 4; ++i) ShiftOut();
  Put(cache_);
  for (; pending_ > 0; --pending_) Put(0xFF);
}

void EncodeApeResidual(CApeRangeEncoder& coder, ApeResidualState& state, int32_t residual) {
  uint32_t u = Fold(residual);
  uint32_t pivot = state.ksum >> 5;
  if (pivot == 0) pivot = 1;
  uint32_t q = u / pivot;
  uint32_t m = u % pivot;

  if (q <= kTableQuotients) {
    coder.EncodeBits(kQuotientCum[q], kQuotientCum[q + 1] - kQuotientCum[q], kQuotientBits);
  } else if (q <= kDirectQuotients) {
    coder.EncodeBits(kDirectBase + q, 1, kQuotientBits);
  } else {
    coder.EncodeBits(kEscape, 1, kQuotientBits);
    coder.EncodeBits(q >> 16, 1, kQuotientBits);
    coder.EncodeBits(q & 0xFFFF, 1, kQuotientBits);
  }

  if (pivot < kWideRemainder) {
    coder.Encode(m, 1, pivot);
  } else {
    int shift = 0;
    while ((pivot >> shift) >= kWideRemainder) ++shift;
    coder.Encode(m >> shift, 1, (pivot >> shift) + 1);
    coder.EncodeBits(m & ((1u << shift) - 1), 1, shift);
  }

  state.ksum += (u + 1u) / 2u - (state.ksum + 16u) / 32u;
}
