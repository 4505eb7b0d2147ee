/*
 * Makes plain encoder and muxer records whose file extensions come from tables keyed by index.
 * Each make call allocates a new encoder, while GetCoreMuxer returns pointers into one static
 * array, so a change made through one pointer is seen by later callers. An encoder index outside
 * its table still gives an object, with an empty extension.
 */
#include "staging/codec_standin.h"

namespace {
// Runs parallel to kAudioExts with 22 entries each: index 7 is helixmp3 with mp3. The bounds 22,
// 13 and 8 below are written out and must follow the table sizes.
const char* const kAudioNames[] = {"lame",  "vorbis", "nero",  "faac",     "aacplus", "aac3gpp", "wma",      "helixmp3",
                                   "fraunhofer", "musepack", "speex", "amr", "ffmpeg", "mencoder", "wavpack", "flac",
                                   "ape",   "mp3hd",  "tta",   "als",      "ofr",     "pcm"};
const char* const kAudioExts[] = {"mp3", "ogg", "m4a", "aac", "aac", "3gp", "wma", "mp3", "m4a", "mpc", "spx",
                                  "amr", "mp3", "mp3", "wv",  "flac", "ape", "mp3", "tta", "mp4", "ofr", "wav"};
const char* const kVideoExts[] = {"264", "avi", "avi", "avi", "ogg", "avi", "wmv", "avi", "avi", "avi", "amv", "avi", "jpg"};
const char* const kMuxerExts[] = {"mp4", "mkv", "ts", "avi", "avi", "pmp", "mp4", "flv"};
}  // namespace

namespace standin {

Encoder::Encoder(int k, int i) : kind(k), index(i) {}

bool Encoder::Prepare(TaskItem*) { return true; }

Muxer::Muxer(int i) : index(i) {
  if (i >= 0 && i < 8) defaultExt = kMuxerExts[i];
}

Encoder* MakeAudioEncoder(int index) {
  Encoder* e = new Encoder(0, index);
  if (index >= 0 && index < 22) e->fileExt = kAudioExts[index];
  return e;
}

Encoder* MakeVideoEncoder(int index) {
  Encoder* e = new Encoder(3, index);
  if (index >= 0 && index < 13) e->fileExt = kVideoExts[index];
  return e;
}

Muxer* GetCoreMuxer(int index) {
  static Muxer muxers[8] = {Muxer(0), Muxer(1), Muxer(2), Muxer(3), Muxer(4), Muxer(5), Muxer(6), Muxer(7)};
  if (index < 0 || index >= 8) return nullptr;
  return &muxers[index];
}

const char* AudioEncoderName(int index) {
  if (index < 0 || index >= 22) return nullptr;
  return kAudioNames[index];
}

}  // namespace standin
