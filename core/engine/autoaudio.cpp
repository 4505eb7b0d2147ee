/*
 * Finds a format name in a constant table by exact, case-sensitive comparison and returns the
 * encoder index of the matching row, so "MP3" gives the LAME index while "mp3", an unlisted name
 * or a null pointer falls through to FFmpeg.
 */
#include "core/engine/autoaudio.h"

#include "core/encodertypes.h"

#include <cstring>

namespace {

struct AutoAudioRow {
  const char* format;
  AudioEncoderType encoder;
};

const AutoAudioRow kAutoAudioRows[] = {
    {"MP3", kAudioEncLame},        {"Vorbis", kAudioEncVorbis}, {"LC-AAC", kAudioEncFaac},
    {"HE-AAC", kAudioEncNero},     {"HE-AAC V2", kAudioEncNero}, {"MusePack", kAudioEncMusePack},
    {"Speex", kAudioEncSpeex},     {"AMR", kAudioEncAmr},        {"PCM", kAudioEncPcm},
    {"FLAC", kAudioEncFlac},       {"APE", kAudioEncApe},        {"WavPack", kAudioEncWavPack},
    {"WMA 9", kAudioEncWMA},
};

}  // namespace

int GetAutoAudioEncoder(const char* formatName) {
  if (formatName)
    for (const AutoAudioRow& r : kAutoAudioRows)
      if (std::strcmp(r.format, formatName) == 0) return r.encoder;
  return kAudioEncFFmpeg;
}
