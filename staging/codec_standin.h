// Stand-ins for the encoder, muxer and video-source objects until the
// encoder and source subsystems land. They carry the few answers the task
// variables and the core services ask for (file extension, version,
// bitrate, command line, input format); tests fill them in directly.
#pragma once

#include <string>

struct TaskItem;

namespace standin {

class Encoder {
 public:
  Encoder(int kind, int index);
  virtual ~Encoder() = default;
  int kind;   // 0 audio, 3 video
  int index;  // the encoder index of its kind
  std::string fileExt;
  std::string version;
  std::string commandLine;
  int bitrate = -1;
  int inSampleRate = 0;  // input format; 0 when none is set
  int inChannels = 0;
  int inBits = 0;
  int passCount = 1;

  bool Prepare(TaskItem* task);
  const std::string& GetFileExt() const { return fileExt; }
  const std::string& GetVersion() const { return version; }
  int GetBitrate(TaskItem* task) const { return bitrate; }
  std::string GetCommandLine(int pass) const { return commandLine; }
};

class Muxer {
 public:
  explicit Muxer(int index);
  int index;
  std::string defaultExt;
  std::string version;
  const std::string& GetDefaultExt() const { return defaultExt; }
  const std::string& GetVersion() const { return version; }
};

class VideoSource {
 public:
  std::string file;
  std::string GetVideoSourceFile(TaskItem* task, const char* separator) const { return file; }
};

// A new encoder object for an index (audio 0-21, video by the video
// encoder list); the caller deletes it.
Encoder* MakeAudioEncoder(int index);
Encoder* MakeVideoEncoder(int index);
// The core's shared muxer object of an index (0-7); null outside.
Muxer* GetCoreMuxer(int index);

// The audio encoder names by index, as the preference pages know them.
const char* AudioEncoderName(int index);

}  // namespace standin
