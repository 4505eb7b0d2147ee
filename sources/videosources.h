// The video sources that run a decoder program or pass the source file
// through, and CreateVideoSource, the factory that makes one from a
// VideoSourceType. The table kVideoSourceRows describes every type (its
// class's display name, preference prefix and what it does); the factory
// reads it, and so do the tests.
//
// Every class keeps the fields, slots and return conventions of
// CVideoSource (sources/source.h): the pipes are made close-on-exec and
// only their write ends are passed to the decoder, at the numbers its
// command line names; the source owns and closes every read end. The
// command lines are built in sources/decoderlines.cpp, the probes
// (Identify, the VLC probe) in sources/probes.cpp.
//
// Threads: Open, ReadHeader and Shutdown run on the context's thread,
// ReadFrame on the video decode thread and ReadAudio on the audio decode
// thread. The MPlayer source reads the player's console on a thread of its
// own (CPlayerConsole) from Open to Shutdown; GetPosition and the slave
// commands of CVideoSource::WriteVideo share the player's standard input.
#pragma once

#include "core/source.h"
#include "sources/sourcetypes.h"

#include <memory>

class CPlayerConsole;

// What a video source type does (bits of VideoSourceRow::flags).
enum VideoSourceFlags : unsigned {
  kVsRunsDecoder = 0x1,   // starts a decoder program
  kVsFilters = 0x2,       // applies the filter chains itself (CanFilterVideo, CanFilterAudio)
  kVsAudioPipe = 0x4,     // can deliver the task's audio over a second pipe
  kVsLaterPart = 0x8,     // stands in for a source that is built elsewhere (script, AVI, capture)
};

struct VideoSourceRow {
  int type;            // VideoSourceType
  const char* name;    // the class's display name (CEncoder::GetName)
  const char* prefix;  // the preference group of its settings, "" when none
  unsigned flags;      // VideoSourceFlags
  std::unique_ptr<CVideoSource> (*create)();
};

// One row per VideoSourceType, in type order.
extern const VideoSourceRow kVideoSourceRows[];
extern const int kVideoSourceRowCount;
// The row of a type; null for a type without one (the plain source).
const VideoSourceRow* FindVideoSourceRow(int type);

// The source of a VideoSourceType; the plain CVideoSource (no decoder) for
// 0 and every type without a row.
std::unique_ptr<CVideoSource> CreateVideoSource(int type);

// The answer of GetPosition when the player cannot be asked.
constexpr uint64_t kPositionUnknown = UINT64_MAX;

// MPlayer in slave mode: raw video on a 1 MB pipe, PCM on a 32 KB pipe.
class CMPlayerVideoSource : public CVideoSource {
 public:
  CMPlayerVideoSource();
  ~CMPlayerVideoSource() override;
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  // Waits for the playback banner in the accumulated console output (with a
  // time limit, and no longer once video data is waiting or the player has
  // gone: a quiet player prints no banner), then reads the video header and,
  // with audio, the WAV header.
  bool ReadHeader(CTranscodeContext* ctx) override;
  void Shutdown() override;
  // Asks the player for its position: the answer in ms, 0 when none comes
  // in time or outside slave mode, kPositionUnknown without a player or
  // when the question cannot be written.
  uint64_t GetPosition() override;
  bool CanFilterVideo() override { return true; }
  bool CanFilterAudio() override { return true; }
  std::string GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) override;

  // The decoder threads for a line: the preference value when set, else
  // from the source's processors and the stream's format.
  static int GetDecoderThreads(CVideoSource* source, CTranscodeContext* ctx, int value);
  // Runs the player's identification on the task and fills its container,
  // stream and tag fields (sources/probes.cpp). True when a stream was
  // found.
  bool Identify(TaskItem* task, bool refine);

 private:
  std::unique_ptr<CPlayerConsole> console_;
};

// MEncoder: raw video on a 1 MB pipe, PCM on a 512 KB pipe, an overlay
// pipe when the overlay is on, and an input pipe when the source is fed.
class CMEncoderVideoSource : public CVideoSource {
 public:
  CMEncoderVideoSource();
  ~CMEncoderVideoSource() override;
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  bool ReadHeader(CTranscodeContext* ctx) override;
  int ReadVideo(void* buffer, int length) override;
  // Reads until length bytes arrived (no byte limit here).
  int ReadAudio(void* buffer, int length) override;
  int WriteInput(const void* buffer, int length) override;
  void Shutdown() override;
  bool CanFilterVideo() override { return true; }
  bool CanFilterAudio() override { return true; }
  std::string GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) override;
  // The MEncoder decoding line for the two write ends.
  std::string BuildCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd);

  int overlayWrite = -1;   // the overlay pipe's write end, kept until Shutdown
  int overlayReadFd = -1;  // the overlay pipe's read end (MEncoder's) while it starts
  int feedReadFd = -1;     // the input pipe's read end (MEncoder's input) while it starts
  int feedWriteFd = -1;    // the input pipe's write end (WriteInput)

 private:
  void CloseOwnedFds();
};

// FFmpeg: a YUV4MPEG2 stream on a 1 MB pipe; no audio.
class CFFmpegVideoSource : public CVideoSource {
 public:
  CFFmpegVideoSource();
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  bool ReadHeader(CTranscodeContext* ctx) override;
  int ReadFrame(void* buffer) override;
  void Shutdown() override;
  bool CanFilterVideo() override { return true; }
  bool CanFilterAudio() override { return true; }
  std::string GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) override;
};

// The YUV4MPEG2 stream header: "YUV4MPEG2 W.. H.. F..:.. I." in any order
// after the signature, other fields ignored. False when a part is missing
// or a number is not positive.
bool ParseY4mHeader(const char* line, VideoFormatInfo* info);

// VLC: raw video on a 1 MB pipe, PCM on a 32 KB pipe.
class CVLCSource : public CVideoSource {
 public:
  CVLCSource();
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  bool ReadHeader(CTranscodeContext* ctx) override;
  bool CanFilterVideo() override { return true; }
  bool CanFilterAudio() override { return true; }
  std::string GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) override;
  // Fills the task's streams from what VLC decodes (sources/probes.cpp).
  bool Probe(TaskItem* task) override;
  // VLC's size and deinterlace switches.
  static std::string BuildFilterOptions(TaskItem* task);
};

// True when the VLC program runs and ends successfully.
bool CheckVlc();

// The Windows Media decoder program: video and audio on two 64 KB pipes,
// the audio format as a record of its own.
class CWMVideoSource : public CVideoSource {
 public:
  CWMVideoSource();
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  bool ReadHeader(CTranscodeContext* ctx) override;
  int ReadVideo(void* buffer, int length) override;
  int ReadFrame(void* buffer) override;
  int ReadAudio(void* buffer, int length) override;
  std::string GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) override;
};

// The JM H.264 decoder: raw i420 frames on a 1 MB pipe, no header (the
// format is what the context filled in).
class CJMDecSource : public CVideoSource {
 public:
  CJMDecSource();
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  std::string GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) override;
};

// Passes the source file through in 64 KB blocks (colour kind 5) to an
// encoder that decodes it itself. ReadFrame returns the bytes of the file
// in the block: 65536, and for a short last block its real length (the
// rest of the block is cleared), so that nothing but the file reaches the
// encoder.
class CVideoFileSource : public CVideoSource {
 public:
  CVideoFileSource();
  bool Open(CTranscodeContext* ctx) override;
  int ReadFrame(void* buffer) override;
  void Shutdown() override;
};
constexpr int kPassThroughBlock = 65536;
