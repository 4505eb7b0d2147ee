/*
 * Decodes a Monkey's Audio file to interleaved PCM by pulling. Open must succeed first; it picks
 * the APE stream and sets up the decoder. GetData asks NextFrame for a new frame whenever the held
 * one is used up, and NextFrame feeds packets to the decoder until one comes out. Seek only moves
 * the demuxer and leaves a pending target, which NextFrame turns into a count of samples for
 * GetData to drop. Decoding errors wait in error_ until the running GetData call returns.
 */
#include "apedecompressor.h"

#include "mac.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// Decoder errors in a row without a frame in between after which the rest
// of the file counts as unreadable.
constexpr int kMaxErrorsInARow = 64;

// A file that cannot be reached (missing, forbidden, a directory) is told apart from one that
// opens but is not readable as APE.
int ErrorOfOpen(int averror) {
  if (averror == AVERROR(ENOENT) || averror == AVERROR(EACCES) || averror == AVERROR(EISDIR)) return kApeErrorIoRead;
  if (averror == AVERROR(ENOMEM)) return kApeErrorMemory;
  return kApeErrorInvalidInputFile;
}

}  // namespace

// FFmpeg's free functions accept null pointers, so this also cleans up after an Open that stopped
// halfway; Open itself frees none of these members.
CApeDecompressor::~CApeDecompressor() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
}

int CApeDecompressor::Open(const char* path) {
  // One object serves one file: format_ stays set once the demuxer has opened, even if a later
  // step of Open fails.
  if (!path || !*path || format_) return kApeErrorBadParameter;
  const AVInputFormat* ape = av_find_input_format("ape");
  if (!ape) return kApeErrorInvalidInputFile;
  // A name is a local file: "file:" and the whitelist keep it from being
  // read as a URL of another protocol.
  std::string url = std::string("file:") + path;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int rc = avformat_open_input(&format_, url.c_str(), ape, &options);
  // FFmpeg leaves the options it did not use in the dictionary, so it is freed before rc is looked
  // at, on success and failure alike.
  av_dict_free(&options);
  if (rc < 0) return ErrorOfOpen(rc);

  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (format_->streams[i]->codecpar->codec_id == AV_CODEC_ID_APE) {
      stream_ = static_cast<int>(i);
      break;
    }
  if (stream_ < 0) return kApeErrorInvalidInputFile;
  AVStream* st = format_->streams[stream_];
  const AVCodecParameters* par = st->codecpar;
  rate_ = par->sample_rate;
  channels_ = par->ch_layout.nb_channels;
  bits_ = par->bits_per_coded_sample;
  // Later code relies on these limits: rate_ is a divisor and a time base, and Emit derives its
  // shift and byte count from bits_.
  if (rate_ <= 0 || channels_ < 1 || channels_ > 2 || (bits_ != 8 && bits_ != 16 && bits_ != 24))
    return kApeErrorInvalidInputFile;
  blockAlign_ = channels_ * bits_ / 8;
  // Without a known duration totalBlocks_ stays 0, and GetInfo then answers 0 for length and
  // bitrate.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
    totalBlocks_ = av_rescale_q(st->duration, st->time_base, AVRational{1, rate_});
  fileBytes_ = format_->pb ? avio_size(format_->pb) : 0;

  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_APE);
  if (!decoder) return kApeErrorInvalidInputFile;
  codec_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!codec_ || !packet_ || !frame_) return kApeErrorMemory;
  if (avcodec_parameters_to_context(codec_, par) < 0) return kApeErrorInvalidInputFile;
  codec_->err_recognition |= AV_EF_CRCCHECK;
  codec_->pkt_timebase = st->time_base;
  if (avcodec_open2(codec_, decoder, nullptr) < 0) return kApeErrorInvalidInputFile;
  return kApeSuccess;
}

void CApeDecompressor::DropFrame() {
  if (haveFrame_) av_frame_unref(frame_);
  haveFrame_ = false;
  frameUsed_ = 0;
}

// The decoder is asked before any packet is read, because one packet can yield several frames.
// kEnd stands for the real end as well as for giving up.
int CApeDecompressor::NextFrame() {
  DropFrame();
  int errorsInARow = 0;
  for (;;) {
    int rc = avcodec_receive_frame(codec_, frame_);
    if (rc == 0) {
      haveFrame_ = true;
      return kApeSuccess;
    }
    if (rc == AVERROR_EOF) return kEnd;
    if (rc != AVERROR(EAGAIN)) {
      // The error is only noted; the loop goes on, so the next good frame is still returned and
      // GetData reports the error along with its samples.
      error_ = kApeErrorDecode;
      if (++errorsInARow > kMaxErrorsInARow) return kEnd;
      continue;
    }
    if (draining_) return kEnd;
    rc = av_read_frame(format_, packet_);
    if (rc < 0) {
      // Any read failure ends the input, not just the end of the file. The null packet makes the
      // decoder hand out the frames it still holds.
      draining_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (packet_->stream_index != stream_) {
      av_packet_unref(packet_);
      continue;
    }
    // The demuxer lands at or before the target. With a target of 100000 and a packet starting at
    // block 73728, skip_ becomes 26272. A packet without a timestamp is taken to start at the
    // target.
    if (seekPending_) {
      seekPending_ = false;
      int64_t landed = packet_->pts == AV_NOPTS_VALUE
                           ? seekTarget_
                           : av_rescale_q(packet_->pts, format_->streams[stream_]->time_base, AVRational{1, rate_});
      skip_ = seekTarget_ > landed ? seekTarget_ - landed : 0;
    }
    rc = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (rc < 0 && rc != AVERROR(EAGAIN)) {
      error_ = kApeErrorDecode;
      if (++errorsInARow > kMaxErrorsInARow) return kEnd;
    }
  }
}

void CApeDecompressor::Emit(uint8_t* out, int from, int count) const {
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame_->format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  for (int i = from; i < from + count; ++i) {
    for (int c = 0; c < channels_; ++c) {
      const uint8_t* plane = frame_->extended_data[planar ? c : 0];
      // Planar frames have one plane per channel; packed ones hold all in plane 0, where block 3
      // of the right stereo channel is at index 7.
      int index = planar ? i : i * channels_ + c;
      switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: *out++ = plane[index]; break;
        case AV_SAMPLE_FMT_S16: {
          int16_t v = reinterpret_cast<const int16_t*>(plane)[index];
          *out++ = static_cast<uint8_t>(v);
          *out++ = static_cast<uint8_t>(v >> 8);
          break;
        }
        // For 24 bits the shift is 8: 0x12345600 becomes 0x123456 and is written as 56 34 12.
        default: {
          // 24-bit samples come in the top bits of 32-bit ones.
          int32_t v = reinterpret_cast<const int32_t*>(plane)[index] >> (32 - bits_);
          for (int b = 0; b < bits_ / 8; ++b) *out++ = static_cast<uint8_t>(v >> (8 * b));
          break;
        }
      }
    }
  }
}

// Fewer blocks than asked for means the end was reached. The code and the count are independent: a
// call can answer an error and still have delivered blocks.
int CApeDecompressor::GetData(void* buffer, int blocks, int* blocksRetrieved) {
  if (blocksRetrieved) *blocksRetrieved = 0;
  if (!codec_ || !buffer || !blocksRetrieved || blocks < 0) return kApeErrorBadParameter;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int done = 0;
  while (done < blocks && !ended_) {
    if (!haveFrame_ || frameUsed_ >= frame_->nb_samples) {
      if (NextFrame() == kEnd) {
        ended_ = true;
        break;
      }
      // The drop can span frames: with skip_ 5000 and frames of 4608 samples, the first is used up
      // whole and the second starts at sample 392.
      if (skip_ > 0) {
        int drop = static_cast<int>(std::min<int64_t>(skip_, frame_->nb_samples));
        frameUsed_ = drop;
        skip_ -= drop;
      }
      continue;
    }
    int n = std::min(blocks - done, frame_->nb_samples - frameUsed_);
    Emit(out, frameUsed_, n);
    out += static_cast<size_t>(n) * static_cast<size_t>(blockAlign_);
    frameUsed_ += n;
    done += n;
  }
  position_ += done;
  *blocksRetrieved = done;
  int rc = error_;
  error_ = kApeSuccess;
  return rc;
}

int CApeDecompressor::Seek(int64_t block) {
  if (!codec_ || block < 0) return kApeErrorBadParameter;
  DropFrame();
  skip_ = 0;
  seekPending_ = false;
  // The demuxer is not moved here; ended_ alone makes GetData deliver nothing until a Seek inside
  // the file clears it.
  if (block >= totalBlocks_) {
    position_ = totalBlocks_;
    ended_ = true;
    return block == totalBlocks_ ? kApeSuccess : kApeErrorSeekPastEnd;
  }
  AVStream* st = format_->streams[stream_];
  int64_t ts = av_rescale_q(block, AVRational{1, rate_}, st->time_base);
  // Landing early is required, since samples can be dropped to go forward but not recovered to go
  // back.
  if (av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return kApeErrorIoRead;
  // The flush discards frames from the old position and lets a drained decoder take packets again.
  avcodec_flush_buffers(codec_);
  draining_ = false;
  ended_ = false;
  seekPending_ = true;
  seekTarget_ = block;
  position_ = block;
  return kApeSuccess;
}

int64_t CApeDecompressor::GetInfo(int field) const {
  switch (field) {
    case kApeInfoSampleRate: return rate_;
    case kApeInfoBitsPerSample: return bits_;
    case kApeInfoChannels: return channels_;
    case kApeInfoBlockAlign: return blockAlign_;
    case kApeInfoCurrentMs: return rate_ > 0 ? position_ * 1000 / rate_ : 0;
    case kApeInfoTotalBlocks: return totalBlocks_;
    case kApeInfoLengthMs: return rate_ > 0 ? totalBlocks_ * 1000 / rate_ : 0;
    case kApeInfoAverageBitrate: {
      int64_t ms = rate_ > 0 ? totalBlocks_ * 1000 / rate_ : 0;
      // Bits per millisecond equal kbit/s: 3000000 bytes over 60000 ms give 400.
      return ms > 0 ? fileBytes_ * 8 / ms : 0;
    }
    default: return 0;
  }
}
