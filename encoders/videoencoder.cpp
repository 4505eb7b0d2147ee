/*
 * Runs a video encoder as a child process and connects it to the caller through pipes. Open
 * chooses the standard streams to capture from flags and creates the other pipes, Start spawns the
 * command, Close ends the input one stream at a time, and Shutdown releases the rest. Each extra
 * pipe has a parent end and a child end, the latter held only until the spawn. Meanwhile
 * PollConsole feeds console text to ParseProgress, and at the end Succeeded judges the exit code
 * and the output file.
 */
#include "encoders/videoencoder.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/jobhelpers.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

int PageBytes() {
  static const int bytes = static_cast<int>(sysconf(_SC_PAGESIZE));
  return bytes;
}

uint32_t MonotonicMs() {
  using namespace std::chrono;
  // The 32-bit count wraps after about 49 days; unsigned subtraction of two readings still gives
  // the right interval across a wrap.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

CVideoEncoder::CVideoEncoder() = default;

CVideoEncoder::~CVideoEncoder() {
  CloseChildEnds();
  CloseFd(videoInFd);
  CloseFd(audioInFd);
  CloseFd(audioOutFd);
  CloseFd(bigOutFd);
}

void CVideoEncoder::CloseChildEnds() {
  CloseFd(videoChildFd);
  CloseFd(audioChildFd);
  CloseFd(bigOutChildFd);
  CloseFd(audioOutChildFd);
}

bool CVideoEncoder::Open(CTranscodeContext* ctx) {
  CChildProcess* p = CreateProcessObject(0);
  // Either flag rules out reading the console. With kVefOutputOnStdout the standard output pipe is
  // still requested below, but it carries encoded data, not text.
  if (flags & (kVefNeverCaptured | kVefOutputOnStdout)) consoleCaptured = false;
  // A console on neither standard stream cannot be read back.
  if (!(flags & (kVefConsoleStdout | kVefConsoleStderr))) consoleCaptured = false;
  uint32_t pf = 0;
  if (consoleCaptured) {
    // When the child writes to both streams, standard error is merged into standard output, so
    // that ConsoleFd has a single descriptor to poll.
    if ((flags & kVefConsoleStdout) && (flags & kVefConsoleStderr)) pf |= kCpStdout | kCpStderrToStdout;
    else if (flags & kVefConsoleStdout) pf |= kCpStdout;
    else pf |= kCpStderr;
  }
  if (flags & kVefOutputOnStdout) pf |= kCpStdout;
  if (flags & kVefVideoOnStdin) pf |= kCpStdin;
  p->Init(pf);

  bool ok = true;
  if (audioIn && !noAudio && (flags & kVefAudioPipe)) ok = CreatePipePair(&audioChildFd, &audioInFd, 0);
  if (ok && videoPipe && !(flags & kVefVideoOnStdin))
    ok = CreatePipePair(&videoChildFd, &videoInFd, kVideoInPipeBytes);
  if (ok && audioOutPipe) {
    // The argument order is the reverse of the input pipes above: here the parent keeps the read
    // end and the child gets the write end.
    ok = CreatePipePair(&audioOutFd, &audioOutChildFd, 32768);
    if (ok && ctx) Reset(ctx);
  }
  if (ok && bigOutPipe) ok = CreatePipePair(&bigOutFd, &bigOutChildFd, 1048576);
  if (!ok) {
    Shutdown();
    return false;
  }
  return true;
}

// Marks just the child's ends for inheritance, then closes the parent's copies whether or not the
// spawn worked. A write end kept open here would stop ReadAudio from ever seeing the end of the
// child's audio.
bool CVideoEncoder::SpawnChild(const char* line) {
  for (int fd : {videoChildFd, audioChildFd, bigOutChildFd, audioOutChildFd})
    if (fd >= 0) process->InheritFd(fd);
  if (!process->Spawn(line)) {
    CloseChildEnds();
    return false;
  }
  if (videoPipe && (flags & kVefVideoOnStdin)) {
    // This descriptor is borrowed from the process object, so Close and Shutdown reset it to -1
    // instead of closing it.
    videoInFd = process->StdinFd();
    SetPipeSize(videoInFd, kVideoInPipeBytes);
  }
  CloseChildEnds();
  return true;
}

bool CVideoEncoder::Start(const char* command) {
  if (!process || !command) return false;
  CoreNotify(kNotifyCommandLine, command);
  if (!SpawnChild(command)) return false;
  SetPriority(0);
  OnStarted();
  return !videoPipe || CheckStart(kStartCheckMs);
}

void CVideoEncoder::Close(int stream) {
  // Video and audio may be closed by different threads; the lock makes sure that whichever comes
  // second sees both inputs gone and ends the child.
  std::lock_guard<std::mutex> g(closeLock_);
  if (stream == 0) {
    CloseFd(videoChildFd);
    if (videoInFd >= 0) {
      if (flags & kVefVideoOnStdin) videoInFd = -1;  // the child's standard input, closed below
      else CloseFd(videoInFd);
    }
  } else if (stream == 1) {
    CloseFd(audioChildFd);
    CloseFd(audioInFd);
  }
  // Runs only when neither input is open. The child then gets its end of input and kExitWaitMs to
  // finish, and is terminated if it is still running after that.
  if (process && videoInFd < 0 && audioInFd < 0) {
    process->CloseStdin();
    // The console descriptors stay open while the monitor thread reads
    // them; the process object closes them at Shutdown.
    if (!consoleCaptured) {
      if (!(flags & kVefOutputOnStdout)) process->CloseStdout();
      process->CloseStderr();
    }
    if (process->Wait(kExitWaitMs) == 0) process->Terminate();
  }
}

void CVideoEncoder::Shutdown() {
  {
    std::lock_guard<std::mutex> g(closeLock_);
    CloseChildEnds();
    if (flags & kVefVideoOnStdin) videoInFd = -1;
    CloseFd(videoInFd);
    CloseFd(audioInFd);
  }
  CloseFd(audioOutFd);
  CloseFd(bigOutFd);
  DestroyProcessObject();
  videoFormat = nullptr;
}

// Retries interrupted and short writes. An error after some bytes went through returns the count
// so far, and -1 means that nothing was written, so a caller has to compare the result with bytes.
int CVideoEncoder::WriteUntilError(int fd, const void* data, int bytes) {
  if (fd < 0) return -1;
  const char* p = static_cast<const char*>(data);
  int total = 0;
  while (total < bytes) {
    ssize_t n = ::write(fd, p + total, static_cast<size_t>(bytes - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return total > 0 ? total : -1;
    total += static_cast<int>(n);
  }
  return total;
}

int CVideoEncoder::WriteVideo(const void* data, int bytes) { return WriteUntilError(videoInFd, data, bytes); }

bool CVideoEncoder::CanLendVideo() {
  struct stat st {};
  if (videoInFd < 0 || fstat(videoInFd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  const int bytes = fcntl(videoInFd, F_GETPIPE_SZ);
  if (bytes <= 0) return false;
  // Capacity in page-sized buffers, for example 1048576 / 4096 = 256. Resetting the lent count
  // here starts a new tally for LendVideo.
  pipeBuffers_ = bytes / PageBytes();
  lentBuffers_ = 0;
  return pipeBuffers_ > 0;
}

// Passes the caller's pages to the pipe without copying, so they must stay unchanged until the
// child has read them. The result is the running total of buffers lent; since the pipe holds at
// most pipeBuffers_, those numbered up to the total minus pipeBuffers_ have left it. A failure
// returns -1 even if part of the data was already lent.
int64_t CVideoEncoder::LendVideo(const void* data, int bytes) {
  const uintptr_t page = static_cast<uintptr_t>(PageBytes());
  uintptr_t at = reinterpret_cast<uintptr_t>(data);
  const uintptr_t end = at + static_cast<uintptr_t>(bytes);
  while (at < end) {
    iovec v{reinterpret_cast<void*>(at), end - at};
    const ssize_t n = vmsplice(videoInFd, &v, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    // Every page the bytes touch became one buffer of the pipe.
    lentBuffers_ += static_cast<int64_t>((at + static_cast<uintptr_t>(n) - 1) / page - at / page + 1);
    at += static_cast<uintptr_t>(n);
  }
  return lentBuffers_;
}

int CVideoEncoder::WriteAudio(const void* data, int bytes) { return WriteUntilError(audioInFd, data, bytes); }

int CVideoEncoder::ReadAudio(void* buffer, int length) {
  if (audioOutFd < 0) return -1;
  if (bytesRead >= byteLimit) return -1;
  uint64_t left = byteLimit - bytesRead;
  // Near the limit the request is cut to a multiple of 4 bytes: 10 left allows 8, and 3 left
  // allows none, which ends the stream.
  if (static_cast<uint64_t>(length) > left) length = static_cast<int>(left) & ~3;
  if (length <= 0) return -1;
  ssize_t n;
  do n = ::read(audioOutFd, buffer, static_cast<size_t>(length));
  while (n < 0 && errno == EINTR);
  if (n == 0) return -1;
  if (n < 0) return errno == EBADF ? 0 : -1;
  bytesRead += static_cast<uint64_t>(n);
  return static_cast<int>(n);
}

bool CVideoEncoder::Prepare(TaskItem*) { return pass == 1; }

// Without an accepts list every entry counts as present.
bool CVideoEncoder::HasListEntry(const char* text) { return !accepts || CEncoder::HasListEntry(text); }

void CVideoEncoder::SetPriority(int priorityClass) {
  uint32_t cls = priorityClass == 0 ? GetPriorityClassFromPrefs() : static_cast<uint32_t>(priorityClass);
  if (!process) return;
  process->SetPriority(cls);
  uint32_t mask = static_cast<uint32_t>(GetPrefInt("overall.video.encAffinity"));
  if (mask) process->SetAffinity(mask);
}

int CVideoEncoder::GetThreadCount() {
  return AllowedProcessorCount(static_cast<uint32_t>(GetPrefInt("overall.video.encAffinity")));
}

bool CVideoEncoder::WriteWaveHeader(const uint8_t*) { return true; }

std::string CVideoEncoder::GetCommandLine() { return commandLine; }

int CVideoEncoder::ConsoleFd() const {
  if (!process) return -1;
  if (flags & kVefConsoleStdout) return process->StdoutFd();
  return process->StderrFd();
}

// Gathers one batch of console text and returns false once the stream has ended. Until the first
// byte it keeps waiting in 500 ms steps; after that it collects for at most kConsoleWindowMs, or
// until the buffer is full. Without capture it just waits up to 500 ms and reports whether the
// child still runs.
bool CVideoEncoder::PollConsole(EncoderProgress* progress) {
  if (!consoleCaptured) {
    if (process) return process->Wait(500) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
  }
  int fd = ConsoleFd();
  char text[kConsoleBuffer];
  int len = 0;
  bool ended = fd < 0;
  uint32_t first = 0;
  while (!ended && len < kConsoleBuffer - 1) {
    int timeout = 500;
    if (len > 0) {
      uint32_t spent = MonotonicMs() - first;
      if (spent >= static_cast<uint32_t>(kConsoleWindowMs)) break;
      timeout = kConsoleWindowMs - static_cast<int>(spent);
    }
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (len > 0) break;
      continue;  // nothing yet: the first read waits for output or the end
    }
    // Also reached on a hangup without data, where the read returns 0 and marks the end. The
    // buffer keeps one byte free for the terminating zero.
    ssize_t n = ::read(fd, text + len, static_cast<size_t>(kConsoleBuffer - 1 - len));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    if (len == 0) first = MonotonicMs();
    len += static_cast<int>(n);
  }
  text[len] = 0;
  CoreNotify(kNotifyConsole, text);
  // Text read just before the end is still parsed, so the last progress line counts even when the
  // result is false.
  if (len > 0 && progress) ParseProgress(text, len, progress);
  return !ended;
}

bool CVideoEncoder::SetContainer(int index, CTranscodeContext*) {
  container = index;
  return true;
}

bool CVideoEncoder::SetFormat(const VideoFormatInfo* video, const CSource* audio) {
  if (!video || video->fpsNum == 0 || video->fpsDen == 0 || video->width == 0 || video->height == 0) return false;
  if (audio && (audio->sampleRate == 0 || audio->channels == 0)) return false;
  // All checks come first, so a refused format leaves the fields untouched. Both descriptions are
  // kept as pointers and must outlive their use here.
  videoFormat = video;
  if (audio && !noAudio) {
    sampleRate = audio->sampleRate;
    channels = audio->channels;
    bitsPerSample = audio->bitsPerSample;
    sampleCount = audio->sampleCount;
    blockAlign = audio->blockAlign;
    bytesPerSecond = audio->bytesPerSecond;
    inputFormat = audio;
  }
  return true;
}

int CVideoEncoder::GetPassCount() {
  switch (GetPrefInt("overall.video.mode")) {
    case kVideoModeTwoPass: return 2;
    case kVideoModeThreePass: return 3;
    default: return 1;
  }
}

bool CVideoEncoder::Succeeded(const char* output) {
  if (!process) return true;
  int code = -1;
  // A child that is still running counts as failed, so call this after Close. A zero exit code is
  // not enough for a real file, which must also have some bytes; pipe and null destinations skip
  // that test.
  if (process->IsRunning(&code) || code != 0) return false;
  if (output && *output && std::strcmp(output, "-") != 0 && std::strcmp(output, "NUL") != 0 &&
      std::strcmp(output, "/dev/null") != 0)
    return GetFileBytes(output) > 0;
  return true;
}
