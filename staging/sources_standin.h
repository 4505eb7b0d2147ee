// Stand-ins for the sources that are built elsewhere: the AviSynth script
// and AVI sources, the capture sources and the audio-CD source, with the
// audio-CD probe. The factories make them for their types; each refuses to
// open with a clear log line (a task that needs one fails with the source
// error), the script test never passes, so the automatic video source
// choice never picks the script source, and the probes find nothing.
#pragma once

#include "core/source.h"

#include <memory>

struct TaskItem;

// Logs that the source is not available in this build; returns false.
bool SourceStandInRefuse(CEncoder* source);

class CAVSSource : public CVideoSource {
 public:
  CAVSSource() : CVideoSource("AviSynth") { logger.SetName("AviSynth"); }
  const char* GetName() override { return "AviSynth"; }
  bool Open(CTranscodeContext*) override { return SourceStandInRefuse(this); }
  bool CanFilterVideo() override { return true; }
  bool CanFilterAudio() override { return true; }
  // Whether the script built for the task decodes; false here.
  bool TestScript(TaskItem* task, bool check);
};

class CAVISource : public CVideoSource {
 public:
  CAVISource() : CVideoSource("AviSynth") { logger.SetName("AviSynth"); }
  const char* GetName() override { return "AviSynth"; }
  bool Open(CTranscodeContext*) override { return SourceStandInRefuse(this); }
};

class CAvsAudioSource : public CAudioSource {
 public:
  CAvsAudioSource() : CAudioSource("AVISynth") { logger.SetName("AVISynth"); }
  const char* GetName() override { return "AVISynth"; }
  bool Open(CTranscodeContext*) override { return SourceStandInRefuse(this); }
};

// The capture sources of a dshow:// task (video source type 8, audio
// source type 6), as the capture Part makes them.
std::unique_ptr<CVideoSource> CreateCapSource();
std::unique_ptr<CAudioSource> CreateAudioCapSource();

class CCDAudioSource : public CAudioSource {
 public:
  CCDAudioSource() : CAudioSource("CD Audio") { logger.SetName("CD Audio"); }
  const char* GetName() override { return "CD Audio"; }
  bool Open(CTranscodeContext*) override { return SourceStandInRefuse(this); }
};

// Fills the task's first audio stream for a .cda track; false here.
bool ProbeCdaTrack(TaskItem* task);
