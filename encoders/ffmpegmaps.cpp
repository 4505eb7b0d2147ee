#include "encoders/ffmpegmaps.h"

#include "core/context.h"
#include "core/encoder.h"
#include "core/prefs.h"
#include "encoders/encoderline.h"

#include <cstring>

std::string GetFFmpegFormatName(int container) {
  if (g_coreContext.taskMode == 5 && GetPrefInt("overall.streaming.protocol") == 0) return "rtp";
  std::string pref = GetPrefString("videoenc.ffmpeg.format");
  if (!pref.empty()) return pref;
  switch (container) {
    case 2: return "avi";
    case 3: return "mp4";
    case 4: return "matroska";
    case 5: return "vcd";
    case 6: return "vob";
    case 7: return "mpegts";
    case 9: return "flv";
    case 11: return "asf";
    case 12: return "3gp";
    case 13: return "3g2";
    case 14: return "mov";
    case 15: return "ogg";
    case 16: return "mjpeg";
    case 17: return "rm";
    case 18: return "dv";
    case 19: return "nut";
    default: return "rawvideo";
  }
}

std::string GetContainerExt(int container, const TaskItem*, bool audioOnly) {
  switch (container) {
    case 2: return "avi";
    case 3: return audioOnly ? "m4a" : "mp4";
    case 4: return audioOnly ? "mka" : "mkv";
    case 5:
    case 6: return "mpg";
    case 7: return "ts";
    case 9: return "flv";
    case 11: return audioOnly ? "wma" : "wmv";
    case 12: return "3gp";
    case 13: return "3g2";
    case 14: return "mov";
    case 15: return "ogg";
    case 17: return "rm";
    default: break;
  }
  switch (GetPrefInt("overall.video.format")) {
    case 0:
    case 4:
    case 15: return "m4v";
    case 1: return "264";
    case 2: return "m1v";
    case 3: return "m2v";
    case 5: return "flv";
    case 6:
    case 24: return "ogg";
    case 7:
    case 8:
    case 9: return "asf";
    case 10: return "drc";
    case 11: return "rm";
    case 12: return "263";
    case 17: return "avi";
    case 22: return "yuv";
    default: return "mpg";
  }
}

const char* GetFFmpegVideoCodec(int videoFormat) {
  if (GetPrefInt("overall.video.copy")) return "copy";
  static const char* const kCodecs[] = {
      "libxvid", "libx264", "mpeg1video", "mpeg2video", "mpeg4",     "flv",     "libtheora", "wmv1", "wmv2",
      nullptr,   "dirac",   "rv20",       "h263",       "h263p",     "h261",    "msmpeg4v2", "dvvideo",
      "mjpeg",   "ljpeg",   "huffyuv",    "snow",       nullptr,     nullptr,   nullptr,     "webm"};
  if (videoFormat < 0 || videoFormat >= static_cast<int>(sizeof kCodecs / sizeof kCodecs[0])) return nullptr;
  return kCodecs[videoFormat];
}

const char* GetFFmpegAudioCodec(const char* audioFormat) {
  static const char* const kMap[][2] = {
      {"MP3", "libmp3lame"}, {"Vorbis", "vorbis"},      {"LC-AAC", "libfaac"}, {"WMA 7", "wmav1"},
      {"WMA 8", "wmav2"},    {"AC3", "ac3"},            {"MP2", "mp2"},        {"Speex", "libspeex"},
      {"PCM", "pcm_s16le"},  {"FLAC", "flac"},          {"ALAC", "alac"},      {"ADPCM", "adpcm_ima_wav"},
      {"Sonic", "sonic"},    {"Sonic LS", "sonicls"}};
  if (!audioFormat) return nullptr;
  for (const auto& row : kMap)
    if (std::strcmp(row[0], audioFormat) == 0) return row[1];
  return nullptr;
}

const char* GetFFmpegPcmFormat(int bitsPerSample) {
  switch (bitsPerSample) {
    case 8: return "u8";
    case 24: return "s24le";
    case 32: return "s32le";
    default: return "s16le";
  }
}

std::string FFmpegPcmPipeInput(const CSource& format, int fd) {
  return std::string(" -f ") + GetFFmpegPcmFormat(format.bitsPerSample) + " -ar " + Num(format.sampleRate) + " -ac " +
         Num(format.channels) + " -i pipe:" + Num(fd);
}
