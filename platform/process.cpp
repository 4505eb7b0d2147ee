#include "platform/process.h"

#include "platform/uniquefd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

std::once_flag g_initOnce;

// Moves a descriptor to a number above 2 (close-on-exec), closing the old
// one. Used so that a pipe end can never sit on a standard descriptor.
bool LiftAboveStd(int& fd) {
  if (fd > 2) return true;
  int n = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (n < 0) return false;
  close(fd);
  fd = n;
  return true;
}

bool IsOpenFd(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

std::string ErrText(int err) { return strerror(err); }

using Clock = std::chrono::steady_clock;

}  // namespace

void InitProcessLayer() {
  std::call_once(g_initOnce, [] {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  });
}

// Also at load time, so that the program is covered before its start-up
// code runs (a program that uses this layer at all links this file).
[[maybe_unused]] const bool g_processLayerReady = (InitProcessLayer(), true);

bool SetPipeSize(int fd, int size) {
  if (fd < 0 || size <= 0) return false;
  return fcntl(fd, F_SETPIPE_SZ, size) >= 0;
}

bool MakePipe(int* readEnd, int* writeEnd, int size) {
  if (readEnd) *readEnd = -1;
  if (writeEnd) *writeEnd = -1;
  if (!readEnd || !writeEnd) return false;
  InitProcessLayer();
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  if (!LiftAboveStd(p[0]) || !LiftAboveStd(p[1])) {
    close(p[0]);
    close(p[1]);
    return false;
  }
  if (size > 0) SetPipeSize(p[1], size);
  *readEnd = p[0];
  *writeEnd = p[1];
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);  // never retried: the descriptor is gone either way
  fd = -1;
}

ssize_t ReadRetry(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

ssize_t WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, p + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

namespace {

// The first failure of a row of spawn set-up calls: once rc is set, later
// steps are skipped and it is kept.
struct SpawnSteps {
  int rc = 0;
  void Step(int r) {
    if (rc == 0 && r != 0) rc = r;
  }
};

// Standard input, output and error of the child: /dev/null, the program's
// own descriptor of that number, or a caller's descriptor. A caller's
// descriptor that sits on another standard number is copied first (the
// copy is kept in temps until the start): an earlier redirection would
// overwrite it.
void AddStandardDescriptors(posix_spawn_file_actions_t* fa, const SpawnRequest& req, std::vector<UniqueFd>& temps,
                            SpawnSteps& steps) {
  const int sources[3] = {req.stdinFd, req.stdoutFd, req.stderrFd};
  for (int target = 0; target < 3 && steps.rc == 0; ++target) {
    int src = sources[target];
    if (src == kStdNull || (src == kStdParent && !IsOpenFd(target))) {
      steps.Step(posix_spawn_file_actions_addopen(fa, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0));
    } else if (src == kStdParent) {
      // Clears close-on-exec, should the program's own descriptor have it.
      steps.Step(posix_spawn_file_actions_adddup2(fa, target, target));
    } else {
      if (!IsOpenFd(src)) {
        steps.rc = EBADF;
        return;
      }
      if (src < 3 && src != target) {
        int copy = fcntl(src, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) {
          steps.rc = errno;
          return;
        }
        temps.emplace_back(copy);
        src = copy;
      }
      steps.Step(posix_spawn_file_actions_adddup2(fa, src, target));
    }
  }
}

// The descriptors the child inherits at their own numbers; every other
// descriptor stays out of the child, even one some library opened without
// close-on-exec: the numbers between the named ones are closed one by one
// (a close of a number that is not open is ignored), the rest at once. The
// redirections have been made by then. Then the working folder.
void AddInheritedDescriptors(posix_spawn_file_actions_t* fa, const SpawnRequest& req, SpawnSteps& steps) {
  int highest = 2;
  for (int fd : req.inherit) {
    if (steps.rc != 0) return;
    if (fd < 3) continue;
    if (!IsOpenFd(fd)) {
      steps.rc = EBADF;
      return;
    }
    // dup2 onto itself clears close-on-exec in the child only.
    steps.Step(posix_spawn_file_actions_adddup2(fa, fd, fd));
    highest = std::max(highest, fd);
  }
  for (int fd = 3; steps.rc == 0 && fd < highest; ++fd)
    if (std::find(req.inherit.begin(), req.inherit.end(), fd) == req.inherit.end())
      steps.Step(posix_spawn_file_actions_addclose(fa, fd));
  if (steps.rc == 0) steps.Step(posix_spawn_file_actions_addclosefrom_np(fa, highest + 1));
  if (steps.rc == 0 && !req.folder.empty()) steps.Step(posix_spawn_file_actions_addchdir_np(fa, req.folder.c_str()));
}

// The child starts with SIGPIPE at its default action and no signal
// blocked, whatever the program set for itself.
void SetChildSignals(posix_spawnattr_t* attr, SpawnSteps& steps) {
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  if (steps.rc == 0) steps.Step(posix_spawnattr_setsigdefault(attr, &defaults));
  if (steps.rc == 0) steps.Step(posix_spawnattr_setsigmask(attr, &mask));
  if (steps.rc == 0) steps.Step(posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

// The child's environment: the program's own, with the request's
// "NAME=value" entries replacing or adding variables. store and envp hold
// the texts and the array the result points into.
char** ChildEnvironment(const SpawnRequest& req, std::vector<std::string>& store, std::vector<char*>& envp) {
  if (!req.environment || req.environment->empty()) return environ;
  for (char** e = environ; e && *e; ++e) store.emplace_back(*e);
  for (const std::string& add : *req.environment) {
    size_t eq = add.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = add.substr(0, eq + 1);
    auto it = std::find_if(store.begin(), store.end(),
                           [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
    if (it != store.end())
      *it = add;
    else
      store.push_back(add);
  }
  for (std::string& e : store) envp.push_back(e.data());
  envp.push_back(nullptr);
  return envp.data();
}

}  // namespace

pid_t SpawnProgram(const SpawnRequest& req, std::string* error) {
  InitProcessLayer();
  auto fail = [&](const std::string& text) -> pid_t {
    if (error) *error = text;
    return -1;
  };
  if (req.program.empty()) return fail("no program to start");
  if (req.argv.empty()) return fail("no arguments for " + req.program);

  posix_spawn_file_actions_t fa;
  if (posix_spawn_file_actions_init(&fa) != 0) return fail("cannot prepare the start of " + req.program);
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return fail("cannot prepare the start of " + req.program);
  }

  SpawnSteps steps;
  std::vector<UniqueFd> temps;
  AddStandardDescriptors(&fa, req, temps, steps);
  AddInheritedDescriptors(&fa, req, steps);
  SetChildSignals(&attr, steps);

  std::vector<char*> argv;
  for (const std::string& a : req.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  std::vector<char*> envp;
  char** env = ChildEnvironment(req, envStore, envp);

  pid_t pid = -1;
  int rc = steps.rc;
  if (rc == 0) {
    rc = posix_spawn(&pid, req.program.c_str(), &fa, &attr, argv.data(), env);
    if (rc != 0) pid = -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  temps.clear();
  if (rc != 0) {
    std::string text = "cannot start " + req.program + ": " + ErrText(rc);
    struct stat st;
    if (!req.folder.empty() && stat(req.folder.c_str(), &st) != 0)
      text = "cannot start " + req.program + ": no working folder " + req.folder;
    return fail(text);
  }
  return pid;
}

CChildWatch::CChildWatch(pid_t pid, bool usePidfd) : pid_(pid) {
#ifdef SYS_pidfd_open
  if (usePidfd && pid > 0) {
    long fd = syscall(SYS_pidfd_open, pid, 0);
    pidfd_ = fd >= 0 ? static_cast<int>(fd) : -1;
  }
#else
  (void)usePidfd;
#endif
}

CChildWatch::~CChildWatch() { CloseFd(pidfd_); }

bool CChildWatch::TryReapLocked() {
  if (reaped_) return true;
  if (pid_ <= 0) {
    reaped_ = true;
    return true;
  }
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      statusKnown_ = true;
      reaped_ = true;
    } else if (r < 0) {
      if (errno == EINTR) continue;
      // Someone else took the status (or children are reaped by the
      // system): the child is gone, with no status to report.
      reaped_ = true;
      statusKnown_ = false;
    }
    return reaped_;
  }
}

bool CChildWatch::Ended() {
  std::lock_guard<std::mutex> g(lock_);
  return TryReapLocked();
}

int CChildWatch::Wait(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  auto remaining = [&]() -> int {
    if (ms < 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  int pause = 1;
  for (;;) {
    if (Ended()) return 1;
    int left = remaining();
    if (left == 0) return 0;
    if (pidfd_ >= 0) {
      struct pollfd p = {pidfd_, POLLIN, 0};
      int r = poll(&p, 1, left);
      if (r < 0 && errno != EINTR) {
        // Fall back to looking now and then.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      } else if (r > 0 && !Ended()) {
        // Readable before the status can be taken: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      int nap = left < 0 ? pause : std::min(pause, left);
      std::this_thread::sleep_for(std::chrono::milliseconds(nap));
      pause = std::min(pause * 2, 20);
    }
  }
}

int CChildWatch::ExitCode() {
  std::lock_guard<std::mutex> g(lock_);
  if (!TryReapLocked() || !statusKnown_) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool CChildWatch::KilledBySignal() {
  std::lock_guard<std::mutex> g(lock_);
  return TryReapLocked() && statusKnown_ && WIFSIGNALED(status_);
}

bool CChildWatch::Signal(int sig) {
  std::lock_guard<std::mutex> g(lock_);
  // While the lock is held this watch does not reap, so the pid is still
  // this child's (at worst a zombie, which ignores signals) unless someone
  // else took its status. The process descriptor names the child itself:
  // a signal through it never reaches a later process with the same pid.
  if (reaped_ || pid_ <= 0) return false;
#ifdef SYS_pidfd_send_signal
  if (pidfd_ >= 0) return syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) == 0;
#endif
  return kill(pid_, sig) == 0;
}

bool CChildWatch::SetNice(int nice) {
  std::lock_guard<std::mutex> g(lock_);
  return !reaped_ && pid_ > 0 && SetProcessNice(pid_, nice);
}

bool CChildWatch::SetAffinity(uint64_t mask) {
  std::lock_guard<std::mutex> g(lock_);
  return !reaped_ && pid_ > 0 && SetProcessAffinity(pid_, mask);
}

namespace {

// The thread ids of a process (just the pid when the list is unreadable).
std::vector<pid_t> ThreadsOf(pid_t pid) {
  std::vector<pid_t> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      out.push_back(static_cast<pid_t>(atoi(e->d_name)));
    }
    closedir(d);
  }
  if (out.empty()) out.push_back(pid);
  return out;
}

}  // namespace

bool SetProcessNice(pid_t pid, int nice) {
  if (pid <= 0) return false;
  bool ok = true;
  for (pid_t tid : ThreadsOf(pid)) {
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0 && errno != ESRCH) ok = false;
  }
  return ok && getpriority(PRIO_PROCESS, static_cast<id_t>(pid)) == nice;
}

bool SetProcessAffinity(pid_t pid, uint64_t mask) {
  if (pid <= 0 || mask == 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; ++i)
    if (mask & (uint64_t{1} << i)) CPU_SET(i, &set);
  bool ok = true;
  for (pid_t tid : ThreadsOf(pid)) {
    if (sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) ok = false;
  }
  return ok;
}

bool IsExecutableFile(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : "";
  const char* env = getenv("PATH");
  std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) {
      if (candidate[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) candidate = std::string(cwd) + "/" + candidate;
      }
      return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}
