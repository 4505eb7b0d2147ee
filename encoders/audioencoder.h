// The audio encoders: a definition-driven base that runs a command-line
// tool fed with PCM over its standard input, and the subclasses that change
// single operations (bitrate rules, start steps, the user-defined command).
#pragma once

#include "core/encoder.h"
#include "core/encodertypes.h"

#include <memory>
#include <span>
#include <string>

class CAudioEncoder : public CEncoder {
 public:
  CAudioEncoder();
  ~CAudioEncoder() override;

  void Close(int stream) override;                     // 1
  int WriteAudio(const void* data, int bytes) override;  // 3
  bool IsAudioEncoder(int) override { return true; }   // 4
  const char* GetName() override;                      // 5
  std::string GetVersion() override;                   // 6
  bool Prepare(TaskItem* task) override;               // 7
  int GetBitrate(TaskItem* task) override;             // 8

  // Starts the tool with the expanded command line; true when it still runs
  // 250 ms later. destination "-" means the encoded stream is read back
  // through ReadOutput.
  virtual bool Start(const char* destination, TaskItem* task, const char* command);  // 18
  virtual void Finish();                                 // 19
  // One progress poll; false once the tool has ended.
  virtual bool PollProgress(EncoderProgress* progress);  // 20
  virtual bool WriteHeader(const uint8_t* header);       // 21
  virtual bool SetFormat(const CSource* format);         // 22
  virtual int Unused23() { return 0; }                   // 23
  virtual uint32_t GetBitrateRange();                    // 24: (max << 16) | min kbit/s
  virtual bool IsSampleRateSupported(int rate);          // 25
  virtual int GetThreadCount();                          // 26

  // After the tool has ended (PollProgress false or Close): whether it
  // did its job, i.e. it exited with code 0 and, for a file destination,
  // left a non-empty output. Encoders without a tool answer true.
  virtual bool Succeeded(const char* destination);

  std::string commandLine;
  CLogger statusLog;

 protected:
  // The codec definition path of this encoder with a suffix, or "" when the
  // name cannot be used in a path.
  std::string DefinitionPath(const char* suffix) const;
  bool consoleCaptured_ = false;
};

// Bitrate rules of the command-line tools.
class CLameMP3 : public CAudioEncoder {
 public:
  int GetBitrate(TaskItem* task) override;
};
class CVorbis : public CAudioEncoder {
 public:
  int GetBitrate(TaskItem* task) override;
};
class CNeroEncoder : public CAudioEncoder {
 public:
  int GetBitrate(TaskItem* task) override;
};
class CFaac : public CAudioEncoder {
 public:
  int GetBitrate(TaskItem* task) override;
};
class CSpeex : public CAudioEncoder {
 public:
  int GetBitrate(TaskItem* task) override;
};
class CHelixMP3 : public CAudioEncoder {
 public:
  int GetBitrate(TaskItem* task) override;
};
class CAmr : public CAudioEncoder {
 public:
  int GetBitrate(TaskItem* task) override;
};

// The Fraunhofer encoder: its program is first run once and answered "yes"
// (licence prompt) before the real command starts.
class CFIISMP3 : public CAudioEncoder {
 public:
  int GetBitrate(TaskItem* task) override;
  bool Start(const char* destination, TaskItem* task, const char* command) override;
  // The most "yes" answers the first run gets before it is ended.
  static constexpr int kMaxAnswers = 1024;
  // How long the first run may take to read them and end.
  static constexpr int kFirstRunWaitMs = 5000;
};

// A command line of the user's own (audioenc.cli.*).
class CGeneric : public CAudioEncoder {
 public:
  std::string GetVersion() override { return {}; }
  bool Prepare(TaskItem* task) override;
  std::string GetFileExt(TaskItem* task) override;
};

// Swallows the audio.
class CNullAudioEncoder : public CAudioEncoder {
 public:
  void Close(int) override {}
  int WriteAudio(const void*, int bytes) override { return bytes; }
  bool Prepare(TaskItem*) override { return true; }
  bool Start(const char*, TaskItem*, const char*) override { return true; }
  void Finish() override {}
  bool PollProgress(EncoderProgress* progress) override;
  bool Succeeded(const char*) override { return true; }
};

// The audio encoder family's descriptor table: one row per AudioEncoderType,
// in index order; the preference prefix is the encoder's page of settings.
std::span<const BackEndDesc<CAudioEncoder>> AudioEncoderTable();
// The row of an overall.audio.encoder index; null outside the table.
const BackEndDesc<CAudioEncoder>* FindAudioEncoder(int index);
// The encoder for an overall.audio.encoder index, with its row's flags and
// the index's entry text as its name; an index above the table makes a
// plain definition-driven encoder; null for a negative index.
std::unique_ptr<CAudioEncoder> CreateAudioEncoder(int index);
