// The root of every media back end: audio and video sources, audio and
// video encoders and muxers all derive from CEncoder. It holds what they
// share (the attached child process, the input audio format, the
// definition name, a logger, the output file extension and the list of
// accepted formats) and the 18 virtual operations whose root versions are
// the defaults of every family.
//
// The audio format record of a source (CSource) lives here too, because
// the encoders keep a pointer to the source that feeds them.
#pragma once

#include "core/logger.h"
#include "platform/process.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

class CChildProcess;
class CXML;
class CTranscodeContext;
struct TaskItem;
struct AudioStreamInfo;

// The audio format of a source. Every source has it as its second base;
// encoders point at it as their input format.
class CSource {
 public:
  CSource() = default;
  virtual ~CSource() = default;

  // The one operation of its own: a plain source answers false.
  virtual bool IsFormatFixed() const { return false; }

  // Stores rate, channels and bits (0 means 16), derives block align and
  // bytes per second, and, when the block align is not 0, the sample count
  // of a stream of the given bytes; returns that sample count.
  int SetFormat(int rate, int channelCount, int bits, int64_t bytes);
  // Block align and bytes per second from rate, channels and bits; 0 for a
  // value that does not fit.
  void DeriveRates();

  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t bitsPerSample = 16;
  int32_t sampleCount = 0;
  int32_t blockAlign = 0;
  int32_t bytesPerSecond = 0;
};

class CEncoder {
 public:
  CEncoder();
  // Virtual: the factories hand out base pointers.
  virtual ~CEncoder();
  CEncoder(const CEncoder&) = delete;
  CEncoder& operator=(const CEncoder&) = delete;

  // The 18 operations, in slot order.
  virtual bool IsReady(int arg);                                   // 0
  virtual void Close(int stream);                                  // 1
  virtual int WriteVideo(const void* data, int bytes);             // 2
  virtual int WriteAudio(const void* data, int bytes);             // 3
  virtual bool IsAudioEncoder(int arg);                            // 4
  virtual const char* GetName() = 0;                               // 5
  virtual std::string GetVersion();                                // 6
  virtual bool Prepare(TaskItem* task);                            // 7
  virtual int GetBitrate(TaskItem* task);                          // 8
  virtual int QueryTask(TaskItem* task);                           // 9
  virtual int Suspend(int resume);                                 // 10
  virtual void PauseFor(int ms);                                   // 11
  virtual CChildProcess* CreateProcessObject(uint32_t flags);      // 12
  virtual void DestroyProcessObject();                             // 13
  virtual void SetPriority(int priorityClass);                     // 14
  virtual int ReadOutput(void* buffer, int bytes);                 // 15
  virtual bool HasListEntry(const char* text);                     // 16
  virtual std::string GetFileExt(TaskItem* task);                  // 17

  // Appends the arguments of the template element at the document's
  // cursor and of its following siblings to out. The caller holds the
  // document's lock. The cursor is left where it was. Task variables
  // (var) are written as quoted references: the line is meant for one
  // expansion with ExpandTaskMacros, which puts their values in.
  void BuildCodecArgs(TaskItem* task, CXML& doc, std::string& out);
  // Evaluates the condition element at the cursor (an if or ifnot).
  bool TestCodecCondition(TaskItem* task, CXML& doc);
  // Runs a tool to read its version text: the tool (quoted) with the
  // arguments, standard input from /dev/null, output and error read
  // together, killed after timeoutMs. The text starts at the start marker
  // when found and is cut at the cut marker when found, else at the first
  // empty line. Empty for an empty tool path or no output.
  static std::string RunTool(const char* tool, const char* args, const char* cutMarker,
                             const char* startMarker, int timeoutMs = kRunToolTimeoutMs);
  static constexpr int kRunToolTimeoutMs = 5000;

  // Fields, in order. The families continue the object after them.
  uint32_t flags = 0;
  uint32_t familyWord = 0;
  CChildProcess* process = nullptr;        // owned; null when none
  const CSource* inputFormat = nullptr;    // the source that feeds PCM; null when none
  std::string name;                        // definition name in fqcodecs.xml
  CLogger logger;
  std::string fileExt = "out";             // output file extension
  const char* accepts = nullptr;           // '|'-separated list, or null
};

// One row of a back-end family's descriptor table. The audio encoders
// (encoders/audioencoder.h), the video encoders (encoders/videoencoder.h)
// and the muxers (encoders/muxers.h) each keep one constant table with a
// row per value of the family's enum; their factory, the codec queries and
// the tests read it. The factory makes the object with create and gives it
// the row's flags, framing and accepts list; a field a family does not use
// is 0 or null.
template <class T>
struct BackEndDesc {
  int index;               // the family's enum value
  const char* name;        // the display name
  const char* prefPrefix;  // the group of its preferences; null when it has none
  uint32_t flags;          // the flag word the object starts with (the family's bits)
  int framing;             // video encoders: 4 = YUV4MPEG2 stream; else 0
  const char* accepts;     // '|'-separated formats and containers; null for none
  std::unique_ptr<T> (*create)();  // null when the object cannot be made
};

// A row's create function: a new C as its family's T (null when memory is
// short).
template <class C, class T>
std::unique_ptr<T> MakeBackEnd() {
  return std::unique_ptr<T>(new (std::nothrow) C);
}

// Writes the 44-byte RIFF/WAVE header of a PCM stream; a negative data size
// means unknown (0x7ffff000 is written). Returns data bytes + 36.
int64_t MakeWavHeader(uint8_t* header, int sampleRate, int channels, int bits, int64_t dataBytes);
constexpr int kWavHeaderSize = 44;
constexpr uint32_t kWavUnknownSize = 0x7ffff000;


// The sources are declared in core/source.h.
class CAudioSource;
class CVideoSource;
