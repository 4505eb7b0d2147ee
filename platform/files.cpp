#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

bool FileExist(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDir(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  size_t cut = p.find_last_of("/\\");
  if (cut != std::string::npos && cut > 0) MakeDir(p.substr(0, cut));
  if (mkdir(p.c_str(), 0755) == 0) return true;
  return IsDirectory(p);
}

bool RemoveFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

int64_t GetFileBytes(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t GetFileKB(const std::string& path) {
  int64_t b = GetFileBytes(path);
  return b < 0 ? -1 : b / 1024;
}

bool LoadTextFile(const std::string& path, std::string& out) {
  out.clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& data) { return WriteFileAtomic(path, data, nullptr); }

bool WriteFileAtomic(const std::string& path, const std::string& data,
                     const std::function<void(const std::string&)>& beforeRename) {
  if (path.empty()) return false;
  static std::atomic<unsigned> serial{0};
  std::string tmp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(serial++);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && beforeRename) beforeRename(tmp);
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

bool SaveTextFile(const std::string& path, const std::string& text) { return WriteFileAtomic(path, text); }

namespace {
std::mutex g_appPathLock;
std::string g_appPath;
}  // namespace

const std::string& GetAppPath() {
  std::lock_guard<std::mutex> g(g_appPathLock);
  if (g_appPath.empty()) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
      buf[n] = 0;
      g_appPath = FolderOf(buf);
    } else {
      g_appPath = "./";
    }
  }
  return g_appPath;
}

void SetAppPathForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> g(g_appPathLock);
  g_appPath = folder;
  if (!g_appPath.empty() && g_appPath.back() != '/') g_appPath += '/';
}

bool IsNetworkPath(const char* path) { return path && std::strstr(path, "://") != nullptr; }

bool IsCapDevicePath(const char* path) {
  if (!path) return false;
  static const char* const kinds[] = {"dshow://", "v4l2://", "video://", "audio://"};
  for (const char* k : kinds)
    if (strncasecmp(path, k, std::strlen(k)) == 0) return true;
  return false;
}

std::string GetTempFolder() {
  const char* t = getenv("TMPDIR");
  std::string s = (t && *t && IsDirectory(t)) ? t : "/tmp";
  if (s.back() != '/') s += '/';
  return s;
}

std::string GetUserDataRoot() {
  const char* x = getenv("XDG_CONFIG_HOME");
  if (x && *x) return x;
  // Without XDG_CONFIG_HOME the usual folder is made when it is missing, as
  // desktop programs do on a new account.
  const char* h = getenv("HOME");
  if (h && *h) {
    std::string dir = std::string(h) + "/.config";
    if (!IsDirectory(dir) && IsDirectory(h)) mkdir(dir.c_str(), 0700);
    return dir;
  }
  return "";
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  return folder + "/" + name;
}

std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}
