/*
 * Turns one frame of interleaved PCM into its stored bytes. EncodeFrame takes the checksum of the
 * raw PCM, has ReadSamples split it into left_ and right_, and chooses between a silence marker,
 * one coded channel for two equal ones, and full coding. CodeMono and CodeStereo send each value
 * through the predictor, then the NN stages, then the residual coder. Words are built high byte
 * first and reversed in one last pass.
 */
#include "apeframe.h"

#include "apecoder.h"
#include "apefilters.h"
#include "mac.h"

#include <zlib.h>

#include <algorithm>

namespace {

// The checksum word's top bit: a frame-flags word follows it.
constexpr uint32_t kHasFrameFlags = 0x80000000u;
// Frame flags.
constexpr uint32_t kFrameMonoSilence = 1;
constexpr uint32_t kFrameStereoSilence = 3;
constexpr uint32_t kFramePseudoStereo = 4;

// 8-bit PCM is unsigned with silence at 128; taking this off maps 0..255 to -128..127, so silent
// input tests as zero.
constexpr int kUnsigned8Bias = 128;

void PutBigEndian32(std::vector<uint8_t>& s, uint32_t v) {
  s.push_back(static_cast<uint8_t>(v >> 24));
  s.push_back(static_cast<uint8_t>(v >> 16));
  s.push_back(static_cast<uint8_t>(v >> 8));
  s.push_back(static_cast<uint8_t>(v));
}

ApeArithmetic ArithmeticOfLevel(int level) {
  return level >= kApeLevelInsane ? ApeArithmetic::kWide : ApeArithmetic::kWrap32;
}

// The NN stages of the level for one channel, in the decoder's order.
std::vector<CApeNNFilter> MakeStages(int level) {
  std::vector<CApeNNFilter> stages;
  for (const ApeNNStage& s : ApeNNStagesOfLevel(level)) stages.emplace_back(s.order, s.fractionBits);
  return stages;
}

// The encoder runs the stages from the decoder's last to its first.
int32_t RunStages(std::vector<CApeNNFilter>& stages, int32_t value) {
  // Each stage codes the residual of the one before. At kApeLevelInsane the value passes orders
  // 1280, 256 and 16; with no stages it comes back unchanged.
  for (auto it = stages.rbegin(); it != stages.rend(); ++it) value = it->Encode(value);
  return value;
}

}  // namespace

CApeFrameEncoder::CApeFrameEncoder(int channels, int bits, int level)
    : channels_(channels), bytesPerSample_(bits / 8), level_(level) {}

void CApeFrameEncoder::ReadSamples(const uint8_t* pcm, int blocks) {
  left_.resize(static_cast<size_t>(blocks));
  // For mono this empties right_, so the silence test in EncodeFrame passes trivially for it.
  right_.resize(channels_ == 2 ? static_cast<size_t>(blocks) : 0);
  const uint8_t* p = pcm;
  for (int i = 0; i < blocks; ++i) {
    for (int c = 0; c < channels_; ++c) {
      int32_t v;
      switch (bytesPerSample_) {
        case 1: v = int32_t{p[0]} - kUnsigned8Bias; break;
        case 2: v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); break;
        // The three bytes go to the top of a 32-bit word and are shifted down to extend the sign:
        // FF FF FF becomes -1.
        default: v = static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8; break;
      }
      p += bytesPerSample_;
      (c == 0 ? left_ : right_)[static_cast<size_t>(i)] = v;
    }
  }
}

void CApeFrameEncoder::CodeMono(const std::vector<int32_t>& samples, int blocks, std::vector<uint8_t>& s) {
  CApeRangeEncoder coder(s);
  CApePredictor predictor(ArithmeticOfLevel(level_));
  std::vector<CApeNNFilter> stages = MakeStages(level_);
  ApeResidualState residuals;
  for (int i = 0; i < blocks; ++i) {
    int32_t r = RunStages(stages, predictor.EncodeMono(samples[static_cast<size_t>(i)]));
    EncodeApeResidual(coder, residuals, r);
  }
  coder.Flush();
}

// Each channel has its own stages and residual state, but both share one coder, so the order of Y
// and X within a block is part of the format.
void CApeFrameEncoder::CodeStereo(int blocks, std::vector<uint8_t>& s) {
  CApeRangeEncoder coder(s);
  CApePredictor predictor(ArithmeticOfLevel(level_));
  std::vector<CApeNNFilter> stagesY = MakeStages(level_), stagesX = MakeStages(level_);
  ApeResidualState residualsY, residualsX;
  for (int i = 0; i < blocks; ++i) {
    int32_t l = left_[static_cast<size_t>(i)], r = right_[static_cast<size_t>(i)];
    int32_t y = r - l;
    // The halving truncates toward zero, and undoing it needs the same rounding: l = 10, r = 7
    // give y = -3, x = 9; back again, l = 9 + 1 = 10 and r = 10 - 3 = 7.
    int32_t x = l + y / 2;
    // Y must come first: EncodeX predicts from this block's y, while EncodeY uses the previous
    // block's x.
    int32_t ry = RunStages(stagesY, predictor.EncodeY(y));
    int32_t rx = RunStages(stagesX, predictor.EncodeX(x));
    EncodeApeResidual(coder, residualsY, ry);
    EncodeApeResidual(coder, residualsX, rx);
  }
  coder.Flush();
}

void CApeFrameEncoder::EncodeFrame(const uint8_t* pcm, int blocks, std::vector<uint8_t>& out) {
  size_t bytes = static_cast<size_t>(blocks) * static_cast<size_t>(channels_ * bytesPerSample_);
  // The shift clears the top bit, which is needed to mark a following flags word.
  uint32_t crc = static_cast<uint32_t>(crc32(0, pcm, static_cast<uInt>(bytes))) >> 1;
  ReadSamples(pcm, blocks);

  auto zero = [](int32_t v) { return v == 0; };
  bool silent = std::all_of(left_.begin(), left_.end(), zero) && std::all_of(right_.begin(), right_.end(), zero);
  bool pseudoStereo = channels_ == 2 && left_ == right_;

  // The buffer may already hold data, so padding and swapping count from here.
  size_t start = out.size();
  // Silence is tested first because silent stereo also has equal channels. Such a frame takes 12
  // bytes whatever its block count.
  if (silent) {
    PutBigEndian32(out, crc | kHasFrameFlags);
    PutBigEndian32(out, channels_ == 2 ? kFrameStereoSilence : kFrameMonoSilence);
    PutBigEndian32(out, 0);
  } else if (pseudoStereo) {
    PutBigEndian32(out, crc | kHasFrameFlags);
    PutBigEndian32(out, kFramePseudoStereo);
    CodeMono(left_, blocks, out);
  } else {
    PutBigEndian32(out, crc);
    if (channels_ == 2) CodeStereo(blocks, out);
    else CodeMono(left_, blocks, out);
  }
  while ((out.size() - start) % 4 != 0) out.push_back(0);
  // Stored as little-endian 32-bit words.
  for (size_t i = start; i < out.size(); i += 4) {
    // The padding above makes the length a multiple of 4, so i + 3 stays inside the buffer.
    std::swap(out[i], out[i + 3]);
    std::swap(out[i + 1], out[i + 2]);
  }
}
