// Stand-in for the task model and the transcode context until they land:
// only the fields the encoder root, the codec templates and the sources
// read, with the task-variable lookup.
#pragma once

#include <cstdint>
#include <string>

class CTranscodeContext;

struct AudioStreamInfo {
  int32_t id = 0;
  int32_t formatTag = 0;
  int32_t duration = 0;
  std::string codec;
  int32_t bitrate = 0;
  int32_t bitrateMode = 0;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t sampleBits = 0;
  std::string trackFile;
  AudioStreamInfo* next = nullptr;
};

struct VideoStreamInfo {
  int32_t id = 0;
  int32_t duration = 0;
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t fpsNum = 0;
  int32_t fpsDen = 0;
  std::string trackFile;
  VideoStreamInfo* next = nullptr;
};

enum TaskFlags : uint32_t {
  kTaskTaken = 0x1,
  kTaskAnalysed = 0x2,
  kTaskHasTags = 0x4,
  kTaskUseAudioFile = 0x8,
};

struct TaskItem {
  TaskItem* next = nullptr;
  int32_t state = 0;
  std::string source;
  std::string audioFile;
  uint32_t flags = 0;
  int32_t group = 0;
  AudioStreamInfo* audioStreams = nullptr;
  VideoStreamInfo* videoStreams = nullptr;
  CTranscodeContext* contexts[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t contextCount = 0;
  // Task variables the stand-in lookup answers (name=value lines).
  std::string variables;
};

// One file the muxer joins: its path (empty = a free entry) and its stream
// type (1 audio, 2 video, 4 subtitle).
struct MuxEntry {
  std::string path;
  int32_t streamType = 0;
  int32_t value = 0;
};
constexpr int kMuxEntries = 16;

class CMuxer;

class CTranscodeContext {
 public:
  int32_t startMs = 0;
  int32_t lengthMs = 0;
  TaskItem* task = nullptr;

  // What the encoders and muxers read (the video description is the
  // colour kind, output size, field order, frame rate, pixel aspect and
  // frame count).
  bool audioEnabled = true;
  bool audioCopy = false;
  std::string audioFormatName;
  int32_t audioBitrate = 0;
  int32_t outputTrackCount = 1;
  bool videoEnabled = true;
  bool videoCopy = false;
  int32_t videoFormatIndex = 0;
  int32_t videoBitrate = 0;
  struct {
    int32_t colorKind = 0, width = 0, height = 0, fieldOrder = 0, fpsNum = 0, fpsDen = 0, aspectNum = 0,
            aspectDen = 0, frameCount = 0;
  } videoInfo;
  int32_t containerIndex = 0;
  CMuxer* muxer = nullptr;
  int32_t muxerIndex = -1;
  MuxEntry muxList[kMuxEntries];

  // The audio format text begins with "HE-AAC".
  bool IsHEAAC() const { return audioFormatName.compare(0, 6, "HE-AAC") == 0; }
};

// The value of the named task variable; the stand-in reads the task's
// name=value lines. Empty for an unknown name or no task.
std::string GetTaskVariable(TaskItem* task, CTranscodeContext* ctx, const char* name);
