/*
 * Provides the base audio and video sources that feed raw PCM and frames from a decoder child
 * process into the pipeline, plus the header codecs and file-list builders they need. A pipe run
 * goes through OpenPipes, which creates the pipes and starts the decoder, then ReadPipeHeaders,
 * then SetupFrames, and after that ReadFrame and ReadAudio until they report the end. Shutdown
 * stops the child and closes the read ends. The byte and frame counters, their limits and the
 * stream format are members shared by these steps, so a step taken out of order works with stale
 * values.
 */
#include "core/source.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/jobhelpers.h"
#include "core/prefs.h"
#include "platform/system.h"
#include "platform/text.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "core/sourceargs.h"
#include "core/wavstream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t GetLe16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8); }

namespace {

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Pipes hand over data in pieces, so the loop goes on until length is reached. A failed read
// returns -1 even when some bytes had arrived, whereas an early end returns the shorter count;
// callers must compare the result with length.
int ReadFullFrom(int fd, void* buffer, int length) {
  if (fd < 0 || !buffer || length <= 0) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  int got = 0;
  while (got < length) {
    const ssize_t r = ::read(fd, p + got, static_cast<size_t>(length - got));
    if (r > 0) got += static_cast<int>(r);
    else if (r == 0) break;
    else if (errno != EINTR) return -1;
  }
  return got > 0 ? got : -1;
}

namespace {

int ThreadCountFor(const char* maskKey) { return AllowedProcessorCount(static_cast<uint32_t>(GetPrefInt(maskKey))); }

// With fewer than minCpusForNormal processors the child runs below normal priority. A mask of 0
// means no restriction is configured, and the affinity is then left alone.
void SetChildPriority(CChildProcess* process, int minCpusForNormal, const char* maskKey) {
  if (!process) return;
  process->SetPriority(CoreProcessorCount() < minCpusForNormal ? kPriorityBelowNormal : kPriorityNormal);
  const uint32_t mask = static_cast<uint32_t>(GetPrefInt(maskKey));
  if (mask != 0) process->SetAffinity(mask);
}

// The text inside a pair of quotes that the command-line splitter reads
// back as exactly the source's argument (core/sourceargs.h).
std::string QuotedInner(const std::string& text) { return QuotedSourceArgument(text); }

}  // namespace

// The sides are bounded before GetFrameSize is called, so values straight from a decoder's header
// never reach the size calculation unchecked.
bool IsPlausibleFrameSize(const VideoFormatInfo& info) {
  if (info.width < 1 || info.height < 1 || info.width > kMaxFrameSide || info.height > kMaxFrameSide) return false;
  return GetFrameSize(info.width, info.height, info.colorKind) > 0;
}

void EncodeVideoFormatInfo(const VideoFormatInfo& info, uint8_t* out) {
  // The order of these nine fields is the wire format, each a 4-byte little-endian number. The
  // pointer table in DecodeVideoFormatInfo must list them in the same order.
  const int32_t f[9] = {info.colorKind, info.width,     info.height,    info.fieldOrder, info.fpsNum,
                        info.fpsDen,    info.aspectNum, info.aspectDen, info.frameCount};
  for (int i = 0; i < 9; ++i) PutLe32(out + 4 * i, static_cast<uint32_t>(f[i]));
}

bool DecodeVideoFormatInfo(const uint8_t* data, int length, VideoFormatInfo* info) {
  if (!info || length < 0 || length > kVideoFormatInfoSize || (length > 0 && !data)) return false;
  uint8_t rec[kVideoFormatInfoSize];
  // The record is first filled with the current values and then overwritten from the front, which
  // is how a short one keeps the later fields. With length 12 only colorKind, width and height
  // change; a length that ends inside a field replaces just that field's low bytes.
  EncodeVideoFormatInfo(*info, rec);
  if (length > 0) std::memcpy(rec, data, static_cast<size_t>(length));
  int32_t* f[9] = {&info->colorKind, &info->width,     &info->height,    &info->fieldOrder, &info->fpsNum,
                   &info->fpsDen,    &info->aspectNum, &info->aspectDen, &info->frameCount};
  for (int i = 0; i < 9; ++i) *f[i] = static_cast<int32_t>(GetLe32(rec + 4 * i));
  return true;
}

// Works at fixed offsets, so h must hold 44 bytes, the format chunk must be exactly 16 bytes long
// and the data chunk must follow at once. The outputs are written only after every check has
// passed, and each may be null.
bool ParseWavHeader(const uint8_t* h, int* rate, int* channels, int* bits, uint32_t* dataSize) {
  if (!h) return false;
  if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 || std::memcmp(h + 12, "fmt ", 4) != 0 ||
      GetLe32(h + 16) != 16 || GetLe16(h + 20) != 1 || std::memcmp(h + 36, "data", 4) != 0)
    return false;
  const int ch = static_cast<int>(GetLe16(h + 22));
  const uint32_t sr = GetLe32(h + 24);
  const int b = static_cast<int>(GetLe16(h + 34));
  if (ch < 1 || sr < 1 || sr > 10000000 || b < 8 || b > 64 || b % 8 != 0) return false;
  // A byte rate the format record cannot hold is not a real stream.
  if (static_cast<int64_t>(sr) * (ch * b / 8) > INT32_MAX) return false;
  if (rate) *rate = static_cast<int>(sr);
  if (channels) *channels = ch;
  if (bits) *bits = b;
  if (dataSize) *dataSize = GetLe32(h + 40);
  return true;
}

// The walk only goes forward from task and stops at the first one of another group, so starting in
// the middle of a group leaves out its earlier members. Group 0 means ungrouped and gives just the
// one file. The queue is locked because next links are followed.
std::vector<std::string> GetSourceFileGroup(TaskItem* task) {
  std::vector<std::string> files;
  if (!task || !task->source || !*task->source) return files;
  files.push_back(task->source);
  if (task->group != 0) {
    QueueLock g = LockQueue();
    for (TaskItem* t = task->next; t && t->group == task->group; t = t->next)
      if (t->source && *t->source) files.push_back(t->source);
  }
  return files;
}

namespace {
// Builds the inside of a quoted list: files a and b with a blank separator give a" "b, which the
// caller's outer quotes turn into "a" "b". An empty separator counts as a blank, just like null.
// The part function decides whether each path is escaped.
std::string SourceList(TaskItem* task, const char* separator, std::string (*part)(const std::string&)) {
  const std::string sep = separator && *separator ? separator : " ";
  std::string out;
  const std::vector<std::string> files = GetSourceFileGroup(task);
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += '"' + sep + '"';
    out += part(files[i]);
  }
  return out;
}
std::string AsIs(const std::string& s) { return s; }
}  // namespace

std::string MakeSourceFileList(TaskItem* task, const char* separator) {
  return SourceList(task, separator, QuotedInner);
}

std::string MakeSourceFileListText(TaskItem* task, const char* separator) {
  return SourceList(task, separator, AsIs);
}

// ---------------------------------------------------------------------------
// CAudioSource

CAudioSource::CAudioSource(const char*) {
  fileExt = "out";
  logger.SetName("Default Audio Source");
  SetFormat(44100, 2, 16, 0);
}

CAudioSource::~CAudioSource() {
  // The descriptor belongs to the source.
  CloseFd(audioFd);
}

const char* CAudioSource::GetName() { return "Default Audio Source"; }

bool CAudioSource::Open(CTranscodeContext*) { return true; }
void CAudioSource::Shutdown() {}
int CAudioSource::Seek(int) { return -1; }

int CAudioSource::ReadPcmFrom(int fd, void* buffer, int length, int multiple) {
  if (fd < 0 || !buffer || length <= 0 || bytesRead >= byteLimit) return -1;
  uint64_t want = static_cast<uint64_t>(length);
  if (bytesRead + want > byteLimit) {
    // Only the read that would cross the limit is cut. With 1002 bytes left and a multiple of 4,
    // 1000 are asked for; once those have arrived, the next call finds 2 left, rounds to 0 and
    // reports the end, so no partial sample group is requested.
    want = byteLimit - bytesRead;
    if (multiple > 1) want -= want % static_cast<uint64_t>(multiple);
  }
  if (want == 0) return -1;  // a read of nothing is the end
  for (;;) {
    const ssize_t r = ::read(fd, buffer, static_cast<size_t>(want));
    if (r > 0) {
      bytesRead += static_cast<uint64_t>(r);
      return static_cast<int>(r);
    }
    if (r == 0) return -1;
    if (errno == EINTR) continue;
    return errno == EBADF ? 0 : -1;
  }
}

int CAudioSource::ReadAudio(void* buffer, int length) { return ReadPcmFrom(audioFd, buffer, length); }

bool CAudioSource::StartCapture() { return true; }
int CAudioSource::StopCapture() { return -1; }

// Milliseconds from the bytes delivered: at 176400 bytes a second tenth is 17640, and 176400 bytes
// read give 176400 * 100 / 17640 = 1000.
uint64_t CAudioSource::GetPosition() {
  // A format of fewer than 10 bytes a second cannot give a position.
  const uint64_t tenth = bytesPerSecond > 0 ? static_cast<uint64_t>(bytesPerSecond) / 10 : 0;
  if (tenth == 0) return 0;
  return bytesRead * 100 / tenth;
}

// Lifts the byte limit as well as clearing the count, so a caller that wants a limit must set it
// after this call. The seek comes last, when the counters and rates are ready for an override of
// Seek; its result is ignored.
void CAudioSource::Reset(CTranscodeContext* ctx) {
  bytesRead = 0;
  if (bitsPerSample == 0) bitsPerSample = 16;
  if (bytesPerSecond == 0) DeriveRates();
  byteLimit = UINT64_MAX;
  if (ctx && ctx->start != 0) Seek(ctx->start);
}

std::string CAudioSource::GetAudioTrackFile(TaskItem* task) {
  if (!task) return {};
  const int aid = GetPrefInt("overall.decoding.aid");
  AudioStreamInfo* s = task->audioStreams;
  // The preference is a zero-based index into the stream list. An index past the end leaves s
  // null, and a negative one skips the loop but is refused by the next test; both fall through to
  // the external audio file.
  for (int i = 0; s && i < aid; ++i) s = s->next;
  if (aid >= 0 && s && s->trackFile && *s->trackFile) return s->trackFile;
  if (task->HasFlag(kTaskExtAudio) && task->audioFile && *task->audioFile) return task->audioFile;
  return {};
}

std::string CAudioSource::GetSourcePath(TaskItem* task) {
  const std::string track = GetAudioTrackFile(task);
  if (!track.empty() || !task || !task->source) return track;
  return task->source;
}

std::string CAudioSource::GetSourceFile(TaskItem* task) {
  if (!task) return {};
  // Every answer is text for between one pair of quotes, like the list.
  const std::string track = GetAudioTrackFile(task);
  if (!track.empty()) return QuotedInner(track);
  return MakeSourceFileList(task, " ");
}

bool CAudioSource::ReadHeader(CTranscodeContext*) { return true; }
int CAudioSource::WriteInput(const void*, int length) { return length; }
bool CAudioSource::IsRunning() { return process && process->IsRunning(nullptr); }
bool CAudioSource::CanFilterAudio() { return false; }
void CAudioSource::SetDecoderPriority() { SetChildPriority(process, 2, "overall.audio.decAffinity"); }
int CAudioSource::GetThreadCount() { return ThreadCountFor("overall.audio.decAffinity"); }

// A negative dataSize is passed on to the header as it is, but the format stores 0 in its place. A
// bit depth of 0 is taken as 16.
void CAudioSource::SetWavHeader(int rate, int channelCount, int bits, int64_t dataSize) {
  if (bits == 0) bits = 16;
  MakeWavHeader(wavHeader, rate, channelCount, bits, dataSize);
  SetFormat(rate, channelCount, bits, dataSize > 0 ? dataSize : 0);
}

void CAudioSource::SetWavHeaderFromStream(const AudioStreamInfo* stream, int64_t dataSize) {
  if (!stream) {
    SetWavHeader(44100, 2, 16, dataSize);
    return;
  }
  SetWavHeader(stream->sampleRate, stream->channels, stream->sampleBits, dataSize);
}

uint32_t CAudioSource::DecoderProcessFlags(bool slave, bool feed, bool pcmOnStdout) {
  if (slave) return kCpStdin | kCpStdout;
  uint32_t f = 0;
  if (feed) f |= kCpStdin;
  if (pcmOnStdout) f |= kCpStdout;
  return f;
}

bool CAudioSource::StartDecoder(const std::string& commandLine, uint32_t processFlags, int* inheritFds, int count,
                                int aliveWaitMs) {
  // The descriptors must be registered with the process object before Spawn, since the command
  // line refers to them by number and the child has to own them when it starts.
  CreateProcessObject(processFlags);
  for (int i = 0; i < count; ++i)
    if (inheritFds[i] >= 0) process->InheritFd(inheritFds[i]);
  bool ok = !commandLine.empty() && process->Spawn(commandLine.c_str());
  if (!ok) logger.LogString(commandLine.empty() ? "No decoder command line" : process->LastError(), true);
  // The child has its copies; the reader sees the end when it exits.
  for (int i = 0; i < count; ++i) CloseFd(inheritFds[i]);
  // A decoder that has already ended counts only when it succeeded: a short
  // source may be decoded into the pipes within the wait.
  if (ok && aliveWaitMs > 0) ok = CheckStart(aliveWaitMs);
  if (!ok) DestroyProcessObject();
  return ok;
}

// Notes the start time and the wait, then either leaves the check pending for ConfirmStarted or
// carries it out at once. In the overlapped case true only means that the program was spawned.
bool CAudioSource::CheckStart(int waitMs) {
  startCheckPending_ = true;
  startTick_ = GetTickCount32();
  startWaitMs_ = waitMs;
  return overlapStartCheck || ConfirmStarted();
}

bool CAudioSource::ConfirmStarted() {
  if (!startCheckPending_) return true;
  startCheckPending_ = false;
  if (!process) return false;
  // Time already spent since the start is taken off the wait: with 500 ms wanted and 120 gone, 380
  // remain. The unsigned subtraction stays right when the tick counter wraps, for example from
  // 0xFFFFFFF0 to 0x10, which gives 32.
  const uint32_t spent = GetTickCount32() - startTick_;
  const int left = spent >= static_cast<uint32_t>(startWaitMs_) ? 0 : startWaitMs_ - static_cast<int>(spent);
  int exitCode = 0;
  // The order matters: IsRunning fills exitCode, which is tested only after it has answered that
  // the program is gone. A Wait result of 0 passes without looking at the exit code.
  if (process->Wait(left) == 0 || process->IsRunning(&exitCode) || exitCode == 0) return true;
  logger.LogString(StrPrintf("%s ended at once with exit code %d", GetName(), exitCode), true);
  return false;
}

// Returns at once without a process object, so Shutdown can be called when no decoder was started.
void CAudioSource::StopDecoder(int waitMs) {
  if (!process) return;
  if (process->Wait(waitMs) != 1) process->Terminate();
  DestroyProcessObject();
}

bool CAudioSource::ReadWavHeaderFrom(int fd, CTranscodeContext* ctx) {
  // Decoders put other chunks (LIST, fact) before the data and may write
  // the extensible format record: the chunks are walked to the data, and
  // wavHeader gets the canonical header of the stream.
  WavStreamFormat f;
  std::string why;
  if (fd < 0 || ReadWavHead(fd, &f, &why) != WavHead::kPcm) {
    if (fd >= 0) logger.LogString("The decoder's audio is not a PCM WAV stream: " + why, true);
    return false;
  }
  // A size of 0 or one from kWavUnknownSize up is what a decoder writes when it cannot know the
  // length. Such a stream gets -1 in the header and 0 in the format.
  const bool known = f.dataSize != 0 && f.dataSize < kWavUnknownSize;
  MakeWavHeader(wavHeader, f.rate, f.channels, f.bits, known ? static_cast<int64_t>(f.dataSize) : -1);
  SetFormat(f.rate, f.channels, f.bits, known ? f.dataSize : 0);
  // Must follow SetFormat, because Reset derives a missing byte rate from the format and may seek
  // to the job's start.
  Reset(ctx);
  return true;
}

// ---------------------------------------------------------------------------
// CVideoSource

CVideoSource::CVideoSource(const char* name) : CAudioSource(name) {
  logger.SetName("Default Source");
  videoFormat = VideoFormatInfo();
  hasAudio = false;
  slaveMode = false;
  MakeWavHeader(wavHeader, 44100, 2, 16, kWavUnknownSize);
  frameCount = 0;
  frameLimit = UINT32_MAX;
}

CVideoSource::~CVideoSource() {
  CloseFd(videoFd);
  CloseFd(videoAudioFd);
}

const char* CVideoSource::GetName() { return "Default Source"; }

int CVideoSource::WriteVideo(const void* data, int bytes) {
  if (!process) return -1;
  return process->Write(data, bytes);
}

bool CVideoSource::Open(CTranscodeContext* ctx) {
  if (hasAudio) Reset(ctx);
  return true;
}

// The decoder is given its wait while the read ends are still open, so one that is finishing does
// not hit a broken pipe. One blocked on a full pipe cannot finish, and is terminated after the
// wait.
void CVideoSource::Shutdown() {
  StopDecoder(kDecoderStopWaitMs);
  CloseFd(videoFd);
  CloseFd(videoAudioFd);
}

int CVideoSource::ReadAudio(void* buffer, int length) { return ReadPcmFrom(videoAudioFd, buffer, length); }
int CVideoSource::StopCapture() { return 0; }
uint64_t CVideoSource::GetPosition() { return 0; }
void CVideoSource::SetDecoderPriority() { SetChildPriority(process, 3, "overall.video.decAffinity"); }
int CVideoSource::GetThreadCount() { return ThreadCountFor("overall.video.decAffinity"); }

// Collects a block over as many reads as it takes, as a frame may be larger than what the pipe
// holds. A closed descriptor or the end of the pipe returns what has arrived; another error
// discards it and returns -1.
int CVideoSource::ReadVideo(void* buffer, int length) {
  if (videoFd < 0 || !buffer || length <= 0) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  int got = 0;
  while (got < length) {
    const ssize_t r = ::read(videoFd, p + got, static_cast<size_t>(length - got));
    if (r > 0) {
      got += static_cast<int>(r);
      continue;
    }
    if (r == 0) break;
    if (errno == EINTR) continue;
    // A descriptor that has been closed ends the stream; reading it again
    // would never succeed.
    if (errno == EBADF) break;
    return -1;
  }
  return got > 0 ? got : -1;
}

// Needs SetupFrames first, since a frameSize of 0 reads as the end. A partial last frame is
// dropped and not counted.
int CVideoSource::ReadFrame(void* buffer) {
  if (frameCount >= frameLimit || frameSize <= 0) return -1;
  if (ReadVideo(buffer, frameSize) != frameSize) return -1;
  ++frameCount;
  return frameSize;
}

int CVideoSource::SetupFrames(CTranscodeContext* ctx) {
  frameCount = 0;
  if (ctx && videoFormat.fpsDen != 0) {
    const double frames = (ctx->length / 1000.0) * videoFormat.fpsNum / videoFormat.fpsDen;
    // The range is tested before the cast, as converting a double that does not fit is undefined.
    // A length of 10000 ms at 30000/1001 gives 299.7, so 299 frames; a result of 0, from an empty,
    // negative or oversized length, becomes no limit below. Without a context or with a zero
    // denominator the earlier limit stays.
    frameLimit = (frames >= 0 && frames < 4294967295.0) ? static_cast<uint32_t>(frames) : 0;
  }
  if (frameLimit == 0) frameLimit = UINT32_MAX;
  frameSize = GetFrameSize(videoFormat.width, videoFormat.height, videoFormat.colorKind);
  return frameSize;
}

// The empty answer makes StartDecoder fail, so a class that uses OpenPipes has to override this.
std::string CVideoSource::GetCommandLine(CTranscodeContext*, int, int) { return {}; }

std::string CVideoSource::GetVideoTrackFile(TaskItem* task) {
  if (!task) return {};
  const int vid = GetPrefInt("overall.decoding.vid");
  VideoStreamInfo* s = task->videoStreams;
  for (int i = 0; s && i < vid; ++i) s = s->next;
  if (vid >= 0 && s && s->trackFile && *s->trackFile) return s->trackFile;
  return {};
}

std::string CVideoSource::GetVideoSourceFile(TaskItem* task, const char* separator) {
  if (!task) return {};
  const std::string track = GetVideoTrackFile(task);
  if (!track.empty()) return QuotedInner(track);
  return MakeSourceFileList(task, separator);
}

bool CVideoSource::CanFilterVideo() { return false; }
bool CVideoSource::Probe(TaskItem*) { return false; }

bool CVideoSource::OpenPipes(CTranscodeContext* ctx, uint32_t processFlags, int videoPipeSize, int aliveWaitMs,
                             bool showLine) {
  byteLimit = UINT64_MAX;
  CloseFd(videoFd);
  CloseFd(videoAudioFd);
  // The write ends meant for the child: video first, then audio, which stays -1 without hasAudio
  // and is skipped when descriptors are inherited.
  int fds[2] = {-1, -1};
  if (!CreatePipePair(&videoFd, &fds[0], videoPipeSize)) {
    videoFd = -1;
    return false;
  }
  if (hasAudio && !CreatePipePair(&videoAudioFd, &fds[1], 0)) {
    videoAudioFd = -1;
    CloseFd(fds[0]);
    CloseFd(videoFd);
    return false;
  }
  // Built only now because the text contains the numbers of the write ends just created.
  // StartDecoder closes those ends on success and failure alike, which leaves only the read ends
  // for Shutdown.
  const std::string command = GetCommandLine(ctx, fds[0], fds[1]);
  if (showLine) CoreNotify(kNotifyCommandLine, command.c_str());
  if (!StartDecoder(command, processFlags, fds, 2, aliveWaitMs)) {
    Shutdown();
    return false;
  }
  return true;
}

bool CVideoSource::ReadFormatRecord(int maxLength) {
  uint8_t len[4];
  if (ReadVideo(len, 4) != 4) return false;
  const uint32_t n = GetLe32(len);
  // Checked before the read, as n comes from the pipe and rec has a fixed size. An n of 0 is
  // accepted and leaves videoFormat as it was, though its frame size must still pass the test
  // below.
  if (n > static_cast<uint32_t>(maxLength) || n > static_cast<uint32_t>(kVideoFormatInfoSize)) return false;
  uint8_t rec[kVideoFormatInfoSize];
  if (n > 0 && ReadVideo(rec, static_cast<int>(n)) != static_cast<int>(n)) return false;
  DecodeVideoFormatInfo(rec, static_cast<int>(n), &videoFormat);
  if (!IsPlausibleFrameSize(videoFormat)) {
    logger.LogString(StrPrintf("The decoder's video header gives a frame size of %dx%d, which no decoder sends.",
                               videoFormat.width, videoFormat.height),
                     true);
    return false;
  }
  return true;
}

bool CVideoSource::ReadPipeHeaders(CTranscodeContext* ctx) {
  if (!ReadFormatRecord()) return false;
  // The zero test comes first to keep the division from running on it. A rate of 120/1 is kept,
  // while 90000/1 is replaced by the task's rate, which is not tested again.
  const bool badRate = videoFormat.fpsDen == 0 ||
                       static_cast<double>(videoFormat.fpsNum) / videoFormat.fpsDen > 120.0;
  if (badRate && ctx && ctx->owner && ctx->owner->videoStreams) {
    const VideoStreamInfo* v = ctx->owner->videoStreams;
    videoFormat.fpsNum = v->fpsNum;
    videoFormat.fpsDen = v->fpsDen;
  }
  if (hasAudio && !ReadWavHeaderFrom(videoAudioFd, ctx)) return false;
  return true;
}
