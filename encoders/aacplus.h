// The AAC+ encoder: hosts the encoder plug-in of audioenc.aacplus.path (the
// interface of platform/modules/aacplus/audiocoder.h) in the program and
// writes what it encodes into the destination, or into a pipe that
// ReadOutput reads back (destination "-").
//
// Contract: Start checks the bitrate against the range of the type and
// channel count and the parametric-stereo limit (task error 8 on either),
// opens the output, writes the plug-in's settings into a configuration file
// of its own (a new, unique file in the temporary folder, removed as soon
// as the plug-in has read it) and loads the plug-in; false on any failure.
// WriteHeader refuses sample rates below 32000 Hz. WriteAudio hands all of
// a buffer to the plug-in and writes out what it returns; -1 when the
// plug-in fails, stops taking input or the output cannot be written.
// Close (end of input) lets the plug-in give out what it still holds.
// Finish destroys the plug-in's encoder, unloads it and ends the output.
//
// Threads: Start and Finish on the transcode context's thread; WriteHeader,
// WriteAudio and Close on the audio encode thread; ReadOutput on a reader's
// thread (the output pipe counts its readers, so Finish never closes the
// read end under one).
#pragma once

#include "encoders/audioencoder.h"
#include "encoders/outputpipe.h"
#include "platform/module.h"
#include "platform/modules/aacplus/audiocoder.h"

#include <string>

class CAACPlus : public CAudioEncoder {
 public:
  CAACPlus();
  ~CAACPlus() override;

  void Close(int stream) override;                       // 1
  int WriteAudio(const void* data, int bytes) override;  // 3
  bool Prepare(TaskItem*) override { return true; }      // 7
  int GetBitrate(TaskItem* task) override;               // 8
  int ReadOutput(void* buffer, int bytes) override;      // 15
  std::string GetFileExt(TaskItem*) override { return "aac"; }  // 17
  bool Start(const char* destination, TaskItem* task, const char* command) override;  // 18
  void Finish() override;                                // 19
  bool WriteHeader(const uint8_t* header) override;      // 21

  // The types of audioenc.aacplus.type: configuration section and FourCC.
  struct TypeRow {
    const char* section;
    uint32_t fourcc;
    // Bitrate bounds in bit/s (inclusive) for 1, 2 and more channels.
    int minRate[3];
    int maxRate[3];
  };
  static const TypeRow kTypes[3];
  // The row of a preference value (clamped to the table).
  static const TypeRow& TypeOf(int type);
  // The configuration file's text for a type and format.
  static std::string ConfigText(const TypeRow& row, int sampleRate, int channels);

  static constexpr int kOutputBufferBytes = 32768;
  static constexpr int kMinSampleRate = 32000;
  static constexpr int kMaxPsBitrate = 48;  // kbit/s with parametric stereo
  static constexpr int kParametricStereo = 3;
  // Calls that may drain the plug-in at the end before it counts as stuck.
  static constexpr int kMaxDrainCalls = 4096;

  // Fields, in order.
  uint32_t outputType = kFourCCAacPlus;
  int outputFd = -1;  // where the encoded bytes go while a plug-in is loaded
  CLogger log{"WAENC"};
  CModule module;
  CreateAudio3Fn createAudio3 = nullptr;
  GetAudioTypes3Fn getAudioTypes3 = nullptr;
  FinishAudio3Fn finishAudio3 = nullptr;
  PrepareToFinishFn prepareToFinish = nullptr;
  AudioCoder* coder = nullptr;  // the plug-in's; destroyed before it is unloaded
  COutputPipe pipe;             // destination "-"
  int outFd = -1;               // the output file, or the pipe's write end

 private:
  // Loads the plug-in and creates its encoder; false (logged) on failure.
  bool LoadPlugin(const std::string& path, int fd, const std::string& config);
  // Writes the configuration into a new file of its own; its name, or ""
  // (logged) when it cannot be written.
  std::string WriteConfigFile(const std::string& text);
  // Encodes from in (inBytes; none to drain) and writes the output; false
  // on a failure.
  bool EncodeAndWrite(const uint8_t* in, int inBytes, int framePos, int* used, int* produced);
  void UnloadPlugin();
  void CloseOutput();

  std::string destination_;
  bool toPipe_ = false;
  bool drained_ = false;
};
