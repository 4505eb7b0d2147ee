// The small video encoders (Theora, Windows Media, Video for Windows, AMV,
// the stream and frame dumpers) and the factory of all thirteen.
#pragma once

#include "encoders/videoencoder.h"
#include "platform/uniquefd.h"

class CTheoraEncoder : public CVideoEncoder {
 public:
  const char* GetName() override { return "Theora Encoder"; }
  std::string GetFileExt(TaskItem*) override { return "ogg"; }
  std::string GetVersion() override;
  bool Prepare(TaskItem* task) override;
  bool WriteWaveHeader(const uint8_t* header) override;
  void ParseProgress(const char* text, int length, EncoderProgress* progress) override;
};

// The Windows Media encoder program, fed over pipes of its own whose read
// ends it inherits (their numbers are on its command line).
class CWMEnc : public CVideoEncoder {
 public:
  const char* GetName() override { return "Windows Media Encoder"; }
  std::string GetFileExt(TaskItem*) override { return "wmv"; }
  int WriteVideo(const void* data, int bytes) override;
  int WriteAudio(const void* data, int bytes) override;
  // Closes the write end of input n (0 video, 1 audio); once both are
  // closed the program sees the end of its input and is waited for.
  void Close(int stream) override;
  bool Prepare(TaskItem* task) override;
  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  bool Start(const char* command) override;

  // The pipes: the write ends are this object's, the read ends go to the
  // program at its start.
  UniqueFd videoWrite, videoRead, audioRead, audioWrite;

 private:
  std::mutex pipeLock_;  // the video and audio threads close their ends
};

// The Video for Windows encoder program (codecs/vfwenc): the frame format
// record on its standard input, then the frames.
class CVfwEncoder : public CVideoEncoder {
 public:
  const char* GetName() override { return "VFW Encoder"; }
  std::string GetFileExt(TaskItem*) override;
  int WriteVideo(const void* data, int bytes) override;
  bool Prepare(TaskItem* task) override;
  bool Open(CTranscodeContext* ctx) override;
  bool Start(const char* command) override;
  // "0x%X" of videoenc.vfw.handler, or the quoted codec name.
  static std::string CodecSelector();
};

class CAMVEncoder : public CVideoEncoder {
 public:
  const char* GetName() override { return "AMV Encoder"; }
  std::string GetFileExt(TaskItem*) override { return "amv"; }
  bool Prepare(TaskItem* task) override;
};

// Copies the source's video elementary stream out with the player.
class CVideoStreamDumper : public CVideoEncoder {
 public:
  const char* GetName() override { return "Video Stream Dumper"; }
  std::string GetFileExt(TaskItem* task) override;
  bool Prepare(TaskItem* task) override;
};

// Writes the decoded frames (YUV4MPEG2 or raw) and the PCM (WAV or raw)
// into files of its own beside the output.
class CVideoFrameDumper : public CVideoEncoder {
 public:
  const char* GetName() override { return "Frame Dumper"; }
  std::string GetFileExt(TaskItem*) override { return framing == kFramingY4m ? "y4m" : "yuv"; }
  int WriteVideo(const void* data, int bytes) override;
  bool Prepare(TaskItem* task) override;
  bool Open(CTranscodeContext* ctx) override;
  bool Start(const char* base) override;
  bool WriteWaveHeader(const uint8_t* header) override;

  bool rawPcm = false;

 private:
  // Opens an output file unless it is the source or an existing file the
  // overwrite policy does not let go; -1 (logged) when refused or failed.
  int OpenOutput(const std::string& path);
  std::string source_;
};

// True when a one-pass encoder cannot serve the current pass.
bool RefusesPass(CVideoEncoder* e);
