// The entropy coder of Monkey's Audio frames (file version 3990): a range
// coder with 32 code bits (top 2^31, bottom 2^23, 8-bit shifts) and the
// residual code on top of it, which splits each residual into a quotient
// coded with a fixed table and a remainder coded uniformly, both scaled by
// an adaptive per-channel sum.
//
// Both are the exact inverse of the decoder: every operation narrows the
// range to the symbol's own share (the leftover never goes to the last
// symbol), and Flush emits exactly the bytes the decoder reads. The first
// byte written is always 0 (the decoder skips it). Not thread-safe; one
// coder per frame, reset by constructing a new one.
#pragma once

#include <cstdint>
#include <vector>

class CApeRangeEncoder {
 public:
  explicit CApeRangeEncoder(std::vector<uint8_t>& out) : out_(out) {}

  // Codes the symbol [cum, cum + freq) of a total; total > 0.
  void Encode(uint32_t cum, uint32_t freq, uint32_t total);
  // The same with a total of 2^bits.
  void EncodeBits(uint32_t cum, uint32_t freq, int bits);
  // Writes the last bytes; the coder is spent afterwards.
  void Flush();

 private:
  void Normalize();
  void ShiftOut();
  void Put(uint8_t byte) { out_.push_back(byte); }

  std::vector<uint8_t>& out_;
  uint32_t low_ = 0;  // bit 31 is the carry into the held-back bytes
  uint32_t range_ = kTop;
  uint8_t cache_ = 0;
  uint32_t pending_ = 0;  // 0xFF bytes held back behind cache_

  static constexpr uint32_t kTop = 1u << 31;
  static constexpr uint32_t kBottom = 1u << 23;
  static constexpr uint32_t kCarryLimit = 0x7F800000u;  // below: no carry can reach cache_
};

// The adaptive sum of one channel, restarted at every frame.
struct ApeResidualState {
  uint32_t ksum = kInitialSum;
  static constexpr uint32_t kInitialSum = 16384;
};

// Codes one residual of a channel and updates the channel's sum.
void EncodeApeResidual(CApeRangeEncoder& coder, ApeResidualState& state, int32_t residual);
