/*
 * Encodes raw frames through a Dirac library loaded at run time and puts the bare stream in a
 * file. Open resolves the entry points, then creates the encoder and the one output buffer that
 * WriteVideo and Close both hand to the library. Start opens the descriptor that WriteOut writes
 * to, so Open and Start must both succeed before a frame can be stored. Close must come before
 * Shutdown, because Shutdown drops the encoder without asking it for the end of the sequence.
 */
#include "encoders/diracencoder.h"

#include "core/prefs.h"
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

CDirac::~CDirac() { Shutdown(); }

bool CDirac::SetContainer(int index, CTranscodeContext* ctx) {
  CVideoEncoder::SetContainer(index, ctx);
  return index == kContainerDefault;
}

bool CDirac::Open(CTranscodeContext*) {
  // The picture's size and rate come from this record. Shutdown clears it, so it must be set again
  // before another Open.
  if (!videoFormat) return false;
  std::string path = GetPrefString("videoenc.dirac.path");
  if (!library.Load(path.c_str())) {
    logger.LogString("Cannot load the Dirac encoder " + path + ": " + library.Error(), true);
    return false;
  }
  encoderInit = library.Get<dirac_encoder_init_fn>("dirac_encoder_init");
  contextInit = library.Get<dirac_encoder_context_init_fn>("dirac_encoder_context_init");
  encoderLoad = library.Get<dirac_encoder_load_fn>("dirac_encoder_load");
  encoderOutput = library.Get<dirac_encoder_output_fn>("dirac_encoder_output");
  endSequence = library.Get<dirac_encoder_end_sequence_fn>("dirac_encoder_end_sequence");
  if (!encoderInit || !contextInit || !encoderLoad || !encoderOutput || !endSequence) {
    logger.LogString("The Dirac encoder " + path + " lacks its entry points", true);
    Shutdown();
    return false;
  }
  // Cleared first so that nothing stays from an earlier Open. The source fields are set after
  // contextInit, which would otherwise be free to overwrite them.
  context = dirac_encoder_context_t{};
  const int preset = GetPrefInt("videoenc.dirac.preset");
  contextInit(&context, preset);
  context.src_params.width = videoFormat->width;
  context.src_params.height = videoFormat->height;
  context.src_params.chroma = format420;
  context.src_params.frame_rate.numerator = videoFormat->fpsNum;
  context.src_params.frame_rate.denominator = videoFormat->fpsDen;
  if (preset == 0) {
    dirac_encparams_t& p = context.enc_params;
    p.qf = GetPrefFloat("videoenc.dirac.qf");
    p.lossless = GetPrefInt("videoenc.dirac.lossless");
    p.L1_sep = GetPrefInt("videoenc.dirac.L1_sep");
    p.num_L1 = GetPrefInt("videoenc.dirac.num_L1");
    p.xblen = GetPrefInt("videoenc.dirac.xblen");
    p.yblen = GetPrefInt("videoenc.dirac.yblen");
    p.xbsep = GetPrefInt("videoenc.dirac.xbsep");
    p.ybsep = GetPrefInt("videoenc.dirac.ybsep");
    p.cpd = GetPrefFloat("videoenc.dirac.cpd");
    p.multi_quants = GetPrefInt("videoenc.dirac.multi_quants");
    p.spartition = GetPrefInt("videoenc.dirac.spartition");
    p.wlt_depth = GetPrefInt("videoenc.dirac.wlt_depth");
  }
  encoder = encoderInit(&context, 0);
  if (!encoder) {
    logger.Log("The Dirac encoder refused the settings", true);
    Shutdown();
    return false;
  }
  buffer.reset(new (std::nothrow) unsigned char[kOutputBufferBytes]);
  if (!buffer) {
    Shutdown();
    return false;
  }
  commandLine = "$(DestFile)";
  frames = 0;
  return true;
}

bool CDirac::Start(const char* destination) {
  // A repeated Start closes the earlier file first, so its descriptor is not leaked.
  CloseFd(outFd);
  if (!destination || !*destination) return false;
  // An older, longer file of the same name leaves no tail behind.
  outFd = ::open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (outFd < 0) logger.LogString(std::string("Cannot create ") + destination + ": " + std::strerror(errno), true);
  return outFd >= 0;
}

bool CDirac::WriteOut(const unsigned char* data, int size) {
  // A count short of the full size is a failure too, since a stream with a gap is of no use.
  if (outFd < 0 || WriteAll(outFd, data, static_cast<size_t>(size)) != size) {
    logger.LogString(std::string("Cannot write the Dirac stream: ") + std::strerror(errno), true);
    return false;
  }
  return true;
}

int CDirac::WriteVideo(const void* data, int length) {
  if (!encoder || !buffer || !data || length < 0) return -1;
  if (encoderLoad(encoder, static_cast<unsigned char*>(const_cast<void*>(data)), length) < 0) return -1;
  // One frame may yield no unit or several, so the loop drains the encoder until it has nothing
  // ready; a frame that yields nothing still counts as taken.
  for (;;) {
    // The library reports a unit's size in the same field that tells it the buffer's capacity, so
    // both fields are set again before each call.
    encoder->enc_buf.buffer = buffer.get();
    encoder->enc_buf.size = kOutputBufferBytes;
    dirac_encoder_state_t state = encoderOutput(encoder);
    if (state == ENC_STATE_INVALID) return -1;
    if (state != ENC_STATE_AVAIL) return length;
    if (encoder->enc_buf.size <= 0 || encoder->enc_buf.size > kOutputBufferBytes) return -1;
    if (!WriteOut(buffer.get(), encoder->enc_buf.size)) return -1;
    ++frames;
  }
}

void CDirac::Close(int stream) {
  // The descriptor is -1 after the first Close(0), which makes a second one do nothing.
  if (stream != 0 || outFd < 0) return;
  if (encoder && buffer) {
    encoder->enc_buf.buffer = buffer.get();
    encoder->enc_buf.size = kOutputBufferBytes;
    int n = endSequence(encoder);
    if (n > 0) WriteOut(buffer.get(), std::min(n, kOutputBufferBytes));
  }
  // EINVAL means that the destination cannot be synced, as with a pipe, and is not reported.
  if (::fsync(outFd) != 0 && errno != EINVAL)
    logger.LogString(std::string("Cannot commit the Dirac stream: ") + std::strerror(errno), true);
  CloseFd(outFd);
}

// Open also calls this after a partial failure, so each step copes with what was never made. The
// encoder is closed while the library is still loaded, because the close function lives in it.
void CDirac::Shutdown() {
  CloseFd(outFd);
  buffer.reset();
  if (encoder) {
    auto close = library.Get<dirac_encoder_close_fn>("dirac_encoder_close");
    if (close) close(encoder);
    encoder = nullptr;
  }
  encoderInit = nullptr;
  contextInit = nullptr;
  encoderLoad = nullptr;
  encoderOutput = nullptr;
  endSequence = nullptr;
  library.Free();
  videoFormat = nullptr;
}
