// The WAV and headerless PCM writer: writes the PCM it is fed into the
// destination itself, or one file per channel (audioenc.pcm.separate), or
// into a pipe that ReadOutput reads back (destination "-").
//
// Contract: Start creates the output files (false when one cannot be
// created, or when more channels are asked for separately than
// kMaxChannelFiles). WriteHeader takes the stream's 44-byte WAV header,
// writes it to every output (WAV format only; a separate file's header is
// for one channel) and refuses a header that is not PCM or whose channels
// do not fit. WriteAudio deals interleaved samples to the channel files
// through one buffer per channel; a sample frame split across two calls is
// completed by the next one. It returns the bytes taken, or -1 when an
// output cannot be written. Close completes the WAV headers of files with
// the sizes written and ends the pipe's stream; Finish closes everything.
//
// Threads: Start and Finish run on the transcode context's thread,
// WriteHeader, WriteAudio and Close on the audio encode thread (the job
// keeps Finish after that thread is done), ReadOutput on a reader's thread.
#pragma once

#include "encoders/audioencoder.h"
#include "encoders/outputpipe.h"

#include <array>
#include <string>
#include <vector>

class CPcm : public CAudioEncoder {
 public:
  CPcm();
  ~CPcm() override;

  void Close(int stream) override;                              // 1
  int WriteAudio(const void* data, int bytes) override;         // 3
  bool Prepare(TaskItem*) override { return true; }             // 7
  int ReadOutput(void* buffer, int bytes) override;             // 15
  std::string GetFileExt(TaskItem* task) override;              // 17
  bool Start(const char* destination, TaskItem* task, const char* command) override;  // 18
  void Finish() override;                                       // 19
  bool WriteHeader(const uint8_t* header) override;             // 21

  // The file of channel k (1-based) for a destination: the destination
  // itself for channel 1, else "_ch" + k before the extension of its file
  // name (appended when the name has none).
  static std::string ChannelFileName(const std::string& destination, int k);

  static constexpr int kMaxChannelFiles = 6;
  static constexpr int kOutputPipeSize = 65536;
  static constexpr int kChannelBufferBytes = 65536;
  // A reader finding the stream ended looks once more after this time.
  static constexpr int kPipeRetryMs = 500;

  // Fields, in order.
  std::array<int, kMaxChannelFiles> outputs;
  std::array<uint8_t, kWavHeaderSize> header{};
  bool hasHeader = false;
  COutputPipe pipe;  // destination "-"
  int32_t channels = 0;
  int32_t sampleBytes = 0;
  bool separate = false;

 private:
  bool IsWav() const;
  // Opens or closes channel files until exactly count are open; false
  // (logged) when one cannot be created or count is above the limit.
  bool OpenChannelFiles(int count);
  int OpenOutput(const std::string& path);
  // Appends the sample frames to the channel buffers, writing out full ones.
  bool DealFrames(const uint8_t* frames, int count);
  bool FlushChannel(int channel);
  void CompleteWavHeaders();
  void CloseOutputs();

  std::string destination_;
  bool toPipe_ = false;
  int openFiles_ = 0;
  int64_t dataBytes_ = 0;                         // per channel file when separate
  std::vector<uint8_t> pending_;                  // the start of a sample frame
  std::vector<std::vector<uint8_t>> channelBuf_;  // separate only
};
