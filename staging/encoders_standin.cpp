/*
 * Supplies file extensions and version texts for two video encoders, read from the preferences and
 * from running their tools. Preparing either one goes through StandInRefuse, which logs an error
 * and returns false.
 */
#include "staging/encoders_standin.h"

#include "core/prefs.h"
#include "encoders/ffmpegmaps.h"


bool StandInRefuse(CEncoder* e) {
  e->logger.LogString(std::string(e->GetName()) + ": this encoder is not available in this build", true);
  return false;
}

// The container decides the extension; only container 1 looks at the video format as well, so
// format 1 gives 264 there but mp4 in container 3.
std::string CMencoder::GetFileExt(TaskItem*) {
  switch (container) {
    case 1:
      switch (GetPrefInt("overall.video.format")) {
        case 0: return "m4v";
        case 1: return "264";
        case 12: return "263";
        case 22: return "yuv";
        default: return "avi";
      }
    case 3: return "mp4";
    case 5:
    case 6: return "mpg";
    case 7: return "ts";
    case 9: return "flv";
    case 11: return "wmv";
    case 14: return "mov";
    default: return "avi";
  }
}

std::string CMencoder::GetVersion() {
  return RunTool(GetPrefString("videoenc.mencoder.path").c_str(), nullptr, nullptr, "(C)");
}

std::string CFFmpeg::GetFileExt(TaskItem* task) {
  // The psp format gives mp4 whatever the container is.
  if (GetPrefString("videoenc.ffmpeg.format") == "psp") return "mp4";
  return GetContainerExt(container, task, false);
}

std::string CFFmpeg::GetVersion() {
  return RunTool(GetPrefString("videoenc.ffmpeg.path").c_str(), "-version", nullptr, nullptr);
}
