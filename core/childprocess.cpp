/*
 * Starts an external program from one command line, joins it to the caller through up to three
 * pipes and watches it until it is gone. Spawn and Create both lead to Start, which resolves the
 * program, makes the pipes and hands a SpawnRequest to SpawnProgram. From then on state_ holds the
 * watch that Wait, IsRunning, Terminate and Close work through. RunProcessAndWait shares
 * PrepareCommand but makes no pipes. Start begins with Close, so an object can be used again,
 * though the pipes and buffer of the previous child are lost.
 */
#include "core/childprocess.h"

#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

struct CChildProcess::State {
  explicit State(pid_t pid) : watch(pid) {}
  CChildWatch watch;
};

namespace {

// True once fd has data or its end to read before the deadline.
bool ReadableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  // The time left is worked out afresh in each round, so a poll interrupted by a signal does not
  // begin the full wait again. Past the deadline poll gets 0 and only looks, which is how
  // ReadAll(0) takes what is already there.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r < 0 && errno == EINTR) continue;
    return r != 0;
  }
}

// Pipe sizes of the two start paths.
constexpr int kSpawnOutPipe = 16384;
constexpr int kCreateInPipe = 65536;
constexpr int kCreateErrPipe = 65536;
// How long closing waits for a killed child to be gone.
constexpr int kKillWaitMs = 5000;

// What separates the arguments of a command line.
constexpr const char* kBlanks = " \t";
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The command line as the program to run and its arguments; false with
// error filled in when it names nothing or a program that is not there.
bool PrepareCommand(const char* commandLine, SpawnRequest& req, std::string& error) {
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty()) {
    error = "empty command line";
    return false;
  }
  req.program = ResolveToolPath(args[0]);
  if (req.program.empty()) {
    error = "program not found: " + args[0];
    return false;
  }
  args[0] = req.program;
  // Starts at 1, as argument 0 is the program. Only the exact text matches: "NUL" is replaced,
  // "nul" and "NUL.txt" are passed on.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "NUL") args[i] = "/dev/null";
  req.argv = std::move(args);
  return true;
}

}  // namespace

// Destroying the object kills a child that still runs, so a caller that wants its result must call
// Wait first.
CChildProcess::~CChildProcess() { Close(); }

// Forgets the descriptors named with InheritFd, so InheritFd has to come after Init and before the
// start.
void CChildProcess::Init(uint32_t flags) {
  Close();
  inherit_.clear();
  lastError_.clear();
  flags_ = flags;
}

void CChildProcess::InheritFd(int fd) {
  if (fd >= 0) inherit_.push_back(fd);
}

bool CChildProcess::Spawn(const char* commandLine, const char* folder, const std::vector<std::string>* environment) {
  return Start(commandLine, folder, environment, false);
}

bool CChildProcess::Create(const char* commandLine, const char* folder, const void*) {
  return Start(commandLine, folder, nullptr, true);
}

bool CChildProcess::Start(const char* commandLine, const char* folder, const std::vector<std::string>* environment,
                          bool handles) {
  // Frees the buffer as well, so AllocBuffer is of use only after the start.
  Close();
  lastError_.clear();
  SpawnRequest req;
  // The list serves one start, even one that fails below. A moved-from vector has no promised
  // content, hence the clear.
  req.inherit = std::move(inherit_);
  inherit_.clear();
  if (folder && *folder) req.folder = folder;
  req.environment = environment;
  if (!PrepareCommand(commandLine, req, lastError_)) return false;

  // The child's ends of the pipes; the parent closes them after the start.
  int childIn = -1, childOut = -1, childErr = -1;
  req.stdinFd = kStdNull;
  req.stdoutFd = kStdParent;
  req.stderrFd = kStdParent;
  if (flags_ & kCpNoStdHandles) {
    req.stdoutFd = kStdNull;
    req.stderrFd = kStdNull;
  } else {
    // For input the child reads and the parent writes, for the two outputs the reverse. A pipe
    // that cannot be made does not stop the start: its flag is cleared, so Flags() shows which
    // pipes exist.
    if ((flags_ & kCpStdin) && !MakePipe(&childIn, &stdinFd_, handles ? kCreateInPipe : 0)) flags_ &= ~kCpStdin;
    if ((flags_ & kCpStdout) && !MakePipe(&stdoutFd_, &childOut, handles ? 0 : kSpawnOutPipe)) flags_ &= ~kCpStdout;
    if ((flags_ & kCpStderr) && !MakePipe(&stderrFd_, &childErr, handles ? kCreateErrPipe : kSpawnOutPipe))
      flags_ &= ~kCpStderr;
    bool redirect = !(handles && (flags_ & kCpShow));
    bool anyPipe = flags_ & (kCpStdin | kCpStdout | kCpStderr);
    if (redirect) {
      if (handles && anyPipe) {
        // The standard handles are all given: a missing one is empty,
        // except standard error, which stays the program's own.
        req.stdoutFd = kStdNull;
      }
      if (childIn >= 0) req.stdinFd = childIn;
      if (childOut >= 0) {
        req.stdoutFd = childOut;
        // Both outputs then arrive mixed through Read. A standard-error pipe of its own still
        // wins, because it is assigned afterwards.
        if (flags_ & kCpStderrToStdout) req.stderrFd = childOut;
      }
      if (childErr >= 0) req.stderrFd = childErr;
    }
  }

  pid_t pid = SpawnProgram(req, &lastError_);
  // The parent must let go of these ends: while it held a write end itself, reading would never
  // see the end of the child's output.
  CloseFd(childIn);
  CloseFd(childOut);
  CloseFd(childErr);
  if (pid <= 0) {
    std::string why = lastError_;
    // The parent's pipe ends may be open already, so a failed start releases them through Close.
    Close();
    lastError_ = why;
    return false;
  }
  pid_ = pid;
  state_ = new State(pid);
  if (handles)
    flags_ |= kCpWin32Handles;
  else
    flags_ &= ~kCpWin32Handles;
  return true;
}

namespace {

int ReadOne(int fd, void* buffer, int size) {
  if (fd < 0 || !buffer || size < 0) return -1;
  if (size == 0) return 0;
  ssize_t n = ReadRetry(fd, buffer, static_cast<size_t>(size));
  if (n > 0) return static_cast<int>(n);
  if (n == 0) return -1;
  return errno == EBADF ? 0 : -1;
}

}  // namespace

int CChildProcess::Read(void* buffer, int size) { return ReadOne(stdoutFd_, buffer, size); }

int CChildProcess::ReadStderr(void* buffer, int size) { return ReadOne(stderrFd_, buffer, size); }

// A pipe hands over what it has at the moment, so the read is repeated. If 100 bytes are asked for
// and the child ends after 60, the result is 60 and the next call gives -1.
int CChildProcess::ReadFull(void* buffer, int n) {
  if (n == 0) return 0;
  if (n < 0 || !buffer) return -1;
  char* p = static_cast<char*>(buffer);
  int got = 0;
  while (got < n) {
    int r = Read(p + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got > 0 ? got : -1;
}

// Each call fills the buffer from its start and overwrites what an earlier call left there.
int CChildProcess::ReadAll(int timeoutMs) {
  if (!buffer_ || bufferSize_ <= 0) {
    if (!(flags_ & kCpGrowBuffer)) return -1;
    AllocBuffer(256);
    if (!buffer_) return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int used = 0;
  for (;;) {
    if (timeoutMs >= 0 && !ReadableBefore(stdoutFd_, deadline)) break;
    // One byte is kept for the closing zero: a buffer of 256 takes 255 bytes, then grows to 512.
    if (used >= bufferSize_ - 1) {
      // The last doubling allowed is from 1 << 29 to 1 << 30; one more would overflow int.
      if (!(flags_ & kCpGrowBuffer) || bufferSize_ > (1 << 29)) break;
      // A failed realloc leaves the old block valid, so buffer_ changes only on success and the
      // bytes read so far are still returned.
      char* grown = static_cast<char*>(realloc(buffer_, static_cast<size_t>(bufferSize_) * 2));
      if (!grown) break;
      buffer_ = grown;
      bufferSize_ *= 2;
    }
    int r = Read(buffer_ + used, bufferSize_ - 1 - used);
    if (r <= 0) break;
    used += r;
  }
  buffer_[used] = 0;
  return used;
}

int CChildProcess::Write(const void* data, int length) {
  if (stdinFd_ < 0 || !data || length < 0) return -1;
  // A length of 0 means that data is zero-terminated text, not that there is nothing to write.
  size_t n = length == 0 ? strlen(static_cast<const char*>(data)) : static_cast<size_t>(length);
  if (n == 0) return 0;
  ssize_t w = WriteAll(stdinFd_, data, n);
  return w < 0 ? -1 : static_cast<int>(w);
}

void CChildProcess::AllocBuffer(int size) {
  free(buffer_);
  buffer_ = nullptr;
  bufferSize_ = 0;
  if (size <= 0) return;
  buffer_ = static_cast<char*>(calloc(static_cast<size_t>(size), 1));
  if (buffer_) bufferSize_ = size;
}

// A child that reads to the end of its input gets there only once this end is closed.
void CChildProcess::CloseStdin() { CloseFd(stdinFd_); }
void CChildProcess::CloseStdout() { CloseFd(stdoutFd_); }
void CChildProcess::CloseStderr() { CloseFd(stderrFd_); }

int CChildProcess::Wait(int ms) {
  if (!state_) return -1;
  return state_->watch.Wait(ms);
}

bool CChildProcess::IsRunning(int* exitCode) {
  if (state_ && !state_->watch.Ended()) return true;
  if (exitCode) *exitCode = state_ ? state_->watch.ExitCode() : -1;
  return false;
}

// True means that the kill was sent; the wait for the child's end is limited to kKillWaitMs.
bool CChildProcess::Terminate() {
  if (!state_ || state_->watch.Ended()) return false;
  if (!state_->watch.Signal(SIGKILL)) return false;
  state_->watch.Wait(kKillWaitMs);
  return true;
}

bool CChildProcess::Suspend(bool resume) {
  if (!state_ || state_->watch.Ended()) return false;
  return state_->watch.Signal(resume ? SIGCONT : SIGSTOP);
}

bool PriorityClassNice(uint32_t priorityClass, int* nice) {
  switch (priorityClass) {
    case kPriorityIdle: *nice = 19; return true;
    case kPriorityBelowNormal: *nice = 10; return true;
    case kPriorityNormal: *nice = 0; return true;
    case kPriorityAboveNormal: *nice = -5; return true;
    case kPriorityHigh: *nice = -10; return true;
    case kPriorityRealtime: *nice = -15; return true;
    default: return false;
  }
}

bool CChildProcess::SetPriority(uint32_t priorityClass) {
  int nice;
  if (!PriorityClassNice(priorityClass, &nice)) return false;
  return state_ && state_->watch.SetNice(nice);
}

bool CChildProcess::SetAffinity(uint64_t mask) { return mask != 0 && state_ && state_->watch.SetAffinity(mask); }

// flags_, inherit_ and lastError_ survive, which lets Start call this first. The exit code goes
// with state_, so IsRunning stores -1 afterwards.
void CChildProcess::Close() {
  window_ = 0;
  CloseFd(stdinFd_);
  CloseFd(stdoutFd_);
  CloseFd(stderrFd_);
  if (state_) {
    if (!state_->watch.Ended() && state_->watch.Signal(SIGKILL)) state_->watch.Wait(kKillWaitMs);
    delete state_;
    state_ = nullptr;
  }
  pid_ = 0;
  free(buffer_);
  buffer_ = nullptr;
  bufferSize_ = 0;
}

int RunProcessAndWait(const char* commandLine, const char* folder, uint32_t flags) {
  return RunProcessAndWait(commandLine, folder, flags, nullptr, nullptr);
}

int RunProcessAndWait(const char* commandLine, const char* folder, uint32_t flags, const std::atomic<bool>* stop,
                      std::string* error) {
  SpawnRequest req;
  std::string why;
  if (folder && *folder) req.folder = folder;
  if (!PrepareCommand(commandLine, req, why)) {
    if (error) *error = why;
    return -1;
  }
  req.stdinFd = kStdNull;
  if (flags & kCpNoStdHandles) {
    req.stdoutFd = kStdNull;
    req.stderrFd = kStdNull;
  }
  pid_t pid = SpawnProgram(req, &why);
  if (pid <= 0) {
    if (error) *error = why;
    return -1;
  }
  if (error) error->clear();
  CChildWatch watch(pid);
  if (!stop) {
    watch.Wait(-1);
  } else {
    // A time-out is the only answer that keeps the loop going, so stop is looked at about every 50
    // ms.
    while (watch.Wait(50) == 0) {
      if (stop->load()) {
        watch.Signal(SIGKILL);
        watch.Wait(-1);
        return -1;
      }
    }
  }
  return watch.ExitCode();
}

bool CreatePipePair(int* readEnd, int* writeEnd, int size) { return MakePipe(readEnd, writeEnd, size); }

std::vector<std::string> SplitCommandLine(const char* text) { return SplitCommandLine(text, nullptr); }

std::vector<std::string> SplitCommandLine(const char* text, std::vector<bool>* startsQuoted) {
  std::vector<std::string> out;
  if (startsQuoted) startsQuoted->clear();
  if (!text) return out;
  const char* p = text;
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (!*p) break;
    // Noted before ReadArgument moves p on and takes the quotes away; both lists therefore stay
    // the same length.
    if (startsQuoted) startsQuoted->push_back(*p == '"');
    out.push_back(cmdline::ReadArgument(p, kBlanks));
  }
  return out;
}

// Counts a run of backslashes and writes it once the next character is known. One backslash before
// a quote becomes three and the quote, while the one in "a\b" stays single.
std::string QuoteInner(const std::string& text, bool quoteFollows) {
  std::string out;
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal except right before a quote.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(quoteFollows ? backslashes * 2 : backslashes, '\\');
  return out;
}

// Empty text becomes a bare pair of quotes, which still counts as one argument.
std::string Q(const std::string& text) { return "\"" + QuoteInner(text, true) + "\""; }

std::string GetAppNameOf(const char* commandLine) {
  if (!commandLine) return "";
  if (const char* dot = strrchr(commandLine, '.'); dot && EqualsNoCase(dot + 1, "bat")) return "cmd.exe";
  std::vector<std::string> args = SplitCommandLine(commandLine);
  return args.empty() ? "" : args[0];
}

namespace {

// The program's own tool folders: names below them are the program's, and
// a tool missing from them may come from the system instead.
bool InToolFolder(const std::string& path) { return path.rfind("codecs/", 0) == 0 || path.rfind("tools/", 0) == 0; }

}  // namespace

std::string ResolveToolPath(const std::string& tool) {
  if (tool.empty()) return "";
  std::string path = tool;
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  if (path.empty()) return "";
  std::string bare = EndsWithNoCase(path, ".exe") ? path.substr(0, path.size() - 4) : path;
  if (path.find('/') == std::string::npos) return FindOnPath(bare);
  if (path[0] == '/') {
    if (IsExecutableFile(bare)) return bare;
    if (IsExecutableFile(path)) return path;
    return "";
  }
  const std::string& app = GetAppPath();
  // The parts are joined without a slash, so this relies on GetAppPath ending in one.
  if (IsExecutableFile(app + bare)) return app + bare;
  if (IsExecutableFile(app + path)) return app + path;
  char cwd[4096];
  // Made absolute so that the result still names this file when the child starts in another
  // folder.
  if (IsExecutableFile(path) && getcwd(cwd, sizeof cwd)) return std::string(cwd) + "/" + path;
  // A relative path of the user's own names that file and no other.
  if (!InToolFolder(path)) return "";
  return FindOnPath(bare.substr(bare.rfind('/') + 1));
}
