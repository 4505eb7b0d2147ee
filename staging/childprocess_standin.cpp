// Local stand-in for the process layer while it is built elsewhere.
#include "core/childprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

// waitpid hands out an exit status once, so the first Wait that collects it stores it here under
// mu, and later calls answer from reaped and status.
struct CChildProcess::State {
  std::mutex mu;
  bool reaped = false;
  int status = 0;
};

CChildProcess::~CChildProcess() { Close(); }

void CChildProcess::Init(uint32_t flags) { flags_ = flags; }

// Starts the program directly, without a shell, so wildcards, variables and redirections in the
// text reach it as plain characters. The pipe fields and state_ are set only once the child runs.
bool CChildProcess::Spawn(const char* commandLine, const char* folder, const std::vector<std::string>*) {
  (void)folder;
  if (!commandLine) return false;
  std::vector<std::string> args = SplitCommandLine(commandLine);
  if (args.empty()) return false;
  std::string exe = args[0];
  // posix_spawn does not search PATH, so a bare name is resolved first; an unresolved one goes on
  // as it is and counts as relative to the current folder.
  if (exe.find('/') == std::string::npos) {
    std::string r = ResolveToolPath(exe);
    if (!r.empty()) exe = r;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (flags_ & kCpStdin) {
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor
    // 0 lacks the flag and survives. A child that kept the write end would never see end of input.
    pipe2(in, O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (flags_ & kCpStdout) {
    pipe2(out, O_CLOEXEC);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (flags_ & kCpStderrToStdout) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  }
  // Duplicating a descriptor onto itself clears its close-on-exec flag in the child, so it stays
  // open there under the same number.
  for (int fd : inherit_) posix_spawn_file_actions_adddup2(&fa, fd, fd);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  inherit_.clear();
  // The child's ends are closed here too: while this process held out[1], Read would never reach
  // end of file.
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (rc != 0) {
    if (in[1] >= 0) close(in[1]);
    if (out[0] >= 0) close(out[0]);
    return false;
  }
  pid_ = pid;
  stdinFd_ = in[1];
  stdoutFd_ = out[0];
  state_ = new State();
  return true;
}

bool CChildProcess::Create(const char* c, const char* f, const void*) { return Spawn(c, f); }
void CChildProcess::InheritFd(int fd) { inherit_.push_back(fd); }

int CChildProcess::Read(void* buffer, int size) {
  if (stdoutFd_ < 0) return -1;
  for (;;) {
    ssize_t r = ::read(stdoutFd_, buffer, size);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<int>(r);
  }
}
// A pipe may deliver less than asked for, so this reads on until n bytes or the end: 1000 and then
// 500 bytes before the end give 1500 for n = 4096. It returns -1 when nothing came.
int CChildProcess::ReadFull(void* buffer, int n) {
  int got = 0;
  while (got < n) {
    int r = Read(static_cast<char*>(buffer) + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got > 0 ? got : -1;
}
int CChildProcess::ReadAll() { return -1; }
int CChildProcess::Write(const void* data, int length) {
  if (stdinFd_ < 0) return -1;
  ssize_t r = ::write(stdinFd_, data, length);
  return static_cast<int>(r);
}
void CChildProcess::AllocBuffer(int) {}
void CChildProcess::CloseStdin() { if (stdinFd_ >= 0) close(stdinFd_); stdinFd_ = -1; }
void CChildProcess::CloseStdout() { if (stdoutFd_ >= 0) close(stdoutFd_); stdoutFd_ = -1; }
void CChildProcess::CloseStderr() {}

// Polls every 5 ms: 1 when the child has ended, 0 when the time is up, -1 without a child or when
// waitpid fails. Zero checks once and a negative ms waits without limit; ms = 12 gives up at the
// check after 15 ms.
int CChildProcess::Wait(int ms) {
  if (!state_) return -1;
  for (int waited = 0;; waited += 5) {
    std::lock_guard<std::mutex> g(state_->mu);
    if (state_->reaped) return 1;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) { state_->reaped = true; state_->status = st; return 1; }
    if (r < 0) return -1;
    if (ms >= 0 && waited >= ms) return 0;
    usleep(5000);
  }
}
bool CChildProcess::IsRunning(int* exitCode) {
  if (!state_) return false;
  if (Wait(0) == 0) return true;
  // A child ended by a signal has no exit code and reports -1.
  if (exitCode) *exitCode = WIFEXITED(state_->status) ? WEXITSTATUS(state_->status) : -1;
  return false;
}
bool CChildProcess::Terminate() {
  if (!state_ || Wait(0) != 0) return false;
  kill(pid_, SIGKILL);
  // Collecting the status after the kill keeps the child from staying behind as a zombie.
  Wait(-1);
  return true;
}
bool CChildProcess::Suspend(bool resume) { return pid_ > 0 && kill(pid_, resume ? SIGCONT : SIGSTOP) == 0; }
bool CChildProcess::SetPriority(uint32_t c) {
  // A higher nice value means less processor time: 0x40 gives 19, 0x80 gives -10, and an unlisted
  // value gives 0. Negative values usually need privileges; a refusal comes back as false.
  int nice = c == 0x40 ? 19 : c == 0x4000 ? 10 : c == 0x8000 ? -5 : c == 0x80 ? -10 : 0;
  return pid_ > 0 && setpriority(PRIO_PROCESS, pid_, nice) == 0;
}
bool CChildProcess::SetAffinity(uint64_t mask) {
  cpu_set_t s; CPU_ZERO(&s);
  // Bit i stands for processor i, so mask 5 allows processors 0 and 2.
  for (int i = 0; i < 64; ++i) if (mask & (1ull << i)) CPU_SET(i, &s);
  return pid_ > 0 && sched_setaffinity(pid_, sizeof s, &s) == 0;
}
void CChildProcess::Close() {
  CloseStdin();
  CloseStdout();
  if (state_) {
    // A child that still runs is killed, not waited for, so a caller that wants it to finish must
    // call Wait before Close or the destructor.
    if (Wait(0) == 0) { kill(pid_, SIGKILL); Wait(-1); }
    delete state_;
    state_ = nullptr;
  }
  pid_ = 0;
}

int RunProcessAndWait(const char* commandLine, const char*, uint32_t) {
  CChildProcess p(0);
  if (!p.Spawn(commandLine)) return -1;
  p.Wait(-1);
  int code = -1;
  p.IsRunning(&code);
  return code;
}

bool CreatePipePair(int* readEnd, int* writeEnd, int size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // The result is not checked: if the system refuses the size, the pipe works on with its default
  // one.
  if (size > 0) fcntl(fds[1], F_SETPIPE_SZ, size);
  *readEnd = fds[0];
  *writeEnd = fds[1];
  return true;
}

std::vector<std::string> SplitCommandLine(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string arg;
    bool inq = false;
    while (*p && (inq || (*p != ' ' && *p != '\t'))) {
      // Backslashes are special only before a quote: each pair gives one, and an odd one left over
      // makes the quote literal. Two and a quote give one backslash and toggle quoting; three and
      // a quote give a backslash and a quote character. Elsewhere, as in C:\dir, they stay
      // unchanged.
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') { ++n; ++p; }
        if (*p == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) { arg += '"'; ++p; }
        } else {
          arg.append(n, '\\');
        }
      } else if (*p == '"') {
        inq = !inq;
        ++p;
      } else {
        arg += *p++;
      }
    }
    out.push_back(arg);
  }
  return out;
}

// The inverse of SplitCommandLine for one argument: backslashes are held back in bs until the next
// character shows whether they must be doubled.
std::string Q(const std::string& text) {
  std::string out = "\"";
  size_t bs = 0;
  for (char c : text) {
    if (c == '\\') { ++bs; continue; }
    if (c == '"') { out.append(bs * 2 + 1, '\\'); out += '"'; bs = 0; continue; }
    out.append(bs, '\\'); bs = 0; out += c;
  }
  out.append(bs * 2, '\\');
  out += '"';
  return out;
}

std::string GetAppNameOf(const char* commandLine) {
  auto a = SplitCommandLine(commandLine);
  return a.empty() ? "" : a[0];
}

std::string ResolveToolPath(const std::string& tool) {
  if (tool.find('/') != std::string::npos) return access(tool.c_str(), X_OK) == 0 ? tool : "";
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // For "/usr/bin:/bin" the entries end at 8 and 13; start then becomes 14, past the size, and the
  // search stops.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string cand = p.substr(start, end - start) + "/" + tool;
    if (access(cand.c_str(), X_OK) == 0) return cand;
    start = end + 1;
  }
  return "";
}
