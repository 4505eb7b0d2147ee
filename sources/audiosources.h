// The audio sources and CreateAudioSource, the factory that makes one from
// an AudioSourceType. The table kAudioSourceRows describes every type (its
// class's display name, preference prefix and what it does); the factory
// reads it, and so do the tests.
//
// Here: the wave-file reader and the channel composer, the decoder
// programs that write raw PCM on their standard output (LAME, FLAC,
// WavPack) and the ones that write a WAV stream into a pipe (MPlayer,
// MEncoder, FFmpeg). The Monkey's Audio decoder is in sources/apedecoder.h,
// the Winamp input plug-in host in sources/winampinput.h; the AviSynth,
// capture and audio-CD sources are made through their stand-ins.
//
// Every class keeps the fields and return conventions of CAudioSource
// (sources/source.h). Byte arithmetic is 64-bit; reads and seeks of PCM
// files stay on whole sample frames (the block align) and start at the
// file's real data offset.
//
// Threads: Open, Reset, ReadHeader and Shutdown run on the context's
// thread, ReadAudio on the audio decode thread; a source takes no lock.
#pragma once

#include "core/source.h"
#include "sources/sourcetypes.h"

#include <memory>

// What an audio source type does (bits of AudioSourceRow::flags).
enum AudioSourceFlags : unsigned {
  kAsRunsDecoder = 0x1,  // starts a decoder program
  kAsInProcess = 0x2,    // decodes in this process (a file, a library, a plug-in)
  kAsFilters = 0x4,      // applies the audio filter chain itself (CanFilterAudio)
  kAsLaterPart = 0x8,    // stands in for a source that is built elsewhere
};

struct AudioSourceRow {
  int type;            // AudioSourceType
  const char* name;    // the class's display name (CEncoder::GetName)
  const char* prefix;  // the preference group of its settings, "" when none
  unsigned flags;      // AudioSourceFlags
  std::unique_ptr<CAudioSource> (*create)();
};

extern const AudioSourceRow kAudioSourceRows[];
extern const int kAudioSourceRowCount;
const AudioSourceRow* FindAudioSourceRow(int type);

// The source of an AudioSourceType; null for a type without a row.
std::unique_ptr<CAudioSource> CreateAudioSource(int type);

// A WAV file, or a raw PCM file (44100 Hz, 2 channels, 16 bits) when it has
// no RIFF header.
class CWaveFileSource : public CAudioSource {
 public:
  CWaveFileSource();
  ~CWaveFileSource() override;
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  int Seek(int positionMs) override;
  // Reads whole sample frames within the limit.
  int ReadAudio(void* buffer, int length) override;
  void Reset(CTranscodeContext* ctx) override;

  uint32_t dataSize = UINT32_MAX;  // of the "data" chunk, all ones when not known

 protected:
  // The bytes of ms of the format, rounded down to whole sample frames.
  uint64_t BytesOf(uint64_t ms) const;
  uint64_t dataOffset_ = 0;  // the file position of the first sample
};

constexpr int kMaxComposedChannels = 6;

// One mono WAV file per output channel (name1.wav, name2.wav, ...),
// interleaved into one stream of 16-bit samples.
class CMultiWaveFileSource : public CWaveFileSource {
 public:
  CMultiWaveFileSource();
  ~CMultiWaveFileSource() override;
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  int Seek(int positionMs) override;
  // Interleaves one sample of every channel per frame; returns the bytes
  // placed (-1 when none), so the last frames of the files are delivered.
  int ReadAudio(void* buffer, int length) override;
  void Reset(CTranscodeContext* ctx) override;

  // The file of channel (1-based) for a base name; "" when the name has no
  // place for a channel digit.
  static std::string ChannelFileName(const std::string& base, int channel);

  int channelFds[kMaxComposedChannels] = {-1, -1, -1, -1, -1, -1};
  uint8_t channelHeaders[kMaxComposedChannels][kWavHeaderSize] = {};
  uint32_t channelDataSizes[kMaxComposedChannels] = {};
  int channelCount = 0;
  int sampleBytes = 0;

 private:
  void CloseChannels();
  bool OpenChannel(int index, const std::string& file, int digit);
  uint64_t channelOffsets_[kMaxComposedChannels] = {};
  uint64_t channelLeft_[kMaxComposedChannels] = {};  // data bytes left in the file
  int channelRates_[kMaxComposedChannels] = {};
};

// A decoder program that writes raw PCM to its standard output; the format
// is the task's first audio stream's.
class CPipeDecoder : public CAudioSource {
 public:
  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  int Seek(int positionMs) override { return positionMs; }
  int ReadAudio(void* buffer, int length) override;
  // The decoder's command line for the task and context.
  virtual std::string BuildCommandLine(CTranscodeContext* ctx) = 0;

 protected:
  explicit CPipeDecoder(const char* name, bool showLine);
  bool showLine_;
};

class CLameDecoder : public CPipeDecoder {
 public:
  CLameDecoder();
  const char* GetName() override;
  std::string BuildCommandLine(CTranscodeContext* ctx) override;
};

class CFLACDecoder : public CPipeDecoder {
 public:
  CFLACDecoder();
  const char* GetName() override;
  std::string BuildCommandLine(CTranscodeContext* ctx) override;
};

class CWavPackDecoder : public CPipeDecoder {
 public:
  CWavPackDecoder();
  const char* GetName() override;
  std::string BuildCommandLine(CTranscodeContext* ctx) override;
};

// MPlayer or MEncoder decoding the task's audio into a WAV stream on a pipe
// (its read end is audioFd).
class CPlayerAudioSource : public CAudioSource {
 public:
  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  bool ReadHeader(CTranscodeContext* ctx) override;
  int ReadAudio(void* buffer, int length) override;
  int WriteInput(const void* buffer, int length) override;
  bool CanFilterAudio() override { return true; }
  virtual std::string BuildCommandLine(CTranscodeContext* ctx, int pipeFd) = 0;

 protected:
  CPlayerAudioSource(const char* name, int pipeSize);
  int pipeSize_;
};

class CMplayerSource : public CPlayerAudioSource {
 public:
  CMplayerSource();
  const char* GetName() override;
  std::string BuildCommandLine(CTranscodeContext* ctx, int pipeFd) override;
};

class CMEncoderAudioSource : public CPlayerAudioSource {
 public:
  CMEncoderAudioSource();
  const char* GetName() override;
  std::string BuildCommandLine(CTranscodeContext* ctx, int pipeFd) override;
};

// FFmpeg decoding the task's audio into a WAV stream on a pipe.
class CFFmpegAudioSource : public CAudioSource {
 public:
  CFFmpegAudioSource();
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  bool ReadHeader(CTranscodeContext* ctx) override;
  std::string BuildCommandLine(CTranscodeContext* ctx, int pipeFd);

  int resampleRate = 0;  // the rate passed with " -ar ", 0 when none
};
