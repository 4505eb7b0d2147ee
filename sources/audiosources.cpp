/*
 * Delivers a task's audio as PCM in three ways: from wave files read directly, from a decoder
 * program's standard output, or from a WAV stream that a program writes into a pipe. The table
 * maps a source type to the function that makes its object. Open acquires the files or starts the
 * program, and must come before Reset, which turns the context's length and start into a byte
 * limit and a position. ReadAudio then delivers until bytesRead meets byteLimit or the input ends,
 * and Shutdown releases what Open acquired. Sources on a pipe need ReadHeader before the first
 * read, because the header comes first in the stream.
 */
#include "sources/audiosources.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sources/apedecoder.h"
#include "sources/decoderlines.h"
#include "sources/mplayeropts.h"
#include "core/sourceargs.h"
#include "core/wavstream.h"
#include "sources/winampinput.h"
#include "staging/sources_standin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The sizes asked of CreatePipePair for each program's pipe.
constexpr int kMPlayerPipeSize = 131072;
constexpr int kMEncoderPipeSize = 524288;
constexpr int kFFmpegPipeSize = 32768;
// FFmpeg is given this long to write its stream header.
constexpr int kFFmpegStartPauseMs = 200;
// A composed channel is 16-bit mono.
constexpr int kComposedSampleBytes = 2;

TaskItem* OwnerOf(CTranscodeContext* ctx) { return ctx ? ctx->owner : nullptr; }

// overall.audio.channels as the number of composed channel files.
int ComposedChannels() {
  // The preference is an index, not a count: choice 3 gives 2 channels and choice 6 gives 6, while
  // one outside the table gives 1. No entry may exceed kMaxComposedChannels, the size of the
  // per-channel arrays.
  static const int kByChoice[] = {1, 1, 1, 2, 4, 5, 6};
  const int choice = GetPrefInt("overall.audio.channels");
  return choice >= 0 && choice < static_cast<int>(sizeof kByChoice / sizeof kByChoice[0]) ? kByChoice[choice] : 1;
}

// The length cut so that bytesRead stays within byteLimit, rounded down to
// multiple; 0 when nothing may be read.
int CutToLimit(uint64_t bytesRead, uint64_t byteLimit, int length, uint64_t multiple) {
  if (bytesRead >= byteLimit || length <= 0) return 0;
  uint64_t want = static_cast<uint64_t>(length);
  // With 1000 bytes read, a limit of 1010 and a length of 64, 10 bytes remain, which a multiple of
  // 4 cuts to 8. The result never exceeds length, so it fits an int again.
  if (bytesRead + want > byteLimit) want = byteLimit - bytesRead;
  if (multiple > 1) want -= want % multiple;
  return static_cast<int>(want);
}

// A failed fstat and an empty file both give 0, so callers cannot tell them apart.
uint64_t FileLength(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The family's table and factory

const AudioSourceRow kAudioSourceRows[] = {
    {kAudioSrcDefault, "Default Audio Source", "", 0, MakeSource<CAudioSource, CAudioSource>},
    {kAudioSrcMPlayer, "MPlayer", "audiosrc.mplayer", kAsRunsDecoder | kAsFilters,
     MakeSource<CAudioSource, CMplayerSource>},
    {kAudioSrcMEncoder, "MEncoder", "videosrc.mencoder", kAsRunsDecoder | kAsFilters,
     MakeSource<CAudioSource, CMEncoderAudioSource>},
    {kAudioSrcFFmpeg, "FFmpeg", "videoenc.ffmpeg", kAsRunsDecoder, MakeSource<CAudioSource, CFFmpegAudioSource>},
    {kAudioSrcWinamp, "Winamp Input Plugins", "audiosrc.winamp", kAsInProcess, MakeSource<CAudioSource, CWinampInput>},
    {kAudioSrcAvs, "AVISynth", "videosrc.avisynth", kAsInProcess | kAsLaterPart,
     MakeSource<CAudioSource, CAvsAudioSource>},
    {kAudioSrcCapture, "Default Audio Source", "", kAsInProcess | kAsLaterPart, CreateAudioCapSource},
    {kAudioSrcLame, "LAME Decoder", "audiosrc.lame", kAsRunsDecoder, MakeSource<CAudioSource, CLameDecoder>},
    {kAudioSrcFlac, "FLAC Decoder", "audioenc.flac", kAsRunsDecoder, MakeSource<CAudioSource, CFLACDecoder>},
    {kAudioSrcWavPack, "WavPack Decoder", "audioenc.wavpack", kAsRunsDecoder,
     MakeSource<CAudioSource, CWavPackDecoder>},
    {kAudioSrcApe, "APE Decoder", "audioenc.ape", kAsInProcess, MakeSource<CAudioSource, CAPEDecoder>},
    {kAudioSrcWaveFile, "Waveform File", "audiosrc.wave", kAsInProcess, MakeSource<CAudioSource, CWaveFileSource>},
    {kAudioSrcWaveChannels, "Waveform Channel Composer", "audiofilter.channels", kAsInProcess,
     MakeSource<CAudioSource, CMultiWaveFileSource>},
    {kAudioSrcCD, "CD Audio", "", kAsInProcess | kAsLaterPart, MakeSource<CAudioSource, CCDAudioSource>},
};
const int kAudioSourceRowCount = static_cast<int>(sizeof kAudioSourceRows / sizeof kAudioSourceRows[0]);

const AudioSourceRow* FindAudioSourceRow(int type) {
  return FindSourceRow(kAudioSourceRows, kAudioSourceRowCount, type);
}

std::unique_ptr<CAudioSource> CreateAudioSource(int type) {
  const AudioSourceRow* row = FindAudioSourceRow(type);
  return row ? row->create() : nullptr;
}

// ---------------------------------------------------------------------------
// CWaveFileSource

CWaveFileSource::CWaveFileSource() : CAudioSource("Waveform File") { logger.SetName("Waveform File"); }

CWaveFileSource::~CWaveFileSource() = default;

const char* CWaveFileSource::GetName() { return "Waveform File"; }

uint64_t CWaveFileSource::BytesOf(uint64_t ms) const {
  // At 176400 bytes per second, 15 ms are 2646 bytes, cut to 2644 for 4-byte frames. The product
  // is 64-bit, so long times do not overflow. An unset rate gives 0, which Reset takes as no limit
  // of its own.
  const uint64_t bytes = static_cast<uint64_t>(bytesPerSecond > 0 ? bytesPerSecond : 0) * ms / 1000;
  const uint64_t block = blockAlign > 0 ? static_cast<uint64_t>(blockAlign) : 1;
  return bytes - bytes % block;
}

bool CWaveFileSource::Open(CTranscodeContext* ctx) {
  // A second Open on the same object must not leak the file of the first.
  CloseFd(audioFd);
  const std::string path = GetSourcePath(OwnerOf(ctx));
  if (path.empty()) return false;
  audioFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (audioFd < 0) {
    logger.LogString("Cannot open " + path + ": " + std::strerror(errno), true);
    return false;
  }
  // The values of an earlier file are dropped before the header is read, because only a known data
  // size replaces them below.
  dataSize = UINT32_MAX;
  byteLimit = UINT64_MAX;
  WavStreamFormat f;
  std::string why;
  switch (ReadWavHead(audioFd, &f, &why)) {
    case WavHead::kPcm:
      // A size of 0 is what streaming writers leave: the data runs to the end.
      if (f.dataSize != 0) dataSize = f.dataSize;
      byteLimit = dataSize;
      dataOffset_ = f.dataOffset;
      SetWavHeader(f.rate, f.channels, f.bits, dataSize == UINT32_MAX ? -1 : static_cast<int64_t>(dataSize));
      return true;
    case WavHead::kNotPcm:
      logger.LogString(path + ": " + why, true);
      CloseFd(audioFd);
      return false;
    // These two results are not errors: they leave the switch and the file is read as raw samples.
    case WavHead::kNotRiff:
    case WavHead::kNoData:
      break;
  }
  // No data chunk: the whole file is raw PCM.
  byteLimit = FileLength(audioFd);
  dataOffset_ = 0;
  // ReadWavHead has already consumed bytes from the file, and without going back those samples
  // would be lost. A file that cannot seek is refused here.
  if (::lseek(audioFd, 0, SEEK_SET) != 0) {
    CloseFd(audioFd);
    return false;
  }
  // dataSize stays all ones for a raw file, so Seek leaves byteLimit alone.
  SetWavHeader(44100, 2, 16, 0);
  return true;
}

void CWaveFileSource::Reset(CTranscodeContext* ctx) {
  bytesRead = 0;
  if (bitsPerSample == 0) bitsPerSample = 16;
  if (bytesPerSecond == 0) DeriveRates();
  if (ctx) {
    // A length of 0 or less means the whole file: BytesOf gives 0 and the limit falls back to
    // dataSize. Without a context, the limit set by Open stays.
    byteLimit = BytesOf(static_cast<uint64_t>(ctx->length > 0 ? ctx->length : 0));
    if (byteLimit == 0) byteLimit = dataSize;
    if (dataSize < byteLimit) byteLimit = dataSize;
    // Seek must come last, since it may lower the limit just computed and counts from the cleared
    // bytesRead.
    if (ctx->start != 0) Seek(ctx->start);
  }
}

int CWaveFileSource::Seek(int positionMs) {
  // A position of 0 or less moves nothing; it does not rewind the file.
  if (positionMs > 0 && audioFd >= 0) {
    const uint64_t skip = BytesOf(static_cast<uint64_t>(positionMs));
    ::lseek(audioFd, static_cast<off_t>(dataOffset_ + skip), SEEK_SET);
    // The data chunk ends where it ends, wherever reading starts.
    if (dataSize != UINT32_MAX) {
      // In a file with 1764000 data bytes at 176400 per second, a start of 8000 ms skips 1411200
      // and leaves 352800. A limit of 882000 for 5000 ms is then lowered to 352800, so chunks
      // after the data are not read as sound. The subtraction below is unsigned and needs
      // bytesRead to be no greater than byteLimit.
      const uint64_t left = skip < dataSize ? dataSize - skip : 0;
      if (byteLimit - bytesRead > left) byteLimit = bytesRead + left;
    }
  }
  return positionMs;
}

int CWaveFileSource::ReadAudio(void* buffer, int length) {
  // Whole sample frames only, so that the last one is never split.
  const int block = blockAlign > 0 ? blockAlign : 1;
  return ReadPcmFrom(audioFd, buffer, length - length % block, block);
}

void CWaveFileSource::Shutdown() { CloseFd(audioFd); }

// ---------------------------------------------------------------------------
// CMultiWaveFileSource

CMultiWaveFileSource::CMultiWaveFileSource() {
  logger.SetName("Waveform Channel Composer");
}

CMultiWaveFileSource::~CMultiWaveFileSource() { CloseChannels(); }

const char* CMultiWaveFileSource::GetName() { return "Waveform Channel Composer"; }

void CMultiWaveFileSource::CloseChannels() {
  // Open, its failure path, Shutdown and the destructor come here, so slots may already be closed
  // or never have been opened.
  for (int& fd : channelFds) CloseFd(fd);
}

std::string CMultiWaveFileSource::ChannelFileName(const std::string& base, int channel) {
  std::string name = base;
  size_t dot = name.find_last_of('.');
  const size_t sep = name.find_last_of("/\\");
  // A dot inside a directory name, as in /a.b/song, is not an extension.
  if (dot != std::string::npos && sep != std::string::npos && dot < sep) dot = std::string::npos;
  size_t digit;
  if (dot != std::string::npos && EqualsNoCase(name.c_str() + dot + 1, "wav")) {
    // A bare .wav has no character in front of the dot that could serve as the digit.
    if (dot == 0 || (sep != std::string::npos && dot == sep + 1)) return {};
    // For a .wav name, the character before the dot is the digit to change; for others the
    // extension is replaced by 1.wav, so song.flac becomes song1.wav.
    digit = dot - 1;
  } else {
    if (dot != std::string::npos) name.erase(dot);
    digit = name.size();
    name += "1.wav";
  }
  const int value = GetPrefInt(StrPrintf("audiofilter.channels.channel%d", channel).c_str());
  // The preference is an offset from the character already there, with 1 keeping it: song1.wav
  // with value 2 gives song2.wav, and song3.wav with value 2 gives song4.wav. The channel number
  // only chooses which preference is read.
  name[digit] = static_cast<char>(name[digit] - 1 + value);
  return name;
}

// On failure the descriptor may stay open in channelFds; Open closes the whole set. Channel 0 must
// be opened first, as the others are compared with its rate.
bool CMultiWaveFileSource::OpenChannel(int i, const std::string& file, int digit) {
  channelFds[i] = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (channelFds[i] < 0) {
    logger.LogString(file + " does not exist which is referenced as waveform file for channel " +
                         static_cast<char>(digit),
                     true);
    return false;
  }
  WavStreamFormat f;
  std::string why;
  const WavHead head = ReadWavHead(channelFds[i], &f, &why);
  if (head == WavHead::kNotPcm || (head == WavHead::kPcm && f.channels != 1)) {
    logger.LogString(file + " is not a mono waveform file. Waveform file for channel composition must be mono", true);
    return false;
  }
  if (head == WavHead::kPcm && f.bits != 8 * kComposedSampleBytes) {
    logger.LogString(file + " is not a 16-bit waveform file. Waveform file for channel composition must be 16-bit",
                     true);
    return false;
  }
  if (head == WavHead::kPcm) {
    // A size of 0 is taken as unknown here too, and the file is then read to its end.
    channelDataSizes[i] = f.dataSize != 0 ? f.dataSize : UINT32_MAX;
    channelOffsets_[i] = f.dataOffset;
    channelRates_[i] = f.rate;
    MakeWavHeader(channelHeaders[i], f.rate, 1, f.bits, channelDataSizes[i]);
  } else {
    // A channel file without a RIFF header is read whole as raw samples.
    if (FileLength(channelFds[i]) == 0 || ::lseek(channelFds[i], 0, SEEK_SET) != 0) {
      logger.LogString("Invalid waveform file for channel composition", true);
      return false;
    }
    channelDataSizes[i] = UINT32_MAX;
    channelOffsets_[i] = 0;
    channelRates_[i] = 44100;
    MakeWavHeader(channelHeaders[i], 44100, 2, 16, 0);
  }
  // One rate serves the composed stream, and Seek uses the first channel's rate for every file, so
  // a different rate would put the channels out of step.
  if (i > 0 && channelRates_[i] != channelRates_[0]) {
    logger.LogString(file + " has another sample rate than the first channel's file", true);
    return false;
  }
  // The all-ones 64-bit value marks a channel whose bytes are not counted; ReadAudio checks for it
  // before subtracting.
  channelLeft_[i] = channelDataSizes[i] == UINT32_MAX ? UINT64_MAX : channelDataSizes[i];
  return true;
}

bool CMultiWaveFileSource::Open(CTranscodeContext* ctx) {
  CloseChannels();
  channelCount = ComposedChannels();
  const std::string base = GetSourcePath(OwnerOf(ctx));
  for (int i = 0; i < channelCount; ++i) {
    const std::string file = ChannelFileName(base, i + 1);
    // A name that is not empty ends in .wav, so the digit is the fifth character from the end: in
    // song2.wav, index 4 of 9.
    const char digit = file.empty() ? '?' : file[file.size() - 5];
    if (file.empty() || !OpenChannel(i, file, digit)) {
      if (file.empty()) logger.LogString("Invalid waveform file for channel composition", true);
      CloseChannels();
      return false;
    }
  }
  sampleBytes = kComposedSampleBytes;
  SetWavHeader(channelRates_[0], channelCount, 8 * kComposedSampleBytes, 0);
  byteLimit = UINT64_MAX;
  return true;
}

void CMultiWaveFileSource::Reset(CTranscodeContext* ctx) {
  bytesRead = 0;
  if (bytesPerSecond == 0) DeriveRates();
  if (ctx) {
    // The rate here is that of the composed stream: six 16-bit channels at 44100 Hz make 529200
    // bytes per second, in frames of 12 bytes.
    byteLimit = BytesOf(static_cast<uint64_t>(ctx->length > 0 ? ctx->length : 0));
    // With no length given, the shortest channel file decides where the stream ends.
    if (byteLimit == 0) byteLimit = UINT64_MAX;
    if (ctx->start != 0) Seek(ctx->start);
  }
}

int CMultiWaveFileSource::Seek(int positionMs) {
  if (positionMs <= 0) return positionMs;
  // The time becomes whole samples before bytes, so a sample is never split: 1500 ms at 44100 Hz
  // is 66150 samples, or 132300 bytes in each mono file. The same skip for every file keeps the
  // channels aligned.
  const uint64_t samples = static_cast<uint64_t>(channelRates_[0]) * static_cast<uint64_t>(positionMs) / 1000;
  const uint64_t skip = samples * kComposedSampleBytes;
  for (int i = 0; i < channelCount; ++i) {
    if (channelFds[i] < 0) continue;
    ::lseek(channelFds[i], static_cast<off_t>(channelOffsets_[i] + skip), SEEK_SET);
    // A start past the end of a file of known size leaves 0 bytes, and the next ReadAudio returns
    // -1.
    if (channelDataSizes[i] != UINT32_MAX)
      channelLeft_[i] = skip < channelDataSizes[i] ? channelDataSizes[i] - skip : 0;
  }
  return positionMs;
}

int CMultiWaveFileSource::ReadAudio(void* buffer, int length) {
  if (channelCount < 1 || !buffer) return -1;
  const int frameBytes = channelCount * sampleBytes;
  // For six channels a frame has 12 bytes, so a length of 4096 is cut to 4092, or 341 frames.
  const int want = CutToLimit(bytesRead, byteLimit, length, static_cast<uint64_t>(frameBytes));
  int frames = want / frameBytes;
  if (frames <= 0) return -1;
  // One read per channel file into its own scratch, then interleaved; the
  // channel that ends first ends the composition.
  std::vector<uint8_t> scratch(static_cast<size_t>(frames) * sampleBytes);
  auto* out = static_cast<uint8_t*>(buffer);
  for (int c = 0; c < channelCount; ++c) {
    // Stopping at the data size keeps chunks that follow the samples out of the sound.
    const uint64_t left = channelLeft_[c] / static_cast<uint64_t>(sampleBytes);
    const int n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(frames), left));
    const int got = n > 0 ? ReadFullFrom(channelFds[c], scratch.data(), n * sampleBytes) : 0;
    const int samples = got > 0 ? got / sampleBytes : 0;
    if (channelLeft_[c] != UINT64_MAX) channelLeft_[c] -= static_cast<uint64_t>(samples) * sampleBytes;
    // frames can only shrink, so later channels read no more than the shortest so far. Samples
    // already placed beyond it for earlier channels are not counted in the returned bytes.
    frames = std::min(frames, samples);
    // Samples go one frame apart: with two channels, frame 2 of channel 1 lands at byte 2 * 4 + 1
    // * 2 = 10.
    for (int f = 0; f < frames; ++f)
      std::memcpy(out + static_cast<size_t>(f) * frameBytes + c * sampleBytes, scratch.data() + f * sampleBytes,
                  static_cast<size_t>(sampleBytes));
  }
  if (frames <= 0) return -1;
  const int bytes = frames * frameBytes;
  bytesRead += static_cast<uint64_t>(bytes);
  return bytes;
}

void CMultiWaveFileSource::Shutdown() { CloseChannels(); }

// ---------------------------------------------------------------------------
// Decoder programs writing raw PCM to their standard output

CPipeDecoder::CPipeDecoder(const char* name, bool showLine) : CAudioSource(name), showLine_(showLine) {
  logger.SetName(name);
}

bool CPipeDecoder::Open(CTranscodeContext* ctx) {
  byteLimit = UINT64_MAX;
  TaskItem* task = OwnerOf(ctx);
  if (!task || !IsDecodableSource(GetSourcePath(task))) return false;
  CreateProcessObject(kCpStdout);
  const std::string line = BuildCommandLine(ctx);
  // The LAME decoder passes false for showLine, so its command line is not announced.
  if (showLine_) CoreNotify(kNotifyCommandLine, line.c_str());
  if (!process->Create(line.c_str())) {
    logger.LogString(process->LastError(), true);
    DestroyProcessObject();
    return false;
  }
  const AudioStreamInfo* a = task->audioStreams;
  // Raw PCM has no header to read the format from, so the task's first stream must describe what
  // the program writes. Without a stream, the format is left as it was.
  if (a) SetFormat(a->sampleRate, a->channels, a->sampleBits, 0);
  return true;
}

void CPipeDecoder::Shutdown() { DestroyProcessObject(); }

int CPipeDecoder::ReadAudio(void* buffer, int length) {
  if (!process || !buffer) return -1;
  // Reads are cut to multiples of 4 bytes, so a length below 4 gives -1, as the end does.
  const int want = CutToLimit(bytesRead, byteLimit, length, 4);
  if (want <= 0) return -1;
  const int n = process->ReadFull(buffer, want);
  if (n < 0) return -1;
  bytesRead += static_cast<uint64_t>(n);
  return n;
}

namespace {

// " --skip=" and the start in samples of the task's first audio stream.
std::string SkipSamples(CTranscodeContext* ctx) {
  const TaskItem* task = OwnerOf(ctx);
  if (!ctx || ctx->start <= 0 || !task || !task->audioStreams) return {};
  // A start of 2500 ms at 48000 Hz gives 120000 samples. The product is 64-bit because an hour at
  // that rate already passes 32 bits.
  const long long samples = static_cast<long long>(ctx->start) * task->audioStreams->sampleRate / 1000;
  return StrPrintf(" --skip=%lld", samples);
}

std::string QuotedSourceFile(CAudioSource* s, CTranscodeContext* ctx) {
  return " \"" + s->GetSourceFile(OwnerOf(ctx)) + "\"";
}

}  // namespace

CLameDecoder::CLameDecoder() : CPipeDecoder("LAME Decoder", false) {}
const char* CLameDecoder::GetName() { return "LAME Decoder"; }
std::string CLameDecoder::BuildCommandLine(CTranscodeContext* ctx) {
  // With -t, LAME writes no WAV header, which CPipeDecoder needs since it treats every byte as
  // sound; the final dash sends the output to standard output.
  return Q(GetPrefString("audioenc.lame.path")) + " --silent --decode -t " + GetPrefString("audiosrc.lame.options") +
         QuotedSourceFile(this, ctx) + " -";
}

CFLACDecoder::CFLACDecoder() : CPipeDecoder("FLAC Decoder", true) {}
const char* CFLACDecoder::GetName() { return "FLAC Decoder"; }
std::string CFLACDecoder::BuildCommandLine(CTranscodeContext* ctx) {
  // Raw output does not state its byte order or sign, so both are fixed here; -c writes to
  // standard output.
  return Q(GetPrefString("audioenc.flac.path")) + " --force-raw-format --endian=little --sign=signed -d -c" +
         SkipSamples(ctx) + QuotedSourceFile(this, ctx);
}

CWavPackDecoder::CWavPackDecoder() : CPipeDecoder("WavPack Decoder", true) {}
const char* CWavPackDecoder::GetName() { return "WavPack Decoder"; }
std::string CWavPackDecoder::BuildCommandLine(CTranscodeContext* ctx) {
  // -r asks for raw samples without a header, and the final dash selects standard output.
  return Q(GetPrefString("audioenc.wavpack.decoderPath")) + " -r" + SkipSamples(ctx) + QuotedSourceFile(this, ctx) +
         " -";
}

// ---------------------------------------------------------------------------
// MPlayer and MEncoder writing a WAV stream into a pipe

CPlayerAudioSource::CPlayerAudioSource(const char* name, int pipeSize) : CAudioSource(name), pipeSize_(pipeSize) {
  logger.SetName(name);
}

bool CPlayerAudioSource::Open(CTranscodeContext* ctx) {
  // An open pipe means the program was already started, so a repeated call does not start a second
  // one.
  if (audioFd >= 0) return true;
  TaskItem* task = OwnerOf(ctx);
  if (!task || !IsDecodableSource(GetSourcePath(task))) return false;
  byteLimit = UINT64_MAX;
  int writeEnd = -1;
  if (!CreatePipePair(&audioFd, &writeEnd, pipeSize_)) return false;
  // The command line contains the number of the write end, so the pipe must exist before the line
  // is built.
  const std::string line = BuildCommandLine(ctx, writeEnd);
  CoreNotify(kNotifyCommandLine, line.c_str());
  CreateProcessObject(DecoderProcessFlags(false, feedInput, false));
  process->InheritFd(writeEnd);
  const bool started = process->Create(line.c_str());
  // The program holds its own copy by now. While this one stayed open, the read end would never
  // report the end of the stream.
  CloseFd(writeEnd);
  if (!started) {
    logger.LogString(process->LastError(), true);
    Shutdown();
  }
  return started;
}

void CPlayerAudioSource::Shutdown() {
  // The process object marks a started source. Open creates it before a start can fail, so its
  // failure path gets past this test and closes the read end.
  if (!process) return;
  // Closing the read end first makes a program blocked on a full pipe fail its write instead of
  // waiting for a reader.
  CloseFd(audioFd);
  DestroyProcessObject();
}

bool CPlayerAudioSource::ReadHeader(CTranscodeContext* ctx) { return ReadWavHeaderFrom(audioFd, ctx); }

int CPlayerAudioSource::ReadAudio(void* buffer, int length) {
  if (audioFd < 0 || !buffer) return -1;
  const int want = CutToLimit(bytesRead, byteLimit, length, 4);
  if (want <= 0) return -1;
  const int n = ReadFullFrom(audioFd, buffer, want);
  // An end or a failed read is returned as it came and leaves the count unchanged.
  if (n > 0) bytesRead += static_cast<uint64_t>(n);
  return n;
}

int CPlayerAudioSource::WriteInput(const void* buffer, int length) {
  return process ? process->Write(buffer, length) : 0;
}

CMplayerSource::CMplayerSource() : CPlayerAudioSource("MPlayer", kMPlayerPipeSize) {}
const char* CMplayerSource::GetName() { return "MPlayer"; }
std::string CMplayerSource::BuildCommandLine(CTranscodeContext* ctx, int pipeFd) {
  TaskItem* task = OwnerOf(ctx);
  if (!task) return {};
  const AudioStreamInfo* track = ctx->GetAudioTrack();
  std::string s = Q(GetPrefString("videosrc.mplayer.path")) + " -quiet -nomsgcolor -benchmark";
  s += BuildMPlayerOptions(task, nullptr, track, false) + BuildAudioFilters(task, track);
  s += " -vo null -ao pcm:waveheader:fast:pipe=0x" + PipeHandleText(pipeFd);
  if (!ctx->videoEnabled) s += GetPrefInt("audiosrc.mplayer.bypassVideo") ? " -vc null" : " -vc dummy";
  // With feedInput set, the program reads the data from its standard input, which WriteInput
  // supplies.
  return s + (feedInput ? std::string(" -") : QuotedSourceFile(this, ctx));
}

CMEncoderAudioSource::CMEncoderAudioSource() : CPlayerAudioSource("MEncoder", kMEncoderPipeSize) {}
const char* CMEncoderAudioSource::GetName() { return "MEncoder"; }
std::string CMEncoderAudioSource::BuildCommandLine(CTranscodeContext* ctx, int pipeFd) {
  TaskItem* task = OwnerOf(ctx);
  if (!task) return {};
  const AudioStreamInfo* track = ctx->GetAudioTrack();
  std::string s = Q(GetPrefString("videosrc.mencoder.path")) + " -quiet -oac pcm -pcmopts pipe=0x" +
                  PipeHandleText(pipeFd) + " -ovc frameno -of rawvideo";
  s += BuildMPlayerOptions(task, nullptr, track, true) + BuildAudioFilters(task, track);
  // The sound leaves through the pipe, so the main output file is of no use. The space at the end
  // separates the source that follows.
  s += " -o NUL ";
  return s + (feedInput ? std::string("-") : "\"" + GetSourceFile(task) + "\"");
}

// ---------------------------------------------------------------------------
// CFFmpegAudioSource

CFFmpegAudioSource::CFFmpegAudioSource() : CAudioSource("FFmpeg") { logger.SetName("FFmpeg"); }

const char* CFFmpegAudioSource::GetName() { return "FFmpeg"; }

std::string CFFmpegAudioSource::BuildCommandLine(CTranscodeContext* ctx, int pipeFd) {
  TaskItem* task = OwnerOf(ctx);
  if (!task) return {};
  std::string s = Q(GetPrefString("videoenc.ffmpeg.path")) + " -i " + QuotedSourceFile(this, ctx) + " -vn";
  // Placed after -i, -ss applies to the output: FFmpeg decodes from the beginning and discards
  // what comes before the start.
  if (ctx->start > 0) s += " -ss " + SecondsText(ctx->start);
  const int rate = GetPrefInt("audiofilter.resample.samplerate");
  const int trackRate = task->audioStreams ? task->audioStreams->sampleRate : 0;
  // Cleared first, so that a rate from an earlier command line does not remain when none is passed
  // now.
  resampleRate = 0;
  // With a wanted rate of 44100 and down-sampling only, a 48000 Hz track is resampled and a 32000
  // Hz one is not. A track of unknown rate is resampled as well.
  if (rate != 0 && (!GetPrefInt("audiofilter.resample.downSamplingOnly") || trackRate == 0 || trackRate > rate)) {
    resampleRate = rate;
    s += StrPrintf(" -ar %d", rate);
  }
  return s + StrPrintf(" -acodec pcm_s16le -f wav pipe:%d", pipeFd);
}

bool CFFmpegAudioSource::Open(CTranscodeContext* ctx) {
  TaskItem* task = OwnerOf(ctx);
  if (!task || !IsDecodableSource(GetSourcePath(task))) return false;
  CloseFd(audioFd);
  int ends[1] = {-1};
  if (!CreatePipePair(&audioFd, &ends[0], kFFmpegPipeSize)) return false;
  const std::string line = BuildCommandLine(ctx, ends[0]);
  CoreNotify(kNotifyCommandLine, line.c_str());
  if (!StartDecoder(line, DecoderProcessFlags(false, feedInput, false), ends, 1, 0)) {
    Shutdown();
    // Shutdown returns early when no process object exists, so the read end is closed here as
    // well.
    CloseFd(audioFd);
    return false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kFFmpegStartPauseMs));
  return true;
}

bool CFFmpegAudioSource::ReadHeader(CTranscodeContext* ctx) { return ReadWavHeaderFrom(audioFd, ctx); }

void CFFmpegAudioSource::Shutdown() {
  if (!process) return;
  CloseFd(audioFd);
  DestroyProcessObject();
}
