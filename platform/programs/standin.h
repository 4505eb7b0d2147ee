// Shared pieces of the stand-in muxing and encoding programs: finding
// Debian's tool, reading their arguments, running the tool and replacing
// this process with it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace standin {

inline std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

inline std::string ExtOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

inline bool IsRawVideoExt(const std::string& ext) {
  return ext == "264" || ext == "h264" || ext == "avc" || ext == "m4v" || ext == "cmp" || ext == "263" ||
         ext == "m1v" || ext == "m2v" || ext == "mpv";
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline bool DirExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The FFmpeg arguments that read a raw elementary stream at a given rate;
// empty for a container file or no rate.
inline void AddRawRate(std::vector<std::string>& args, const std::string& file, const std::string& rate) {
  if (!rate.empty() && IsRawVideoExt(ExtOf(file))) {
    args.push_back("-r");
    args.push_back(rate);
  }
}

// A whole decimal number (an optional sign and digits only); false for
// anything else.
inline bool WholeNumber(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (!end || *end != 0 || errno == ERANGE) return false;
  if (value) *value = v;
  return true;
}

// The descriptor a text names when it is a number of an open descriptor
// above the standard three (one a parent passed on); -1 otherwise.
inline int InheritedFd(const std::string& text) {
  long long v = -1;
  if (!WholeNumber(text, &v) || v <= 2 || v > 65535) return -1;
  return fcntl(static_cast<int>(v), F_GETFD) != -1 ? static_cast<int>(v) : -1;
}

inline std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// Replaces this process with the tool; returns only on failure (127).
inline int Exec(std::vector<std::string> args) {
  std::vector<char*> v = Argv(args);
  execvp(v[0], v.data());
  std::fprintf(stderr, "cannot run %s: %s\n", v[0], std::strerror(errno));
  return 127;
}

// Runs the tool to its end; its exit code, 128 + signal when killed, 127
// when it cannot start.
inline int Run(std::vector<std::string> args) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    std::vector<char*> v = Argv(args);
    execvp(v[0], v.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 127;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The system's program of that name on PATH, never this program itself
// (a stand-in may share the tool's name); the bare name when none is found.
inline std::string FindSystemTool(const char* name) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string me = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string cand = dir + "/" + name;
    if (access(cand.c_str(), X_OK) != 0) continue;
    char real[4096];
    if (realpath(cand.c_str(), real) && me == real) continue;
    return cand;
  }
  return name;
}

// Runs the tool and returns what it writes on its standard output; false
// when it cannot run or fails.
inline bool RunCapture(std::vector<std::string> args, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> v = Argv(args);
    execvp(v[0], v.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file name as ffmpeg's argument: always the file, never a switch (a
// name starting with '-') or another protocol ("pipe:1", "http:...").
inline std::string FileArg(const std::string& path) { return "file:" + path; }

inline std::vector<std::string> FFmpegBase(bool quiet = true) {
  std::vector<std::string> a = {FindSystemTool("ffmpeg"), "-nostdin", "-hide_banner", "-y"};
  if (quiet) {
    a.push_back("-loglevel");
    a.push_back("error");
  }
  return a;
}

// A temporary file beside path (same folder, so a rename replaces it).
inline std::string TempBeside(const std::string& path, const std::string& ext) {
  return path + ".tmp" + std::to_string(getpid()) + "." + ext;
}

// Runs the tool (args without their output) into a temporary file beside
// dest and moves it over dest only when the tool succeeded, so that a
// failed run leaves no file behind and an older dest as it was. The tool's
// exit code (1 when the move fails).
inline int RunIntoFile(std::vector<std::string> args, const std::string& dest) {
  const std::string temp = TempBeside(dest, ExtOf(dest));
  args.push_back(FileArg(temp));
  int rc = Run(args);
  if (rc == 0 && std::rename(temp.c_str(), dest.c_str()) == 0) return 0;
  std::remove(temp.c_str());
  return rc ? rc : 1;
}

// The output format of an MP4 family file by its extension. An .m4a file is
// an MP4 file marked as audio: the iPod form would refuse MP3 audio, which
// MP4 carries.
inline std::vector<std::string> Mp4FormatArgs(const std::string& ext) {
  if (ext == "3gp" || ext == "3g2" || ext == "mov" || ext == "f4v") return {"-f", ext};
  if (ext == "m4a") return {"-f", "mp4", "-brand", "M4A "};
  return {"-f", "mp4"};
}

inline int Usage(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  return 2;
}

}  // namespace standin
