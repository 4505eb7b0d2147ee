// One external program with optional pipes to its standard input, output
// and error.
//
// A command line is one text; it is split into arguments by the Windows
// command-line rules (never through a shell), so a file name quoted with
// Q() is always exactly one argument. A child gets its three standard
// descriptors and the descriptors named with InheritFd, at the same
// numbers, and nothing else. Starting a child changes nothing in the
// program (descriptors, current folder), so any number of threads may
// start children at once.
//
// The first argument names the program and goes through ResolveToolPath
// (so "codecs\lame.exe" works as written); a later argument "NUL" is the
// null device. A child without a stdin pipe reads /dev/null. Children are
// always reaped, and one ended by a signal never reads as exit code 0.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The priority classes of a child (SetPriority), with their Windows values.
enum PriorityClass : uint32_t {
  kPriorityIdle = 0x40,
  kPriorityBelowNormal = 0x4000,
  kPriorityNormal = 0x20,
  kPriorityAboveNormal = 0x8000,
  kPriorityHigh = 0x80,
  kPriorityRealtime = 0x100,
};

enum ChildProcessFlags : uint32_t {
  kCpGrowBuffer = 0x1,
  kCpShow = 0x2,
  kCpStdin = 0x1000,
  kCpStdout = 0x2000,
  kCpStderr = 0x4000,
  kCpStderrToStdout = 0x8000,
  kCpNoStdHandles = 0x10000,
  kCpWin32Handles = 0x20000,
};

class CChildProcess {
 public:
  CChildProcess() = default;
  explicit CChildProcess(uint32_t flags) { Init(flags); }
  ~CChildProcess();
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  void Init(uint32_t flags);
  uint32_t Flags() const { return flags_; }

  // Both start the program (closing whatever the object held first);
  // Create marks the object as holding "handles", Spawn as holding
  // descriptors (the same thing here). environment is a list of
  // "NAME=value" texts added to the program's own, or null.
  //  Spawn: a standard descriptor without a pipe is the program's own.
  //  Create: with any pipe, an output without a pipe is empty (/dev/null)
  //  and an error without one the program's own; a shown child (kCpShow)
  //  keeps the program's standard descriptors and its pipes just end.
  //  kCpNoStdHandles: all three are /dev/null.
  // False when the program cannot be found or started (see LastError).
  bool Spawn(const char* commandLine, const char* folder = nullptr, const std::vector<std::string>* environment = nullptr);
  bool Create(const char* commandLine, const char* folder = nullptr, const void* ignored = nullptr);

  // A descriptor of the caller's that the next start passes on to the child
  // at the same number (a pipe end named on its command line). The caller
  // keeps and closes its own copy.
  void InheritFd(int fd);

  // One read from the child's standard output: the bytes read (> 0); -1 at
  // the end of the data, on failure or without a pipe; 0 when the
  // descriptor was closed under us.
  int Read(void* buffer, int size);
  // The same from the child's standard-error pipe.
  int ReadStderr(void* buffer, int size);
  int ReadFull(void* buffer, int n);
  // Reads the child's standard output into the buffer (grown with
  // kCpGrowBuffer) until its end, or until timeoutMs have passed (a
  // negative time waits for the end); the bytes read, the text after them
  // terminated. -1 without a buffer to read into.
  int ReadAll(int timeoutMs = -1);
  int Write(const void* data, int length);
  void AllocBuffer(int size);
  char* Buffer() const { return buffer_; }
  int BufferSize() const { return bufferSize_; }

  void CloseStdin();
  void CloseStdout();
  void CloseStderr();
  int StdinFd() const { return stdinFd_; }
  int StdoutFd() const { return stdoutFd_; }
  int StderrFd() const { return stderrFd_; }

  // 1 the child ended, 0 time-out, -1 failure (no child). A negative ms waits
  // without limit, which still ends when another thread kills the child.
  int Wait(int ms);
  // While the child runs true; else false with the exit code stored (-1 when
  // it was ended by a signal or cannot be read, never 0).
  bool IsRunning(int* exitCode = nullptr);
  // Kills a running child and reaps it; false when none was running.
  bool Terminate();
  // Stops (false) or continues (true) the child; false when none runs.
  bool Suspend(bool resume);
  // The PriorityClass values from idle to realtime map to nice values 19,
  // 10, 0, -5, -10, -15 for every thread of the child; false for another value, or when the system refuses (raising
  // the priority needs the right to).
  bool SetPriority(uint32_t priorityClass);
  // Bit n = processor n; false for 0 or when the system refuses.
  bool SetAffinity(uint64_t mask);
  // Closes the pipes, kills a child that still runs, frees the buffer.
  void Close();

  pid_t Pid() const { return pid_; }
  // Why the last start failed (it names the program); empty after a
  // successful start.
  const std::string& LastError() const { return lastError_; }
  // The child's window (shown starts under a display only); 0 when none.
  uintptr_t Window() const { return window_; }

 private:
  uint32_t flags_ = 0;
  char* buffer_ = nullptr;
  int bufferSize_ = 0;
  int stdinFd_ = -1, stdoutFd_ = -1, stderrFd_ = -1;
  pid_t pid_ = 0;
  uintptr_t window_ = 0;
  std::vector<int> inherit_;
  std::string lastError_;
  bool Start(const char* commandLine, const char* folder, const std::vector<std::string>* environment, bool handles);
  // Exit state shared with Wait/IsRunning/Terminate.
  struct State;
  State* state_ = nullptr;
};

// The nice value of a priority class (see CChildProcess::SetPriority);
// false for a value that is not a class.
bool PriorityClassNice(uint32_t priorityClass, int* nice);

// Runs a command to its end without pipes; the exit code, or -1 when it
// could not be started or was ended by a signal.
int RunProcessAndWait(const char* commandLine, const char* folder, uint32_t flags);
// The same; the child is killed (and -1 returned) once *stop becomes true,
// and error receives why a start failed. Both may be null.
int RunProcessAndWait(const char* commandLine, const char* folder, uint32_t flags, const std::atomic<bool>* stop,
                      std::string* error);

// A pipe pair; every end is close-on-exec (a child receives an end only
// through InheritFd). size 0 keeps the system's size.
bool CreatePipePair(int* readEnd, int* writeEnd, int size);

// Splits a command line by the Windows rules: blanks separate arguments,
// double quotes group (and are removed), 2n backslashes before a quote
// give n backslashes and a grouping quote, 2n+1 give n backslashes and a
// literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(const char* text);
// The same; startsQuoted receives, per argument, whether its text began
// with a double quote.
std::vector<std::string> SplitCommandLine(const char* text, std::vector<bool>* startsQuoted);
// The quoted argument that SplitCommandLine reads back as exactly text.
std::string Q(const std::string& text);
// The same text for a place between quotes the caller writes itself (the
// inside of Q). Without quoteFollows the text is followed by something
// other than a quote, so its trailing backslashes stay as they are.
std::string QuoteInner(const std::string& text, bool quoteFollows = true);

// The program named by a command line's first argument.
std::string GetAppNameOf(const char* commandLine);

// Resolves a tool path as the program writes it ("codecs\lame.exe",
// ".\tools\mediainfo.exe") to the program folder's codecs/ or tools/
// entry without ".exe" when it exists, else the bare name on PATH; a bare
// name is looked up on PATH. Any other path (absolute, or relative to the
// program folder) is a path the user configured: it names that file and
// nothing else, so a missing one is missing and never replaced by a
// namesake on PATH. Empty when the tool cannot be found.
std::string ResolveToolPath(const std::string& tool);
