// The Dirac encoder library interface the Dirac video encoder calls
// (codecs/libdirac_encoder.so): a context record filled with a preset's
// defaults, an encoder created from it, frames loaded one at a time and
// encoded data taken out through the encoder's output buffer.
//
// Contract:
//  - dirac_encoder_context_init fills the record with the defaults of a
//    preset (0 is the custom preset whose parameters the caller sets).
//  - dirac_encoder_init creates an encoder for the record (null when the
//    parameters cannot be encoded).
//  - dirac_encoder_load takes one whole uncompressed frame in the chroma
//    layout of the source parameters (planar Y, then U, then V); it
//    returns the bytes taken, or -1 for a frame of another size.
//  - dirac_encoder_output: before the call the caller points enc_buf at a
//    buffer of enc_buf.size bytes. ENC_STATE_AVAIL: one encoded unit was
//    written there and enc_buf.size holds its size; ENC_STATE_BUFFER: the
//    encoder needs more frames; ENC_STATE_INVALID: failure (also for a
//    unit larger than the buffer).
//  - dirac_encoder_end_sequence writes what the encoder still holds and
//    the end of the sequence into enc_buf and returns its size (0 or
//    more), -1 on failure.
//  - dirac_encoder_close frees the encoder.
// An encoder is used by one thread at a time.
#pragma once

extern "C" {

struct dirac_rational_t {
  int numerator;
  int denominator;
};

enum dirac_chroma_t { format444 = 0, format422 = 1, format420 = 2 };

struct dirac_sourceparams_t {
  int width;
  int height;
  int chroma;  // dirac_chroma_t
  dirac_rational_t frame_rate;
};

struct dirac_encparams_t {
  float qf;          // quality factor, 0 (smallest) to 10 (best)
  int lossless;
  int L1_sep;        // separation of the L1 frames
  int num_L1;        // L1 frames per group
  int xblen;         // block width and height
  int yblen;
  int xbsep;         // block separation
  int ybsep;
  float cpd;         // perceptual weighting, cycles per degree (0: none)
  int multi_quants;
  int spartition;    // spatial partitioning
  int wlt_depth;     // wavelet transform depth
};

struct dirac_encoder_context_t {
  dirac_sourceparams_t src_params;
  dirac_encparams_t enc_params;
};

struct dirac_enc_data_t {
  unsigned char* buffer;
  int size;
};

enum dirac_encoder_state_t { ENC_STATE_INVALID = -1, ENC_STATE_BUFFER = 0, ENC_STATE_AVAIL = 1 };

struct dirac_encoder_t {
  dirac_encoder_context_t enc_ctx;
  dirac_enc_data_t enc_buf;
  void* compressor;  // the library's own
};

using dirac_encoder_context_init_fn = void (*)(dirac_encoder_context_t* context, int preset);
using dirac_encoder_init_fn = dirac_encoder_t* (*)(const dirac_encoder_context_t* context, int verbose);
using dirac_encoder_load_fn = int (*)(dirac_encoder_t* encoder, unsigned char* frame, int size);
using dirac_encoder_output_fn = dirac_encoder_state_t (*)(dirac_encoder_t* encoder);
using dirac_encoder_end_sequence_fn = int (*)(dirac_encoder_t* encoder);
using dirac_encoder_close_fn = void (*)(dirac_encoder_t* encoder);
}
