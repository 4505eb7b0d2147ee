// The automatic audio encoder of each audio format.
#include "core/engine/autoaudio.h"
#include "core/encodertypes.h"

#include <gtest/gtest.h>

// Checks how format names lead to automatic encoder ids. The match is exact and case-sensitive:
// "HE-AAC V2" gives Nero, while "HE-AAC v2" and "mp3" end at FFmpeg, as do AC3, an empty name and
// null.
TEST(AutoAudioEncoder, ByFormatName) {
  const struct {
    const char* format;
    int encoder;
  } rows[] = {
      {"MP3", kAudioEncLame},       {"Vorbis", kAudioEncVorbis},     {"LC-AAC", kAudioEncFaac},
      {"HE-AAC", kAudioEncNero},    {"HE-AAC V2", kAudioEncNero},    {"MusePack", kAudioEncMusePack},
      {"Speex", kAudioEncSpeex},    {"AMR", kAudioEncAmr},           {"PCM", kAudioEncPcm},
      {"FLAC", kAudioEncFlac},      {"APE", kAudioEncApe},           {"WavPack", kAudioEncWavPack},
      {"WMA 9", kAudioEncWMA},      {"HE-AAC v2", kAudioEncFFmpeg},  {"mp3", kAudioEncFFmpeg},
      {"AC3", kAudioEncFFmpeg},     {"", kAudioEncFFmpeg},           {nullptr, kAudioEncFFmpeg},
  };
  // A null char pointer must not be streamed, so the failure text puts a word in its place.
  for (const auto& r : rows) EXPECT_EQ(GetAutoAudioEncoder(r.format), r.encoder) << (r.format ? r.format : "null");
}
