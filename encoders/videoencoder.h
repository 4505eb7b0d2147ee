// The base of the video encoders: runs the encoder program over pipes whose
// descriptor numbers its command line names (raw video frames or the
// program's standard input, PCM audio, decoded audio and a second output
// back to the job) and reads its console for progress. Subclasses build the
// command line or replace the pipes by a library.
#pragma once

#include "core/encodertypes.h"
#include "core/source.h"

#include <memory>
#include <mutex>
#include <span>
#include <string>

// The framing of the frames an encoder takes: a YUV4MPEG2 stream header and
// a marker before each frame.
constexpr int kFramingY4m = 4;

class CVideoEncoder : public CAudioSource {
 public:
  CVideoEncoder();
  ~CVideoEncoder() override;

  void Close(int stream) override;                       // 1
  int WriteVideo(const void* data, int bytes) override;  // 2
  int WriteAudio(const void* data, int bytes) override;  // 3
  bool Prepare(TaskItem* task) override;                 // 7
  void SetPriority(int priorityClass) override;          // 14
  // An encoder without an accepts list (Video for Windows, the two dumpers)
  // takes whatever codec or stream it is given: every format is accepted.
  bool HasListEntry(const char* text) override;          // 16
  bool Open(CTranscodeContext* ctx) override;            // 18
  void Shutdown() override;                              // 19
  int ReadAudio(void* buffer, int length) override;      // 21
  int GetThreadCount() override;                         // 32

  // Fed through a pipe, the program has kStartCheckMs to show that it
  // runs (see overlapStartCheck).
  virtual bool Start(const char* command);                               // 33
  virtual bool WriteWaveHeader(const uint8_t* header);                   // 34
  virtual bool Unused35() { return true; }                               // 35
  virtual std::string GetCommandLine();                                  // 36
  virtual bool PollConsole(EncoderProgress* progress);                   // 37
  virtual bool SetContainer(int index, CTranscodeContext* ctx);          // 38
  virtual bool SetFormat(const VideoFormatInfo* video, const CSource* audio);  // 39
  virtual int GetPassCount();                                            // 40
  virtual void OnStarted() {}                                            // 41
  virtual void ParseProgress(const char* text, int length, EncoderProgress* progress) {}  // 42

  // After the program has ended: exit code 0 and, for a file output, a
  // non-empty file. Encoders without a program answer true.
  virtual bool Succeeded(const char* output);

  // Frames lent instead of written: LendVideo hands the video pipe the
  // caller's memory itself (no copy into the pipe), and the program reads
  // the bytes from there. The caller leaves the memory unchanged until the
  // mark LendVideo answered is at most TakenMark(), which is when the
  // program has read it. Lending passes WriteVideo by: it is for encoders
  // whose WriteVideo writes the bytes to videoInFd as they are, and only
  // when videoInFd is a pipe (CanLendVideo).
  virtual bool CanLendVideo();
  // All of the bytes go into the pipe; the mark of their end, or -1 when
  // the pipe refused them (the program is gone).
  int64_t LendVideo(const void* data, int bytes);
  int64_t TakenMark() const { return lentBuffers_ - pipeBuffers_; }
  // The pipe's room in buffers of a memory page each.
  int PipeBuffers() const { return pipeBuffers_; }

  // Fields, in order.
  int32_t framing = 0;  // kFramingY4m, or 0 for bare frames
  int bigOutFd = -1;
  int audioOutFd = -1;
  int32_t pass = 1;
  const char* prefPrefix = nullptr;
  bool consoleCaptured = false;
  bool videoPipe = false;
  bool audioIn = false;
  bool noAudio = false;
  bool audioOutPipe = false;
  bool bigOutPipe = false;
  bool progressFromEncoder = false;
  bool filterInEncoder = false;
  bool audioFilterInEncoder = false;
  std::string commandLine;
  int32_t container = 0;
  int videoInFd = -1;
  int audioInFd = -1;
  int videoChildFd = -1, audioChildFd = -1, bigOutChildFd = -1, audioOutChildFd = -1;
  const VideoFormatInfo* videoFormat = nullptr;

  // The console poll's limits.
  static constexpr int kConsoleBuffer = 512;
  static constexpr int kConsoleWindowMs = 500;
  static constexpr int kExitWaitMs = 10000;
  // How long a program fed through a pipe has to show that it runs.
  static constexpr int kStartCheckMs = 250;
  static constexpr int kVideoInPipeBytes = 1 << 20;

 protected:
  // Writes the buffer to fd until it is all out or a write fails: the count
  // written, or -1 when nothing went out (platform WriteAll fails the whole
  // call instead).
  static int WriteUntilError(int fd, const void* data, int bytes);
  void CloseChildEnds();
  // Starts the program of the line (process object present) with the
  // child-side pipe ends; with video on the child's standard input that
  // becomes the video input. The child-side ends are closed here either
  // way. False when the program cannot start.
  bool SpawnChild(const char* line);
  // The descriptor the console is read from, -1 when none.
  int ConsoleFd() const;

 private:
  std::mutex closeLock_;
  // Lending: pipe buffers filled so far (each holds one page or part of
  // one) and the pipe's room in buffers; at most that many buffers are
  // unread, so whatever lies further back has been taken.
  int64_t lentBuffers_ = 0;
  int pipeBuffers_ = 0;
};

// The video encoder family's descriptor table: one row per VideoEncoderType,
// in index order.
std::span<const BackEndDesc<CVideoEncoder>> VideoEncoderTable();
// The row of an overall.video.encoder index; null for an index without one.
const BackEndDesc<CVideoEncoder>* FindVideoEncoder(int index);
// The video encoder for an overall.video.encoder index, with its row's
// flags, preference prefix, framing and accepts list; null for an index
// without one.
std::unique_ptr<CVideoEncoder> CreateVideoEncoder(int index);
