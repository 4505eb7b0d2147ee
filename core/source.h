// The producers of raw audio (PCM) and raw video frames for the transcoding
// pipeline. A CAudioSource delivers PCM; a CVideoSource delivers whole
// frames and, over a second pipe, the task's audio, so that one decoder
// program can feed both streams.
//
// Decoder programs write a small header and then raw data into pipes whose
// descriptor numbers are named on their command line. "No descriptor" is
// -1; every descriptor held in audioFd, videoFd and videoAudioFd belongs to
// the source, which closes it.
//
// Return conventions the pipeline relies on:
//  - ReadAudio: bytes read (> 0); 0 when the descriptor reports EBADF; -1
//    at the end, on any other error, without a descriptor, or when the
//    byte limit is reached.
//  - ReadFrame: the frame size for a complete frame; 0 when no frame is
//    available yet; negative at the end (limit, short read, decoder gone).
//  - ReadVideo: length when everything arrived, the count read so far
//    when the pipe ended early, -1 when nothing was read or on an error.
#pragma once

#include "core/encoder.h"
#include "core/videoformat.h"

#include <cstdint>
#include <string>
#include <vector>

// Wire form of the record: Encode writes 36 bytes; Decode reads length
// bytes over the record (at most 36; fields past them keep their values)
// and returns false for a negative length or one above 36.
void EncodeVideoFormatInfo(const VideoFormatInfo& info, uint8_t* out);
bool DecodeVideoFormatInfo(const uint8_t* data, int length, VideoFormatInfo* info);

// The largest picture side a decoder sends.
constexpr int32_t kMaxFrameSide = 32768;
// A frame size a decoder can send: both sides 1 to kMaxFrameSide and a
// frame of the colour kind that fits a frame buffer (GetFrameSize).
bool IsPlausibleFrameSize(const VideoFormatInfo& info);

// Reads a 44-byte WAV header into rate, channels and bits; false when it is
// not a RIFF/WAVE PCM header.
bool ParseWavHeader(const uint8_t* header, int* rate, int* channels, int* bits, uint32_t* dataSize);

// Little-endian numbers of the decoder headers.
uint32_t GetLe32(const uint8_t* p);
uint32_t GetLe16(const uint8_t* p);

// Reads from fd until length bytes arrived, retrying interrupted reads:
// the count (less at the end of the stream), or -1 when nothing came or a
// read failed.
int ReadFullFrom(int fd, void* buffer, int length);

// The task's source path followed, for each following task of the same
// non-zero group, by a quote, the separator (a blank when null), a quote
// and that task's path. The caller puts the result between one pair of
// quotes. Every path goes through the process layer's quoting, so what the
// caller writes as "<list>" splits into exactly one argument per file.
// Empty for a missing task or path.
std::string MakeSourceFileList(TaskItem* task, const char* separator);
// The same list with the paths as they are (the value of the task variable
// SourceFile, which the macro expansion escapes itself).
std::string MakeSourceFileListText(TaskItem* task, const char* separator);
// The files of that list, one text each: the task's source and the sources
// of the following tasks of its group.
std::vector<std::string> GetSourceFileGroup(TaskItem* task);

class CAudioSource : public CEncoder, public CSource {
 public:
  explicit CAudioSource(const char* name = nullptr);
  ~CAudioSource() override;

  const char* GetName() override;

  // Slots 18 to 32.
  virtual bool Open(CTranscodeContext* ctx);                 // 18
  virtual void Shutdown();                                   // 19
  virtual int Seek(int positionMs);                          // 20
  virtual int ReadAudio(void* buffer, int length);           // 21
  virtual bool StartCapture();                               // 22
  virtual int StopCapture();                                 // 23
  virtual uint64_t GetPosition();                            // 24
  virtual void Reset(CTranscodeContext* ctx);                // 25
  // The file the decoder reads, as text for between one pair of quotes
  // (escaped like MakeSourceFileList, whichever branch answers).
  virtual std::string GetSourceFile(TaskItem* task);         // 26
  // The demuxed track file of the selected audio stream, or the external
  // audio file when the task uses one, as plain text; empty when the
  // task's own files are the input.
  std::string GetAudioTrackFile(TaskItem* task);
  // The one file an in-process reader opens: that file, else the task's
  // source, as plain text.
  std::string GetSourcePath(TaskItem* task);
  virtual bool ReadHeader(CTranscodeContext* ctx);           // 27
  virtual int WriteInput(const void* buffer, int length);    // 28
  virtual bool IsRunning();                                  // 29
  virtual bool CanFilterAudio();                             // 30
  virtual void SetDecoderPriority();                         // 31
  virtual int GetThreadCount();                              // 32

  // Writes wavHeader and copies rate, channels and bits into the format.
  void SetWavHeader(int rate, int channelCount, int bits, int64_t dataSize);
  void SetWavHeaderFromStream(const AudioStreamInfo* stream, int64_t dataSize);

  // Shared pieces of the pipe protocol.
  // The process flags a decoder needs: stdin and stdout pipes for a player
  // in slave mode, else the stdin pipe when it is fed its input, and the
  // stdout pipe when it writes PCM to its standard output.
  static uint32_t DecoderProcessFlags(bool slave, bool feed, bool pcmOnStdout);
  // Starts a decoder with processFlags whose command line names the
  // inherited descriptors in inheritFds (count of them, -1 entries
  // skipped); the parent's copies of those ends are closed afterwards.
  // With aliveWaitMs > 0 the start counts only when the program still runs
  // after that time or has ended with exit code 0 (a short source decoded
  // into the pipes). false (with the process destroyed, and logged) on
  // failure.
  bool StartDecoder(const std::string& commandLine, uint32_t processFlags, int* inheritFds, int count,
                    int aliveWaitMs);
  // The start check of a program read or fed through pipes (a decoder's
  // alive wait, a video encoder's start wait). With overlapStartCheck set
  // before the start, the start does not wait: the caller reads or feeds
  // the program from its first moment and asks ConfirmStarted once its
  // threads run. ConfirmStarted waits until the program has run its wait
  // and answers false (logged) when it ended with an exit code other than
  // 0 by then; true when no check was left to the caller. Asked once.
  bool overlapStartCheck = false;
  bool ConfirmStarted();
  // Ends the decoder: waits waitMs for it, else terminates it, and destroys
  // the process object.
  void StopDecoder(int waitMs);
  // Reads the WAV stream's head from fd up to its data (the chunks before
  // it are skipped), keeps the canonical header of the stream in
  // wavHeader, copies the format and calls Reset; false (logged) for a
  // stream that is not PCM WAV.
  bool ReadWavHeaderFrom(int fd, CTranscodeContext* ctx);
  // ReadAudio's rules on the given descriptor: a read cut by the byte
  // limit is rounded down to a multiple of `multiple` bytes.
  int ReadPcmFrom(int fd, void* buffer, int length, int multiple = 4);

  // Fields, in order.
  bool feedInput = false;
  int32_t lengthMs = 0;
  uint64_t bytesRead = 0;
  uint64_t byteLimit = UINT64_MAX;
  uint8_t wavHeader[kWavHeaderSize] = {0};
  int audioFd = -1;

 protected:
  // What a start does with its check of waitMs (see overlapStartCheck):
  // true when it is left to ConfirmStarted or the program passed it.
  bool CheckStart(int waitMs);

 private:
  bool startCheckPending_ = false;
  uint32_t startTick_ = 0;
  int startWaitMs_ = 0;
};

class CVideoSource : public CAudioSource {
 public:
  explicit CVideoSource(const char* name = nullptr);
  ~CVideoSource() override;

  const char* GetName() override;
  int WriteVideo(const void* data, int bytes) override;

  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  int ReadAudio(void* buffer, int length) override;
  int StopCapture() override;
  uint64_t GetPosition() override;
  void SetDecoderPriority() override;
  int GetThreadCount() override;

  // Slots 33 to 39.
  virtual int ReadVideo(void* buffer, int length);                                    // 33
  virtual int ReadFrame(void* buffer);                                                // 34
  virtual int SetupFrames(CTranscodeContext* ctx);                                    // 35
  virtual std::string GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd);  // 36
  // Escaped for between quotes, as GetSourceFile.
  // The demuxed track file of the selected video stream, as plain text;
  // empty when the task's own files are the input.
  std::string GetVideoTrackFile(TaskItem* task);
  virtual std::string GetVideoSourceFile(TaskItem* task, const char* separator);      // 37
  virtual bool CanFilterVideo();                                                      // 38
  virtual bool Probe(TaskItem* task);                                                 // 39

  // The pipe protocol of the decoder programs: creates the video pipe
  // (videoPipeSize bytes) and, with hasAudio, the audio pipe, builds the
  // command line with GetCommandLine from their write ends, starts the
  // decoder and keeps the read ends in videoFd and videoAudioFd. false
  // (after Shutdown) when the decoder cannot start or is gone after
  // aliveWaitMs with an exit code other than 0. With showLine the command
  // line is shown to the user first.
  bool OpenPipes(CTranscodeContext* ctx, uint32_t processFlags, int videoPipeSize, int aliveWaitMs,
                 bool showLine = false);
  // Reads the 32-bit length and the VideoFormatInfo from videoFd into
  // videoFormat, and with hasAudio the WAV header from videoAudioFd. A
  // frame rate with denominator 0 or above 120 fps is replaced by the
  // task's first video stream's rate. false for a short or too long header
  // and for a frame size no decoder sends (IsPlausibleFrameSize; logged).
  bool ReadPipeHeaders(CTranscodeContext* ctx);
  // Reads the 32-bit length (at most maxLength) and that much of the video
  // description from the video pipe (ReadVideo) into videoFormat; false
  // for a short header, a longer length or a frame size no decoder sends
  // (logged).
  bool ReadFormatRecord(int maxLength = kVideoFormatInfoSize);

  // Fields, in order.
  uint32_t frameCount = 0;
  uint32_t frameLimit = UINT32_MAX;
  int32_t frameSize = 0;
  VideoFormatInfo videoFormat;
  int videoFd = -1;
  int videoAudioFd = -1;
  bool hasAudio = false;
  bool slaveMode = false;
};

constexpr int kVideoPipeSize = 1 << 20;
constexpr int kDecoderAliveWaitMs = 500;
constexpr int kDecoderStopWaitMs = 250;
