// The host's process services: pipes, starting a program with a chosen set
// of descriptors, waiting for it, signalling it, its priority and affinity.
//
// Nothing here changes the program's own descriptors or current folder, so
// any number of threads may start programs at the same time. Every pipe is
// made close-on-exec; a child receives only the descriptors a start names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Ignores SIGPIPE for the whole program (a write to a program that has
// ended then fails with EPIPE instead of ending the program). Called at
// start-up; every start calls it too. Safe to call more than once.
void InitProcessLayer();

// A pipe with both ends close-on-exec and at descriptor numbers above 2.
// size > 0 asks for that pipe buffer size (a size the system refuses keeps
// the default size). False when no pipe could be made.
bool MakePipe(int* readEnd, int* writeEnd, int size);
// Sets a pipe's buffer size; false when the system refuses.
bool SetPipeSize(int fd, int size);

// Closes a descriptor, leaving -1 in its place.
void CloseFd(int& fd);
// read/write that retry on EINTR. WriteAll writes everything or fails.
ssize_t ReadRetry(int fd, void* buffer, size_t size);
ssize_t WriteAll(int fd, const void* data, size_t size);

// What a child's standard descriptor is connected to.
enum : int {
  kStdNull = -1,    // /dev/null
  kStdParent = -2,  // the program's own descriptor of that number
};

struct SpawnRequest {
  std::string program;  // the file to run (a path; no PATH search here)
  std::vector<std::string> argv;
  std::string folder;  // the child's working folder; empty = the program's
  // "NAME=value" texts added to (or replacing in) the program's environment.
  const std::vector<std::string>* environment = nullptr;
  // A descriptor of the caller's, kStdNull or kStdParent.
  int stdinFd = kStdNull;
  int stdoutFd = kStdParent;
  int stderrFd = kStdParent;
  // Descriptors the child keeps at the same numbers (above 2).
  std::vector<int> inherit;
};

// Starts the program; its pid, or -1 with error filled in.
pid_t SpawnProgram(const SpawnRequest& req, std::string* error);

// The one record of a started child: waits, reaps (exactly once) and
// signals. Any number of threads may wait at the same time; a signal is
// never sent once the child has been reaped (its pid may then belong to
// someone else).
class CChildWatch {
 public:
  // usePidfd false makes waits look at the child now and then instead of
  // waiting on a process descriptor (what happens on kernels without one).
  explicit CChildWatch(pid_t pid, bool usePidfd = true);
  ~CChildWatch();
  CChildWatch(const CChildWatch&) = delete;
  CChildWatch& operator=(const CChildWatch&) = delete;

  pid_t Pid() const { return pid_; }
  // 1 the child ended, 0 time-out. ms < 0 waits without limit; it ends
  // whenever the child ends, also when another thread kills it.
  int Wait(int ms);
  // True once the child has ended (it is reaped then).
  bool Ended();
  // The exit code once ended; -1 when it was ended by a signal or the
  // status could not be read.
  int ExitCode();
  bool KilledBySignal();
  // Sends a signal while the child has not been reaped; false otherwise.
  // With a process descriptor the signal reaches the child or nobody, also
  // when someone else has reaped it and its pid has been given out again.
  bool Signal(int sig);
  // SetProcessNice / SetProcessAffinity while the child has not been reaped.
  bool SetNice(int nice);
  bool SetAffinity(uint64_t mask);

 private:
  bool TryReapLocked();

  std::mutex lock_;
  pid_t pid_;
  int pidfd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  bool statusKnown_ = false;
};

// Sets the nice value of every thread of a process; false when any fails.
bool SetProcessNice(pid_t pid, int nice);
// Restricts every thread of a process to the processors of mask (bit n =
// processor n); false for an empty mask or when the system refuses.
bool SetProcessAffinity(pid_t pid, uint64_t mask);

// The full path of an executable file found on PATH; empty when none.
std::string FindOnPath(const std::string& name);
// True for a regular file the program may execute.
bool IsExecutableFile(const std::string& path);
