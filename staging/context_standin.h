// Stand-in for the transcode context until the pipeline set-up lands: the
// fields the task variables and the core services read, and a Configure
// that makes the plain choices from the preferences and creates the
// encoder objects with the encoder factories.
#pragma once

#include "sources/source.h"

#include <string>

struct TaskItem;
class CAudioEncoder;
class CVideoEncoder;
class CMuxer;

struct MuxEntry {
  char* path = nullptr;  // heap copy; the entry is free while null
  int type = 0;          // 1 audio, 2 video, 4 subtitle, 0 from the file's kind
  int value = 0;
};


struct AudioFormatInfo {
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  int samples = 0;
  int blockAlign = 0;
  int bytesPerSecond = 0;
};

constexpr int kMuxEntries = 16;

enum ContextState { kCtxIdle = 0, kCtxRunning = 2, kCtxFinal = 3, kCtxFinished = 5 };

class CTranscodeContext {
 public:
  explicit CTranscodeContext(int segment);
  ~CTranscodeContext();
  CTranscodeContext(const CTranscodeContext&) = delete;
  CTranscodeContext& operator=(const CTranscodeContext&) = delete;

  // Decides the enabled streams and the encoder and muxer indexes for a
  // task (or for none), creates the encoder objects of those indexes (none
  // for an index without one) and takes the core's muxer object.
  int Configure(TaskItem* task, bool audioOnly);

  int state = kCtxIdle;
  int start = 0;
  int length = 0;
  int segment = 0;
  bool audioEnabled = true;
  bool audioCopy = false;
  int audioSourceType = 0;
  int audioEncoderIndex = -1;
  int audioBitrate = 0;
  std::string audioFormatName;  // the current entry text of overall.audio.format
  CAudioEncoder* audioEncoders[2] = {nullptr, nullptr};  // owned
  AudioFormatInfo audioFormat;
  int inputTracks = 0;
  int outputTracks = 0;
  int audioTrack = 0;
  bool videoEnabled = true;
  bool videoCopy = false;
  int videoSourceType = 0;
  int videoEncoderIndex = 7;
  int videoBitrate = 0;
  int videoFormatIndex = 0;  // overall.video.format
  VideoFormatInfo videoInfo;
  CVideoSource* videoSource = nullptr;  // owned
  CVideoEncoder* videoEncoder = nullptr;  // owned
  int containerIndex = 0;
  CMuxer* muxer = nullptr;  // the core's shared object, not owned
  int muxerIndex = -1;
  bool writesStdout = false;  // the output goes to standard output
  std::string outputName;
  MuxEntry muxList[kMuxEntries];
  TaskItem* owner = nullptr;

  // The audio format text begins with "HE-AAC".
  bool IsHEAAC() const { return audioFormatName.compare(0, 6, "HE-AAC") == 0; }
};
