/*
 * Turns the program's container, video, audio and sample-size codes into the names FFmpeg expects,
 * by switch or lookup table. The functions keep no state of their own, but several read
 * preferences when called, so the same code can give another name after a setting changes. The two
 * codec lookups answer null for a code without a match, which a caller must test before building
 * text from it. The PCM input clause is built on top of the sample-size map.
 */
#include "encoders/ffmpegmaps.h"

#include "core/context.h"
#include "core/encoder.h"
#include "core/encodertypes.h"
#include "core/prefs.h"
#include "platform/text.h"

#include <cstring>

std::string GetFFmpegFormatName(int container) {
  // Streaming is tested first, so neither a format set by the user nor the container can displace
  // RTP.
  if (g_coreContext.taskMode == kTaskModeStreaming && GetPrefInt("overall.streaming.protocol") == kStreamingRtp)
    return "rtp";
  std::string pref = GetPrefString("videoenc.ffmpeg.format");
  if (!pref.empty()) return pref;
  switch (container) {
    case kContainerAVI: return "avi";
    case kContainerMP4: return "mp4";
    case kContainerMatroska: return "matroska";
    case kContainerVCD: return "vcd";
    case kContainerVOB: return "vob";
    case kContainerMPEGTS: return "mpegts";
    case kContainerFLV: return "flv";
    case kContainerASF: return "asf";
    case kContainer3GP: return "3gp";
    case kContainer3G2: return "3g2";
    case kContainerMOV: return "mov";
    case kContainerOGG: return "ogg";
    case kContainerMJPEG: return "mjpeg";
    case kContainerRealMedia: return "rm";
    case kContainerDV: return "dv";
    case kContainerNUT: return "nut";
    default: return "rawvideo";
  }
}

std::string GetContainerExt(int container, const TaskItem*, bool audioOnly) {
  switch (container) {
    case kContainerAVI: return "avi";
    case kContainerMP4: return audioOnly ? "m4a" : "mp4";
    case kContainerMatroska: return audioOnly ? "mka" : "mkv";
    case kContainerVCD:
    case kContainerVOB: return "mpg";
    case kContainerMPEGTS: return "ts";
    case kContainerFLV: return "flv";
    case kContainerASF: return audioOnly ? "wma" : "wmv";
    case kContainer3GP: return "3gp";
    case kContainer3G2: return "3g2";
    case kContainerMOV: return "mov";
    case kContainerOGG: return "ogg";
    case kContainerRealMedia: return "rm";
    // Codes without a case above, such as kContainerDV or kContainerNUT, leave the switch here and
    // take the extension of the video format; audioOnly no longer counts from here on.
    default: break;
  }
  switch (GetPrefInt("overall.video.format")) {
    case kVideoFormatXvid:
    case kVideoFormatMpeg4:
    case kVideoFormatMsMpeg4V2: return "m4v";
    case kVideoFormatH264: return "264";
    case kVideoFormatMpeg1: return "m1v";
    case kVideoFormatMpeg2: return "m2v";
    case kVideoFormatFlv: return "flv";
    case kVideoFormatTheora:
    case kVideoFormatWebM: return "ogg";
    case kVideoFormatWmv7:
    case kVideoFormatWmv8:
    case kVideoFormatWmv9: return "asf";
    case kVideoFormatDirac: return "drc";
    case kVideoFormatRealVideo: return "rm";
    case kVideoFormatH263: return "263";
    case kVideoFormatMjpeg: return "avi";
    case kVideoFormatRawVideo: return "yuv";
    default: return "mpg";
  }
}

const char* GetFFmpegVideoCodec(int videoFormat) {
  // Copying is answered before the range test, so even an index outside the table gives "copy".
  if (GetPrefInt("overall.video.copy")) return "copy";
  // By VideoFormat; null where FFmpeg has no encoder.
  static const char* const kCodecs[kVideoFormatCount] = {
      "libxvid", "libx264", "mpeg1video", "mpeg2video", "mpeg4",     "flv",     "libtheora", "wmv1", "wmv2",
      nullptr,   "dirac",   "rv20",       "h263",       "h263p",     "h261",    "msmpeg4v2", "dvvideo",
      "mjpeg",   "ljpeg",   "huffyuv",    "snow",       nullptr,     nullptr,   nullptr,     "webm"};
  // The array is indexed directly by the format, so its entries must keep the enum's order. A
  // format inside the range may still give null.
  if (videoFormat < 0 || videoFormat >= kVideoFormatCount) return nullptr;
  return kCodecs[videoFormat];
}

const char* GetFFmpegAudioCodec(const char* audioFormat) {
  static const char* const kMap[][2] = {
      {"MP3", "libmp3lame"}, {"Vorbis", "vorbis"},      {"LC-AAC", "libfaac"}, {"WMA 7", "wmav1"},
      {"WMA 8", "wmav2"},    {"AC3", "ac3"},            {"MP2", "mp2"},        {"Speex", "libspeex"},
      {"PCM", "pcm_s16le"},  {"FLAC", "flac"},          {"ALAC", "alac"},      {"ADPCM", "adpcm_ima_wav"},
      {"Sonic", "sonic"},    {"Sonic LS", "sonicls"}};
  if (!audioFormat) return nullptr;
  // The comparison is case-sensitive: "MP3" is found, "mp3" is not.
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
  // The switches precede -i because FFmpeg applies options to the file that follows them. 16 bits,
  // 48000 Hz and 2 channels on descriptor 3 give " -f s16le -ar 48000 -ac 2 -i pipe:3".
  return std::string(" -f ") + GetFFmpegPcmFormat(format.bitsPerSample) + " -ar " + IntText(format.sampleRate) + " -ac " +
         IntText(format.channels) + " -i pipe:" + IntText(fd);
}
