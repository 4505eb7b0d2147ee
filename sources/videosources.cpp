/*
 * Gives each kind of video source its way to start a decoder, learn the picture and sound format
 * and deliver frames. CreateVideoSource looks the type up in one table; the object is then used in
 * the order Open, ReadHeader, frame and audio reads, Shutdown. The pipes exist before the process
 * that writes to them, and the format is read from them in the order the decoder sends it. Open or
 * ReadHeader sets the frame size, which the frame reads depend on. The plain file source runs no
 * decoder and hands out blocks of the file.
 */
#include "sources/videosources.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "platform/process.h"
#include "platform/text.h"
#include "sources/playerconsole.h"
#include "core/sourceargs.h"
#include "staging/sources_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kMEncoderAudioPipeSize = 524288;
constexpr int kOverlayPipeSize = 16384;
constexpr int kWMPipeSize = 65536;
// The player prints its playback banner before it writes the first frame;
// this long it may take to open a slow source.
constexpr unsigned kBannerWaitMs = 30000;
constexpr unsigned kPositionWaitMs = 1000;
constexpr const char* kPlaybackBanner = "Starting playback...";
// The longest YUV4MPEG2 stream header line read.
constexpr int kMaxY4mHeader = 95;
// A header rate above this many frames per second is not the stream's.
constexpr int kMaxHeaderFps = 120;
// The audio format record of the Windows Media decoder: six 32-bit fields.
constexpr int kWMAudioRecordSize = 24;

// The PCM of the audio pipe, read until length bytes arrived (these
// decoders' audio has no byte limit).
int ReadAudioPipe(CVideoSource* s, void* buffer, int length) {
  const int n = ReadFullFrom(s->videoAudioFd, buffer, length);
  // The result for the end or an error must not enter the byte count, hence only positive counts
  // are added.
  if (n > 0) s->bytesRead += static_cast<uint64_t>(n);
  return n;
}

// A header rate with a zero denominator or above kMaxHeaderFps is replaced
// by the task's first video stream's rate.
void ReplaceImplausibleRate(VideoFormatInfo& f, CTranscodeContext* ctx) {
  // The zero test comes first and guards the division. Whole numbers are compared, so 120000/1001
  // gives 119 and stays, while 1000/1 is replaced.
  const bool bad = f.fpsDen == 0 || f.fpsNum / f.fpsDen > kMaxHeaderFps;
  const VideoStreamInfo* v = ctx && ctx->owner ? ctx->owner->videoStreams : nullptr;
  if (bad && v) {
    f.fpsNum = v->fpsNum;
    f.fpsDen = v->fpsDen;
  }
}

// Starts from a known state, so a field no header fills reads as 0, except the sample size, which
// is then 16.
void ClearFormats(CVideoSource* s) {
  s->videoFormat = VideoFormatInfo();
  s->sampleRate = s->channels = s->sampleCount = s->blockAlign = s->bytesPerSecond = 0;
  s->bitsPerSample = 16;
}

// The headers of the decoders that write the WAV header first (when they
// deliver audio), then the video description.
bool ReadWavThenVideoHeader(CVideoSource* s, CTranscodeContext* ctx) {
  ClearFormats(s);
  // The result is not checked: without a WAV header the video can still be read, and only the
  // format record decides.
  if (s->hasAudio) s->ReadWavHeaderFrom(s->videoAudioFd, ctx);
  if (!s->ReadFormatRecord()) return false;
  s->SetupFrames(ctx);
  ReplaceImplausibleRate(s->videoFormat, ctx);
  return true;
}

bool IsReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // poll also reports a pipe whose writer has gone, so the read that follows finds the end instead
  // of being waited for. The zero timeout never blocks.
  return fd >= 0 && ::poll(&p, 1, 0) > 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The family's table and factory

const VideoSourceRow kVideoSourceRows[] = {
    {kVideoSrcDefault, "Default Source", "", 0, MakeSource<CVideoSource, CVideoSource>},
    {kVideoSrcMEncoder, "MEncoder", "videosrc.mencoder", kVsRunsDecoder | kVsFilters | kVsAudioPipe,
     MakeSource<CVideoSource, CMEncoderVideoSource>},
    {kVideoSrcFFmpeg, "FFmpeg", "videosrc.ffmpeg", kVsRunsDecoder | kVsFilters,
     MakeSource<CVideoSource, CFFmpegVideoSource>},
    {kVideoSrcVLC, "VLC", "videosrc.vlc", kVsRunsDecoder | kVsFilters | kVsAudioPipe,
     MakeSource<CVideoSource, CVLCSource>},
    {kVideoSrcAviSynth, "AviSynth", "videosrc.avisynth", kVsFilters | kVsAudioPipe | kVsLaterPart,
     MakeSource<CVideoSource, CAVSSource>},
    {kVideoSrcWM, "WM Decoder", "videoenc.wm", kVsRunsDecoder | kVsAudioPipe, MakeSource<CVideoSource, CWMVideoSource>},
    {kVideoSrcJM, "JM Decoder", "videosrc.jm", kVsRunsDecoder, MakeSource<CVideoSource, CJMDecSource>},
    {kVideoSrcAvi, "AviSynth", "videosrc.avisynth", kVsAudioPipe | kVsLaterPart, MakeSource<CVideoSource, CAVISource>},
    {kVideoSrcCapture, "DShow Capture", "", kVsAudioPipe | kVsLaterPart, CreateCapSource},
    {kVideoSrcFile, "Default Source", "", 0, MakeSource<CVideoSource, CVideoFileSource>},
    {kVideoSrcMPlayer, "MPlayer", "videosrc.mplayer", kVsRunsDecoder | kVsFilters | kVsAudioPipe,
     MakeSource<CVideoSource, CMPlayerVideoSource>},
};
const int kVideoSourceRowCount = static_cast<int>(sizeof kVideoSourceRows / sizeof kVideoSourceRows[0]);

const VideoSourceRow* FindVideoSourceRow(int type) {
  return FindSourceRow(kVideoSourceRows, kVideoSourceRowCount, type);
}

std::unique_ptr<CVideoSource> CreateVideoSource(int type) {
  const VideoSourceRow* row = FindVideoSourceRow(type);
  // A type without a row gets the plain base source, so an unknown type does not yield null.
  return row ? row->create() : std::make_unique<CVideoSource>();
}

// ---------------------------------------------------------------------------
// CMPlayerVideoSource

CMPlayerVideoSource::CMPlayerVideoSource() : CVideoSource("MPlayer") {
  logger.SetName("MPlayer");
  slaveMode = true;
}

CMPlayerVideoSource::~CMPlayerVideoSource() {
  if (console_) console_->Stop();
}

const char* CMPlayerVideoSource::GetName() { return "MPlayer"; }

bool CMPlayerVideoSource::Open(CTranscodeContext* ctx) {
  const uint32_t flags = DecoderProcessFlags(slaveMode, false, false);
  if (!OpenPipes(ctx, flags, kVideoPipeSize, kDecoderAliveWaitMs)) return false;
  if (slaveMode) {
    console_ = std::make_unique<CPlayerConsole>();
    // The console reads the process's standard output, so it starts after OpenPipes has made the
    // process.
    if (!console_->Start(process->StdoutFd())) {
      Shutdown();
      return false;
    }
  }
  return true;
}

bool CMPlayerVideoSource::ReadHeader(CTranscodeContext* ctx) {
  if (slaveMode && console_) {
    // The banner is only a sign that playback starts: a quiet player prints
    // none, so video data that is already waiting ends the wait too.
    auto videoWaiting = [](void* self) { return IsReadable(static_cast<CMPlayerVideoSource*>(self)->videoFd); };
    const bool banner = console_->WaitForText(kPlaybackBanner, kBannerWaitMs, videoWaiting, this);
    // The wait also ends on its timeout or when the player closes its output, so the video pipe
    // gets one last look.
    if (!banner && !IsReadable(videoFd)) {
      logger.LogString("The player started no playback", true);
      return false;
    }
  }
  ClearFormats(this);
  // Here the video description comes first and the WAV header second, the reverse of
  // ReadWavThenVideoHeader.
  if (!ReadFormatRecord()) return false;
  SetupFrames(ctx);
  if (hasAudio) ReadWavHeaderFrom(videoAudioFd, ctx);
  ReplaceImplausibleRate(videoFormat, ctx);
  videoFormat.colorKind = kColorI420;
  return true;
}

void CMPlayerVideoSource::Shutdown() {
  // The reader uses a descriptor of the process that the console does not own, so it is joined
  // before the base class shuts the process down.
  if (console_) console_->Stop();
  console_.reset();
  CVideoSource::Shutdown();
}

// Milliseconds, 12.5 s giving 12500. kPositionUnknown means that the question could not be sent, 0
// that there is no slave mode, no answer in time or a negative one.
uint64_t CMPlayerVideoSource::GetPosition() {
  if (!slaveMode) return 0;
  if (!process || !console_) return kPositionUnknown;
  // Taken before the query is written, so that neither an older answer nor a very quick new one is
  // misjudged.
  const uint64_t before = console_->AnswerCount();
  static const char kQuery[] = "get_time_pos\n";
  if (process->Write(kQuery, static_cast<int>(sizeof kQuery - 1)) != static_cast<int>(sizeof kQuery - 1))
    return kPositionUnknown;
  double seconds = 0;
  if (!console_->WaitForAnswer(before, kPositionWaitMs, &seconds) || seconds < 0) return 0;
  return static_cast<uint64_t>(seconds * 1000);
}

// ---------------------------------------------------------------------------
// CMEncoderVideoSource

CMEncoderVideoSource::CMEncoderVideoSource() : CVideoSource("MEncoder") { logger.SetName("MEncoder"); }

CMEncoderVideoSource::~CMEncoderVideoSource() { CloseOwnedFds(); }

// Shared by a failed Open, Shutdown and the destructor, so a descriptor added to the class needs
// its line here.
void CMEncoderVideoSource::CloseOwnedFds() {
  CloseFd(videoFd);
  CloseFd(videoAudioFd);
  CloseFd(overlayWrite);
  CloseFd(overlayReadFd);
  CloseFd(feedReadFd);
  CloseFd(feedWriteFd);
}

const char* CMEncoderVideoSource::GetName() { return "MEncoder"; }

// The parameter videoFd hides the member: it is the write end the decoder gets, while the member
// is our read end.
std::string CMEncoderVideoSource::GetCommandLine(CTranscodeContext* ctx, int videoFd, int audioFd) {
  return BuildCommandLine(ctx, videoFd, audioFd);
}

bool CMEncoderVideoSource::Open(CTranscodeContext* ctx) {
  byteLimit = UINT64_MAX;
  CloseFd(videoFd);
  CloseFd(videoAudioFd);
  // The write ends the decoder gets, then the overlay's and the input's
  // read ends it reads.
  int ends[4] = {-1, -1, -1, -1};
  // Each step runs only if the ones before it worked; an end that is not needed stays -1.
  bool ok = CreatePipePair(&videoFd, &ends[0], kVideoPipeSize);
  if (ok && hasAudio) ok = CreatePipePair(&videoAudioFd, &ends[1], kMEncoderAudioPipeSize);
  // The direction turns here: the decoder reads the overlay, so its end is the read end and ours
  // the write end. The input pipe below works the same way.
  if (ok && GetPrefInt("videofilter.overlay.enabled")) ok = CreatePipePair(&ends[2], &overlayWrite, kOverlayPipeSize);
  if (ok && feedInput) ok = CreatePipePair(&ends[3], &feedWriteFd, 0);
  if (!ok) {
    for (int& fd : ends) CloseFd(fd);
    CloseOwnedFds();
    return false;
  }
  // GetCommandLine has parameters for two ends only, so the other two are passed in members. They
  // are cleared after the start, since CloseOwnedFds would otherwise close numbers that no longer
  // belong to this object.
  overlayReadFd = ends[2];
  feedReadFd = ends[3];
  const std::string line = GetCommandLine(ctx, ends[0], ends[1]);
  ok = StartDecoder(line, 0, ends, 4, kDecoderAliveWaitMs);
  // Closed with the other ends the decoder has now.
  overlayReadFd = -1;
  feedReadFd = -1;
  if (!ok) CloseOwnedFds();
  return ok;
}

bool CMEncoderVideoSource::ReadHeader(CTranscodeContext* ctx) { return ReadWavThenVideoHeader(this, ctx); }

int CMEncoderVideoSource::ReadVideo(void* buffer, int length) { return ReadFullFrom(videoFd, buffer, length); }

int CMEncoderVideoSource::ReadAudio(void* buffer, int length) { return ReadAudioPipe(this, buffer, length); }

// Returns 0 both for nothing to write and for a failed write, never a negative count.
int CMEncoderVideoSource::WriteInput(const void* buffer, int length) {
  if (feedWriteFd < 0 || !buffer || length <= 0) return 0;
  const ssize_t n = WriteAll(feedWriteFd, buffer, static_cast<size_t>(length));
  return n > 0 ? static_cast<int>(n) : 0;
}

void CMEncoderVideoSource::Shutdown() {
  if (!process) return;
  // Closing the input first tells a decoder that reads from it that no more comes, so it can
  // finish within StopDecoder's wait.
  if (feedInput) CloseFd(feedWriteFd);
  StopDecoder(kDecoderStopWaitMs);
  CloseOwnedFds();
}

// ---------------------------------------------------------------------------
// CFFmpegVideoSource

CFFmpegVideoSource::CFFmpegVideoSource() : CVideoSource("FFmpeg") { logger.SetName("FFmpeg"); }

const char* CFFmpegVideoSource::GetName() { return "FFmpeg"; }

bool CFFmpegVideoSource::Open(CTranscodeContext* ctx) {
  return OpenPipes(ctx, DecoderProcessFlags(false, feedInput, false), kVideoPipeSize, kDecoderAliveWaitMs, true);
}

bool ParseY4mHeader(const char* line, VideoFormatInfo* info) {
  static const char kSignature[] = "YUV4MPEG2 W";
  if (!line || !info || std::strncmp(line, kSignature, sizeof kSignature - 1) != 0) return false;
  // The parts are found by blank and letter, so their order after the width does not matter:
  // "YUV4MPEG2 W720 H576 F25:1 Ip" gives 720 by 576, 25/1 and field order 'p'. info is written
  // only when every part is there.
  const char* h = std::strstr(line, " H");
  const char* f = std::strstr(line, " F");
  const char* i = std::strstr(line, " I");
  const char* colon = f ? std::strchr(f, ':') : nullptr;
  if (!h || !f || !i || !colon || !i[2]) return false;
  const int width = std::atoi(line + sizeof kSignature - 1);
  const int height = std::atoi(h + 2);
  const int num = std::atoi(f + 2);
  const int den = std::atoi(colon + 1);
  if (width <= 0 || height <= 0 || num <= 0 || den <= 0) return false;
  info->width = width;
  info->height = height;
  info->fpsNum = num;
  info->fpsDen = den;
  info->fieldOrder = i[2];
  return true;
}

bool CFFmpegVideoSource::ReadHeader(CTranscodeContext* ctx) {
  char line[kMaxY4mHeader + 1];
  int n = 0;
  // Read one byte at a time so that nothing beyond the newline is taken; the next bytes are the
  // first frame's mark.
  for (;;) {
    char c = 0;
    if (ReadVideo(&c, 1) != 1) return false;
    if (c == '\n') break;
    // A header longer than any the encoder writes is not one.
    if (n == kMaxY4mHeader) return false;
    line[n++] = c;
  }
  line[n] = 0;
  // Parsed into a copy, so a bad header leaves videoFormat as it was.
  VideoFormatInfo f = videoFormat;
  if (!ParseY4mHeader(line, &f)) {
    logger.LogString(std::string("Not a YUV4MPEG2 stream header: ") + line, true);
    return false;
  }
  videoFormat = f;
  videoFormat.colorKind = kColorI420;
  SetupFrames(ctx);
  if (hasAudio && !ReadWavHeaderFrom(videoAudioFd, ctx)) return false;
  return true;
}

int CFFmpegVideoSource::ReadFrame(void* buffer) {
  static const char kFrameMark[] = "FRAME\n";
  constexpr int kMarkSize = static_cast<int>(sizeof kFrameMark - 1);
  // The mark is read into the caller's buffer and then overwritten by the picture, so a frame must
  // have room for its 6 bytes.
  if (frameCount >= frameLimit || frameSize < kMarkSize) return -1;
  if (ReadVideo(buffer, kMarkSize) != kMarkSize || std::memcmp(buffer, kFrameMark, kMarkSize) != 0) return -1;
  if (ReadVideo(buffer, frameSize) != frameSize) return -1;
  ++frameCount;
  return frameSize;
}

void CFFmpegVideoSource::Shutdown() {
  if (!process) return;
  // With the read end gone, a decoder stuck writing into a full pipe gets an error instead of
  // waiting for a reader.
  CloseFd(videoFd);
  DestroyProcessObject();
}

// ---------------------------------------------------------------------------
// CVLCSource

CVLCSource::CVLCSource() : CVideoSource("VLC") { logger.SetName("VLC"); }

const char* CVLCSource::GetName() { return "VLC"; }

bool CVLCSource::Open(CTranscodeContext* ctx) {
  if (!CheckVlc()) {
    logger.LogString("VLC cannot be run", true);
    return false;
  }
  return OpenPipes(ctx, DecoderProcessFlags(slaveMode, false, false), kVideoPipeSize, kDecoderAliveWaitMs, true);
}

bool CVLCSource::ReadHeader(CTranscodeContext* ctx) { return ReadWavThenVideoHeader(this, ctx); }

// ---------------------------------------------------------------------------
// CWMVideoSource

CWMVideoSource::CWMVideoSource() : CVideoSource("WM Decoder") { logger.SetName("WM Decoder"); }

const char* CWMVideoSource::GetName() { return "WM Decoder"; }

bool CWMVideoSource::Open(CTranscodeContext* ctx) {
  TaskItem* task = ctx ? ctx->owner : nullptr;
  // Prepared before the decoder starts; ReadHeader parses this wavHeader to get the format the PCM
  // has.
  if (task && task->audioStreams) SetWavHeaderFromStream(task->audioStreams, kWavUnknownSize);
  return OpenPipes(ctx, 0, kWMPipeSize, kDecoderAliveWaitMs, true);
}

bool CWMVideoSource::ReadHeader(CTranscodeContext* ctx) {
  ClearFormats(this);
  if (!ReadFormatRecord()) return false;
  SetupFrames(ctx);
  if (!hasAudio) return true;
  uint8_t word[4];
  if (ReadFullFrom(videoAudioFd, word, 4) != 4) return false;
  const uint32_t n = GetLe32(word);
  // The count comes from the pipe and sets how much goes into rec, so it must not exceed the
  // record's 24 bytes.
  if (n > static_cast<uint32_t>(kWMAudioRecordSize)) return false;
  uint8_t rec[kWMAudioRecordSize] = {0};
  if (n > 0 && ReadFullFrom(videoAudioFd, rec, static_cast<int>(n)) != static_cast<int>(n)) return false;
  int32_t* fields[] = {&sampleRate, &channels, &bitsPerSample, &sampleCount, &blockAlign, &bytesPerSecond};
  // Only whole fields count: a record of 18 bytes fills the first four, and the last two keep the
  // 0 from ClearFormats.
  for (uint32_t i = 0; i < n / 4; ++i) *fields[i] = static_cast<int32_t>(GetLe32(rec + 4 * i));
  // The stream's own format, prepared in Open, is what the PCM follows.
  int rate = 0, ch = 0, bits = 0;
  uint32_t size = 0;
  if (ParseWavHeader(wavHeader, &rate, &ch, &bits, &size)) SetFormat(rate, ch, bits, 0);
  Reset(ctx);
  return true;
}

int CWMVideoSource::ReadVideo(void* buffer, int length) { return ReadFullFrom(videoFd, buffer, length); }

int CWMVideoSource::ReadFrame(void* buffer) {
  if (frameCount >= frameLimit || frameSize <= 0) return -1;
  // A frame cut short by the end of the stream is neither counted nor handed on.
  if (ReadFullFrom(videoFd, buffer, frameSize) != frameSize) return -1;
  ++frameCount;
  return frameSize;
}

int CWMVideoSource::ReadAudio(void* buffer, int length) { return ReadAudioPipe(this, buffer, length); }

// ---------------------------------------------------------------------------
// CJMDecSource

CJMDecSource::CJMDecSource() : CVideoSource("JM Decoder") { logger.SetName("JM Decoder"); }

const char* CJMDecSource::GetName() { return "JM Decoder"; }

bool CJMDecSource::Open(CTranscodeContext* ctx) {
  if (!OpenPipes(ctx, DecoderProcessFlags(false, feedInput, false), kVideoPipeSize, kDecoderAliveWaitMs)) return false;
  videoFormat.colorKind = kColorI420;
  // The frames are set up here in Open, after the colour kind, and not after a header as in the
  // other decoders.
  SetupFrames(ctx);
  return true;
}

// ---------------------------------------------------------------------------
// CVideoFileSource

CVideoFileSource::CVideoFileSource() : CVideoSource("Default Source") {}

bool CVideoFileSource::Open(CTranscodeContext* ctx) {
  CloseFd(videoFd);
  const TaskItem* task = ctx ? ctx->owner : nullptr;
  if (!task || !task->source) return false;
  // O_CLOEXEC keeps a process started later from inheriting the file.
  videoFd = ::open(task->source, O_RDONLY | O_CLOEXEC);
  videoFormat.colorKind = kColorRawBlocks;
  frameSize = kPassThroughBlock;
  if (videoFd < 0) {
    logger.LogString(std::string("Cannot open ") + task->source + ": " + std::strerror(errno), true);
    return false;
  }
  return true;
}

int CVideoFileSource::ReadFrame(void* buffer) {
  // The buffer must hold a whole kPassThroughBlock, even for the file's last piece.
  if (videoFd < 0 || !buffer) return -1;
  const int n = ReadFullFrom(videoFd, buffer, kPassThroughBlock);
  // The rest of a short last block is cleared, for a reader that takes
  // whole blocks; the count says how much of it is the file's.
  if (n > 0 && n < kPassThroughBlock) std::memset(static_cast<uint8_t*>(buffer) + n, 0, kPassThroughBlock - n);
  return n;
}

void CVideoFileSource::Shutdown() { CloseFd(videoFd); }
