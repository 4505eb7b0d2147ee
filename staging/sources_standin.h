// Stand-in for the source factories and the script source until they land:
// the factories make no object (a run that needs a source fails with the
// source error), and the script test never passes, so the automatic video
// source choice never picks the script source.
#pragma once

#include "core/source.h"

#include <memory>

// The audio source of an AudioSourceType; null while the sources are
// missing.
std::unique_ptr<CAudioSource> CreateAudioSource(int type);
// The video source of a VideoSourceType; null while the sources are
// missing.
std::unique_ptr<CVideoSource> CreateVideoSource(int type);

class CAVSSource : public CVideoSource {
 public:
  CAVSSource() : CVideoSource("AviSynth") {}
  // Whether the script built for the task decodes; false here.
  bool TestScript(TaskItem* task, bool check);
};
