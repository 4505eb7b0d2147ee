// The Dirac encoder library of this platform: the interface of diracapi.h
// on FFmpeg's VC-2 encoder, the intra-frame profile of Dirac. Each encoded
// unit is a complete Dirac sequence piece (sequence header, picture, end of
// sequence), so the units written one after another form a .drc stream.
//
// The quality factor sets the bitrate (bits per pixel growing with qf);
// lossless asks for the largest; the wavelet depth is VC-2's transform
// depth. The block and L1 parameters belong to motion-compensated Dirac,
// which VC-2 does not have: they are kept in the record and not used.
#include "platform/modules/dirac/diracapi.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

#define FQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kPresetCount = 21;
constexpr float kDefaultQf = 7.0f;
constexpr double kLosslessBitsPerPixel = 24.0;

// Bits per pixel for a quality factor: 0.5 at 0, doubling every 2.5 steps
// (VC-2 falls apart below about 1.5).
double BitsPerPixel(float qf) { return 0.5 * std::pow(2.0, std::clamp(qf, 0.0f, 10.0f) / 2.5); }

struct Compressor {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int lumaBytes = 0;
  int chromaWidth = 0;
  int chromaHeight = 0;
  int frameBytes = 0;
  int64_t pts = 0;
  bool ended = false;
  std::deque<std::vector<unsigned char>> units;

  ~Compressor() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }

  bool Collect() {
    for (;;) {
      int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      units.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  }
};

bool Open(Compressor& c, const dirac_encoder_context_t& ctx) {
  const dirac_sourceparams_t& src = ctx.src_params;
  const dirac_encparams_t& enc = ctx.enc_params;
  if (src.width <= 0 || src.height <= 0 || src.frame_rate.numerator <= 0 || src.frame_rate.denominator <= 0)
    return false;
  AVPixelFormat format;
  switch (src.chroma) {
    case format420: format = AV_PIX_FMT_YUV420P, c.chromaWidth = (src.width + 1) / 2, c.chromaHeight = (src.height + 1) / 2; break;
    case format422: format = AV_PIX_FMT_YUV422P, c.chromaWidth = (src.width + 1) / 2, c.chromaHeight = src.height; break;
    case format444: format = AV_PIX_FMT_YUV444P, c.chromaWidth = src.width, c.chromaHeight = src.height; break;
    default: return false;
  }
  const AVCodec* vc2 = avcodec_find_encoder(AV_CODEC_ID_DIRAC);
  if (!vc2) return false;
  c.codec = avcodec_alloc_context3(vc2);
  c.frame = av_frame_alloc();
  c.packet = av_packet_alloc();
  if (!c.codec || !c.frame || !c.packet) return false;
  c.codec->width = src.width;
  c.codec->height = src.height;
  c.codec->pix_fmt = format;
  c.codec->time_base = {src.frame_rate.denominator, src.frame_rate.numerator};
  c.codec->framerate = {src.frame_rate.numerator, src.frame_rate.denominator};
  const double pixelsPerSecond =
      static_cast<double>(src.width) * src.height * src.frame_rate.numerator / src.frame_rate.denominator;
  const double bpp = enc.lossless ? kLosslessBitsPerPixel : BitsPerPixel(enc.qf);
  c.codec->bit_rate = static_cast<int64_t>(std::max(pixelsPerSecond * bpp, 1000.0));
  av_opt_set_int(c.codec->priv_data, "wavelet_depth", std::clamp(enc.wlt_depth, 1, 5), 0);
  if (enc.multi_quants) av_opt_set(c.codec->priv_data, "qm", "color", 0);
  if (avcodec_open2(c.codec, vc2, nullptr) < 0) return false;
  c.frame->format = format;
  c.frame->width = src.width;
  c.frame->height = src.height;
  if (av_frame_get_buffer(c.frame, 0) < 0) return false;
  c.lumaBytes = src.width * src.height;
  c.frameBytes = c.lumaBytes + 2 * c.chromaWidth * c.chromaHeight;
  return true;
}

void CopyPlane(uint8_t* dst, int dstStride, const unsigned char* src, int width, int height) {
  for (int y = 0; y < height; ++y) std::memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * width, static_cast<size_t>(width));
}

Compressor* CompressorOf(dirac_encoder_t* e) { return e ? static_cast<Compressor*>(e->compressor) : nullptr; }

}  // namespace

FQ_EXPORT void dirac_encoder_context_init(dirac_encoder_context_t* ctx, int preset) {
  if (!ctx) return;
  *ctx = dirac_encoder_context_t{};
  ctx->src_params.chroma = format420;
  ctx->src_params.frame_rate = {25, 1};
  dirac_encparams_t& p = ctx->enc_params;
  // Presets above 0 run from small, fast streams to the best quality.
  preset = std::clamp(preset, 0, kPresetCount - 1);
  p.qf = preset == 0 ? kDefaultQf : 3.0f + 7.0f * static_cast<float>(preset) / (kPresetCount - 1);
  p.L1_sep = 3;
  p.num_L1 = 7;
  p.xblen = p.yblen = 12;
  p.xbsep = p.ybsep = 8;
  p.wlt_depth = 4;
}

FQ_EXPORT dirac_encoder_t* dirac_encoder_init(const dirac_encoder_context_t* ctx, int) {
  if (!ctx) return nullptr;
  av_log_set_level(AV_LOG_ERROR);
  auto* c = new Compressor;
  if (!Open(*c, *ctx)) {
    delete c;
    return nullptr;
  }
  auto* e = new dirac_encoder_t{};
  e->enc_ctx = *ctx;
  e->compressor = c;
  return e;
}

FQ_EXPORT int dirac_encoder_load(dirac_encoder_t* e, unsigned char* data, int size) {
  Compressor* c = CompressorOf(e);
  if (!c || c->ended || !data || size != c->frameBytes) return -1;
  if (av_frame_make_writable(c->frame) < 0) return -1;
  const int w = e->enc_ctx.src_params.width, h = e->enc_ctx.src_params.height;
  CopyPlane(c->frame->data[0], c->frame->linesize[0], data, w, h);
  const int chroma = c->chromaWidth * c->chromaHeight;
  CopyPlane(c->frame->data[1], c->frame->linesize[1], data + c->lumaBytes, c->chromaWidth, c->chromaHeight);
  CopyPlane(c->frame->data[2], c->frame->linesize[2], data + c->lumaBytes + chroma, c->chromaWidth, c->chromaHeight);
  c->frame->pts = c->pts++;
  if (avcodec_send_frame(c->codec, c->frame) < 0 || !c->Collect()) return -1;
  return size;
}

FQ_EXPORT dirac_encoder_state_t dirac_encoder_output(dirac_encoder_t* e) {
  Compressor* c = CompressorOf(e);
  if (!c || !e->enc_buf.buffer || e->enc_buf.size < 0) return ENC_STATE_INVALID;
  if (c->units.empty()) {
    e->enc_buf.size = 0;
    return ENC_STATE_BUFFER;
  }
  std::vector<unsigned char>& unit = c->units.front();
  if (static_cast<int>(unit.size()) > e->enc_buf.size) return ENC_STATE_INVALID;
  std::memcpy(e->enc_buf.buffer, unit.data(), unit.size());
  e->enc_buf.size = static_cast<int>(unit.size());
  c->units.pop_front();
  return ENC_STATE_AVAIL;
}

FQ_EXPORT int dirac_encoder_end_sequence(dirac_encoder_t* e) {
  Compressor* c = CompressorOf(e);
  if (!c || !e->enc_buf.buffer || e->enc_buf.size < 0) return -1;
  if (!c->ended) {
    c->ended = true;
    if (avcodec_send_frame(c->codec, nullptr) < 0 || !c->Collect()) return -1;
  }
  // Every unit ends its own sequence: what is left is written as it is.
  int written = 0;
  while (!c->units.empty() && written + static_cast<int>(c->units.front().size()) <= e->enc_buf.size) {
    std::memcpy(e->enc_buf.buffer + written, c->units.front().data(), c->units.front().size());
    written += static_cast<int>(c->units.front().size());
    c->units.pop_front();
  }
  if (!c->units.empty()) return -1;
  e->enc_buf.size = written;
  return written;
}

FQ_EXPORT void dirac_encoder_close(dirac_encoder_t* e) {
  if (!e) return;
  delete CompressorOf(e);
  delete e;
}
