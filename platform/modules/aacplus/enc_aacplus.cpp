// The AAC+ encoder plug-in of this platform: the plug-in interface of
// audiocoder.h, encoding with FFmpeg's AAC encoder and writing an ADTS
// stream. FFmpeg has no HE-AAC encoder, so every type (AACP, AACH and AACr)
// is written as AAC-LC at the configured bitrate.
//
// The settings come from the host's configuration file: a section named by
// the output type with samplerate, channelmode, bitrate (bit/s), v2enable,
// bitstream (5 = MPEG-4, 0 = MPEG-2 in the ADTS headers) and
// signallingmode; missing values take the stream's format and 128000 bit/s.
#include "platform/modules/aacplus/audiocoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Keeps the exported names unmangled and visible even when the library is built with hidden
// visibility.
#define FQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The header length without a CRC; the lowest bit of the second header byte says that none
// follows.
constexpr int kAdtsHeaderSize = 7;
constexpr int kDefaultBitrate = 128000;
// The position in this table is the sampling frequency index written into the ADTS header, so the
// order is fixed: 44100 is index 4 and 7350 is index 12.
constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

int SampleRateIndex(int rate) {
  for (int i = 0; i < static_cast<int>(sizeof kSampleRates / sizeof kSampleRates[0]); ++i)
    if (kSampleRates[i] == rate) return i;
  return -1;
}

// Null for any other output type, which makes CreateAudio3 refuse it.
const char* SectionOf(uint32_t type) {
  if (type == kFourCCAacPlus) return "audio_aacplus";
  if (type == kFourCCAac) return "audio_aac";
  if (type == kFourCCAacPlusHigh) return "audio_aacplushigh";
  return nullptr;
}

// key=value lines of one [section] of an ini text.
std::map<std::string, std::string> ReadSection(const char* file, const char* section) {
  // A file that cannot be opened yields an empty map, so every setting falls back. Nothing is
  // trimmed: "bitrate = 96000" is stored under a key ending in a space and is not found as
  // "bitrate". A repeated key keeps its last value.
  std::map<std::string, std::string> values;
  if (!file || !section) return values;
  std::ifstream in(file);
  const std::string head = std::string("[") + section + "]";
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inside = line == head;
      continue;
    }
    size_t eq = line.find('=');
    if (inside && eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Text that is not a number reads as 0, not as the fallback. For the bitrate Open turns that 0
// into 128000.
int IntOf(const std::map<std::string, std::string>& values, const char* key, int fallback) {
  auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return fallback;
  return std::atoi(it->second.c_str());
}

// Collects PCM in input_ until a codec frame is full, encodes it, and queues the ADTS stream in
// output_ for the host to fetch. Open must succeed before the first Encode; PrepareToFinish then
// lets an Encode call without input flush the rest.
class AacCoder : public AudioCoder {
 public:
  // Also cleans up after an Open that failed halfway: FFmpeg's free functions accept pointers that
  // are still null.
  ~AacCoder() override {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
  }

  bool Open(int channels, int rate, int bits, int bitrate, bool mpeg2) {
    // Rates without an ADTS index are refused first, since no header could describe them.
    rateIndex_ = SampleRateIndex(rate);
    if (rateIndex_ < 0 || channels < 1 || channels > 8 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
      return false;
    channels_ = channels;
    sampleBytes_ = bits / 8;
    mpeg2_ = mpeg2;
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return false;
    codec_ = avcodec_alloc_context3(aac);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!codec_ || !frame_ || !packet_) return false;
    codec_->sample_rate = rate;
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->bit_rate = bitrate > 0 ? bitrate : kDefaultBitrate;
    codec_->profile = FF_PROFILE_AAC_LOW;
    av_channel_layout_default(&codec_->ch_layout, channels);
    // The codec settles frame_size while opening, so the frame buffer can only be sized after this
    // call.
    if (avcodec_open2(codec_, aac, nullptr) < 0) return false;
    frameSamples_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
    frame_->nb_samples = frameSamples_;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout) < 0) return false;
    if (av_frame_get_buffer(frame_, 0) < 0) return false;
    input_.reserve(static_cast<size_t>(frameSamples_ * channels_ * sampleBytes_));
    return true;
  }

  void PrepareToFinish() { finishing_ = true; }

  // Returns the number of ADTS bytes written to out, 0 when none are ready, or -1 on failure.
  // inUsed tells the host how much input was taken, which may be less than it offered.
  int Encode(int, void* in, int inAvail, int* inUsed, void* out, int outAvail) override {
    if (inUsed) *inUsed = 0;
    if (inAvail < 0 || outAvail < 0 || (inAvail > 0 && !in) || (outAvail > 0 && !out)) return -1;
    // For 16-bit stereo and 1024 samples this is 4096 bytes. With 1000 bytes already waiting and
    // 5000 offered, the call takes 3096 and the host offers the other 1904 again.
    const size_t frameBytes = static_cast<size_t>(frameSamples_ * channels_ * sampleBytes_);
    if (inAvail > 0) {
      // One frame at most per call: the host comes back for the rest.
      size_t take = std::min(frameBytes - input_.size(), static_cast<size_t>(inAvail));
      const uint8_t* p = static_cast<const uint8_t*>(in);
      input_.insert(input_.end(), p, p + take);
      if (inUsed) *inUsed = static_cast<int>(take);
      if (input_.size() == frameBytes && !EncodeInput()) return -1;
    } else if (finishing_ && !drained_) {
      if (!input_.empty() && !EncodeInput()) return -1;
      if (!Drain()) return -1;
      drained_ = true;
    }
    // What does not fit into out stays queued, so the host can fetch it with further calls,
    // including empty ones.
    size_t n = std::min(output_.size(), static_cast<size_t>(outAvail));
    std::copy(output_.begin(), output_.begin() + static_cast<long>(n), static_cast<uint8_t*>(out));
    output_.erase(output_.begin(), output_.begin() + static_cast<long>(n));
    return static_cast<int>(n);
  }

 private:
  // Converts one little-endian sample to the range -1 to just under 1. 8-bit PCM is unsigned
  // around 128, so 0 gives -1.0 and 128 gives 0.
  float SampleAt(const uint8_t* p) const {
    switch (sampleBytes_) {
      case 1: return (static_cast<int>(p[0]) - 128) / 128.0f;
      case 2: return static_cast<int16_t>(p[0] | p[1] << 8) / 32768.0f;
      // The three bytes go into the top of a 32-bit word so that the sign lands in bit 31, hence
      // the 32-bit divisor: 00 00 40 becomes 0x40000000, which is 0.5.
      case 3: return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24)) / 2147483648.0f;
      default:
        return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24)) / 2147483648.0f;
    }
  }

  // Splits the interleaved input into one float plane per channel, as the planar sample format
  // requires, and sends it to the codec. The sample count falls short of a full frame only for the
  // last one.
  bool EncodeInput() {
    const int samples = static_cast<int>(input_.size() / static_cast<size_t>(channels_ * sampleBytes_));
    // The codec may still hold a reference to the samples sent last time; writing into a shared
    // buffer would change them.
    if (av_frame_make_writable(frame_) < 0) return false;
    frame_->nb_samples = samples;
    for (int c = 0; c < channels_; ++c) {
      float* dst = reinterpret_cast<float*>(frame_->extended_data[c]);
      const uint8_t* src = input_.data() + c * sampleBytes_;
      for (int i = 0; i < samples; ++i, src += channels_ * sampleBytes_) dst[i] = SampleAt(src);
    }
    // Timestamps count samples per channel, so they advance by the frame's length.
    frame_->pts = pts_;
    pts_ += samples;
    input_.clear();
    return avcodec_send_frame(codec_, frame_) >= 0 && Collect();
  }

  // A null frame tells the codec that the input has ended, and it then releases the packets it
  // held back.
  bool Drain() { return avcodec_send_frame(codec_, nullptr) >= 0 && Collect(); }

  // Takes every packet that is ready. EAGAIN (more input needed) and EOF (fully flushed) are the
  // normal ends. Emptying the codec after each send also keeps the next send from being turned
  // away.
  bool Collect() {
    for (;;) {
      int r = avcodec_receive_packet(codec_, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      AppendAdts(packet_->data, packet_->size);
      av_packet_unref(packet_);
    }
  }

  // Puts a header before each packet. The 13-bit length counts the header too and is spread over
  // three bytes: a 400-byte packet gives 407, stored as 0 in h[3], 0x32 in h[4] and 7 in the top
  // bits of h[5].
  void AppendAdts(const uint8_t* data, int size) {
    const int length = size + kAdtsHeaderSize;
    // ADTS has only three bits for the channels, and configuration 7 stands for eight.
    const int channelConfig = channels_ == 8 ? 7 : channels_;
    uint8_t h[kAdtsHeaderSize];
    h[0] = 0xFF;
    h[1] = static_cast<uint8_t>(0xF1 | (mpeg2_ ? 0x08 : 0));  // sync, ID, layer 0, no CRC
    h[2] = static_cast<uint8_t>((1 << 6) | (rateIndex_ << 2) | (channelConfig >> 2));  // AAC-LC
    h[3] = static_cast<uint8_t>(((channelConfig & 3) << 6) | (length >> 11));
    h[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
    // The low bits here and the high bits of the last byte form a buffer fullness of all ones,
    // which marks a variable rate.
    h[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    output_.insert(output_.end(), h, h + kAdtsHeaderSize);
    output_.insert(output_.end(), data, data + size);
  }

  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int channels_ = 0;
  int sampleBytes_ = 0;
  int rateIndex_ = 0;
  int frameSamples_ = 1024;
  bool mpeg2_ = false;
  bool finishing_ = false;
  bool drained_ = false;
  int64_t pts_ = 0;
  std::vector<uint8_t> input_;
  // A deque, because bytes are removed at the front while new packets are added at the end.
  std::deque<uint8_t> output_;
};

}  // namespace

// Returns a coder the caller owns, or null when the source is not PCM, the output type is unknown,
// the settings disagree with the stream or the codec cannot be opened. outputType is only read.
FQ_EXPORT AudioCoder* CreateAudio3(int channels, int sampleRate, int bitsPerSample, unsigned int sourceType,
                                   unsigned int* outputType, char* configFile) {
  if (sourceType != kFourCCPcm || !outputType) return nullptr;
  const char* section = SectionOf(*outputType);
  if (!section) return nullptr;
  av_log_set_level(AV_LOG_ERROR);
  std::map<std::string, std::string> settings = ReadSection(configFile, section);
  const int rate = IntOf(settings, "samplerate", sampleRate);
  const int ch = IntOf(settings, "channelmode", channels);
  // The stream is what the host feeds: settings that disagree with it are
  // refused rather than encoded wrongly.
  if (rate != sampleRate || ch != channels) return nullptr;
  auto* coder = new AacCoder;
  if (!coder->Open(channels, sampleRate, bitsPerSample, IntOf(settings, "bitrate", kDefaultBitrate),
                   IntOf(settings, "bitstream", 5) == 0)) {
    delete coder;
    return nullptr;
  }
  return coder;
}

// Lists the output types by index; 0 marks the end of the list. The description buffer needs room
// for the longest text, 38 bytes with its terminator.
FQ_EXPORT unsigned int GetAudioTypes3(int index, char* description) {
  static const struct {
    uint32_t type;
    const char* text;
  } kTypes[] = {{kFourCCAacPlus, "AAC+ (written as AAC-LC)"},
                {kFourCCAac, "AAC-LC"},
                {kFourCCAacPlusHigh, "AAC+ high bitrate (written as AAC-LC)"}};
  if (index < 0 || index >= 3) return 0;
  if (description) std::strcpy(description, kTypes[index].text);
  return kTypes[index].type;
}

// Null or a coder of another class is ignored by the cast.
FQ_EXPORT void PrepareToFinish(const char*, AudioCoder* coder) {
  if (auto* c = dynamic_cast<AacCoder*>(coder)) c->PrepareToFinish();
}

// Nothing is left to do: the tail has already come out through Encode.
FQ_EXPORT void FinishAudio3(const char*, AudioCoder*) {}
