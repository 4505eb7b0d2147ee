// The prediction stages of Monkey's Audio (file version 3990), run as the
// encoder runs them: each takes the value the decoder must rebuild and
// returns the smaller value the decoder is given, then makes exactly the
// state update the decoder will make. All state starts from zero at every
// frame, so one object serves one channel of one frame.
//
// CApePredictor is the fixed-order adaptive predictor (for stereo it also
// predicts each channel from the other). CApeNNFilter is one sign-sign
// adaptive FIR stage; the levels above the fastest chain one to three of
// them in front of the predictor. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The predictor's arithmetic: below the highest level the sums are cut to
// 32 bits (as the decoder does), at the highest level they are kept wide.
enum class ApeArithmetic { kWrap32, kWide };

class CApePredictor {
 public:
  // Stereo, per block: EncodeY (the difference channel) first, then EncodeX
  // (the mid channel); each returns the residual of its channel.
  explicit CApePredictor(ApeArithmetic arithmetic) : wide_(arithmetic == ApeArithmetic::kWide) {}
  int32_t EncodeY(int32_t target);
  int32_t EncodeX(int32_t target);
  // Mono (also a pseudo-stereo frame's one channel): its own path, always
  // cut to 32 bits.
  int32_t EncodeMono(int32_t target);

 private:
  struct Channel {
    int64_t last = 0;   // the previous block's value after the first-order step
    int64_t out = 0;    // the previous block's target
    int64_t cross = 0;  // the partner's target as last seen
    int64_t a[4] = {0, 0, 0, 0};
    int64_t sa[4] = {0, 0, 0, 0};
    int64_t b[5] = {0, 0, 0, 0, 0};
    int64_t sb[5] = {0, 0, 0, 0, 0};
    int64_t ca[4] = {360, 317, -109, 98};
    int64_t cb[5] = {0, 0, 0, 0, 0};
  };
  // The channel's own history (first-order differences) and the partner's.
  static int64_t PredictOwn(Channel& c);
  static int64_t PredictCross(Channel& c, int64_t partnerOut);
  int32_t EncodeStereo(Channel& c, int64_t partnerOut, int32_t target);

  bool wide_;
  Channel y_, x_;
};

class CApeNNFilter {
 public:
  CApeNNFilter(int order, int fractionBits);
  int32_t Encode(int32_t target);

 private:
  int order_;
  int fractionBits_;
  std::vector<int16_t> coef_;
  // Sliding windows of the last values (clipped targets) and adaptation
  // steps; pos_ is where the next pair goes, the order_ entries before it
  // are the history.
  std::vector<int16_t> history_;
  std::vector<int16_t> adapt_;
  size_t pos_;
  uint32_t average_ = 0;
};

// The NN stages of a compression level in the decoder's order (the encoder
// runs them from the last to the first); empty at the fastest level.
struct ApeNNStage {
  int order;
  int fractionBits;
};
std::vector<ApeNNStage> ApeNNStagesOfLevel(int level);
