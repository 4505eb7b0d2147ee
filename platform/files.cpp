/*
 * File and path helpers on POSIX calls: tests, folder creation, removal, moving, copying, loading
 * and saving. A save goes through WriteFileAtomic, which first clears leftovers of earlier saves,
 * fills a temporary file in the target's own folder and then renames it over the target, so a
 * reader sees either the old content or the new. The temporary's name carries its writer's pid,
 * and the cleanup reads that pid back to decide what may go. The path helpers at the end accept
 * both slashes as separators, and folders they cut off keep the trailing one, so a name can be
 * appended directly. The program folder is the one piece of shared state, filled on first use
 * under a mutex.
 */
#include "platform/files.h"

#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// Tells drive-letter paths from others by form alone, without touching the disk: "C:" and "c:\x"
// give false, "/home/x" gives true.
bool IsDriveValid(const std::string& path) {
  const bool drive = path.size() >= 2 && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                     (path.size() == 2 || path[2] == '\\' || path[2] == '/');
  return !drive;
}

bool MakeDir(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  size_t cut = p.find_last_of("/\\");
  // Parents are made first by recursion, so "/a/b/c" makes "/a", then "/a/b". Their result is not
  // checked, since the mkdir below fails anyway when a parent is absent.
  if (cut != std::string::npos && cut > 0) MakeDir(p.substr(0, cut), mode);
  if (mkdir(p.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // mkdir also fails when another thread or process has just made the folder; that still counts as
  // success, while a plain file of that name does not.
  return IsDirectory(p);
}

bool RemoveFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

bool RemoveFileRetrying(const std::string& path, unsigned retryMs) {
  for (unsigned waited = 0;; waited += kRemoveRetryStepMs) {
    // A file that is already gone counts as removed. With an empty path no unlink ran, so errno
    // would be left from some earlier call and must not be consulted.
    if (RemoveFile(path) || (errno == ENOENT && !path.empty())) return true;
    // Tested after the attempt, so a retryMs of 0 still gives one try.
    if (waited >= retryMs) return false;
    usleep(kRemoveRetryStepMs * 1000);
  }
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two errors mean that the flag is unsupported; others, such as an existing target,
  // are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a hard link fails the
  // same way on an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

namespace {

// Copies the rest of in to out: in the kernel where it can, else through
// a buffer.
bool CopyRest(int in, int out) {
  for (;;) {
    // Null offsets make the kernel advance both file positions, so the buffer loop below can take
    // over in mid-file without repeating or losing bytes.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
    break;
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ReadRetry(in, buf, sizeof buf);
    if (r <= 0) return r == 0;
    if (WriteAll(out, buf, static_cast<size_t>(r)) != r) return false;
  }
}

}  // namespace

bool CopyFileNew(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  // O_EXCL makes an existing target fail the copy, so the unlink on failure below can only hit a
  // file this call created.
  int out = fstat(in, &st) == 0 ? open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777) : -1;
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = CopyRest(in, out);
  close(in);
  // Some file systems report a failed write only at close, so its result decides too.
  if (close(out) != 0) ok = false;
  if (!ok) unlink(to.c_str());
  return ok;
}

int64_t GetFileBytes(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t GetFileKB(const std::string& path) {
  int64_t b = GetFileBytes(path);
  // Rounds down: 1023 bytes give 0 and 2048 give 2, while -1 for a failure stays distinct from an
  // empty file.
  return b < 0 ? -1 : b / 1024;
}

bool LoadTextFile(const std::string& path, std::string& out) {
  out.clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // fread returns 0 both at the end and on an error; ferror tells them apart. After an error, out
  // keeps what was read so far.
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

namespace {
// The temporary files of a save: ".<name>.fqtmp-<pid>-" and six letters or
// digits, in the saved file's folder.
constexpr const char* kTempMark = ".fqtmp-";
// Used both to make names and to recognise them; it must stay within the 16 bytes RandomLetters
// has room for.
constexpr size_t kTempRandomLength = 6;
constexpr time_t kStaleTemporaryAge = 3600;  // seconds
constexpr int kTempNameAttempts = 100;

std::string TempPrefixOf(const std::string& path) { return "." + FileNameOf(path) + kTempMark; }

std::string RandomLetters(size_t n) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[16] = {};
  if (getrandom(bytes, n, 0) != static_cast<ssize_t>(n)) {
    // No random source: the clock and a counter still differ per attempt.
    static std::atomic<unsigned> counter{0};
    unsigned long long seed = static_cast<unsigned long long>(time(nullptr)) * 2654435761u + counter++ +
                              static_cast<unsigned long long>(getpid()) * 40503u;
    for (size_t i = 0; i < n; ++i, seed = seed * 6364136223846793005ULL + 1442695040888963407ULL)
      bytes[i] = static_cast<unsigned char>(seed >> 33);
  }
  std::string out;
  for (size_t i = 0; i < n; ++i) out += kLetters[bytes[i] % (sizeof kLetters - 1)];
  return out;
}

// A new temporary file beside path, opened for writing; -1 when none could
// be made. It never opens an existing file or follows a link.
int CreateTemporaryBeside(const std::string& path, std::string& tmp) {
  // For "/x/a.txt" and pid 812 the stem is "/x/.a.txt.fqtmp-812-". Staying in the same folder
  // keeps the final rename within one file system.
  std::string stem = FolderOf(path) + TempPrefixOf(path) + std::to_string(getpid()) + "-";
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    tmp = stem + RandomLetters(kTempRandomLength);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    // Only a name collision is worth another random name; other errors would repeat.
    if (errno != EEXIST) break;
  }
  tmp.clear();
  return -1;
}

// The writer's pid of a temporary file's name below the prefix; 0 when the
// rest is not of the writer's own pattern.
pid_t TempWriterOf(const char* rest) {
  pid_t pid = 0;
  const char* p = rest;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (pid > 0x7fffffff / 10) return 0;
    pid = pid * 10 + (*p - '0');
  }
  if (p == rest || *p != '-') return 0;
  ++p;
  size_t n = 0;
  for (; p[n]; ++n)
    if (!isalnum(static_cast<unsigned char>(p[n]))) return 0;
  // "812-Ab3dE9" yields 812, but "812-Ab3" yields 0, so the cleanup leaves files of any other
  // pattern alone.
  return n == kTempRandomLength ? pid : 0;
}

// Signal 0 delivers nothing and only probes. A process of another user fails with EPERM instead,
// and so counts as alive.
bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }
}  // namespace

void RemoveStaleTemporaries(const std::string& path) {
  if (path.empty()) return;
  std::string folder = FolderOf(path);
  std::string prefix = TempPrefixOf(path);
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  time_t now = time(nullptr);
  while (struct dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    pid_t writer = TempWriterOf(e->d_name + prefix.size());
    if (writer <= 0) continue;
    std::string full = folder + e->d_name;
    struct stat st;
    // lstat looks at the entry itself, so symbolic links and folders are skipped.
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The age limit catches leftovers whose pid now belongs to an unrelated running process.
    if (ProcessGone(writer) || now - st.st_mtime > kStaleTemporaryAge) unlink(full.c_str());
  }
  closedir(d);
}

bool WriteFileAtomic(const std::string& path, const std::string& data) { return WriteFileAtomic(path, data, nullptr); }

bool WriteFileAtomic(const std::string& path, const std::string& data,
                     const std::function<void(const std::string&)>& beforeRename) {
  if (path.empty()) return false;
  RemoveStaleTemporaries(path);
  struct stat old;
  bool hasOld = stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string tmp;
  int fd = CreateTemporaryBeside(path, tmp);
  if (fd < 0) return false;
  // The rename brings in a new inode, so the old file's permission bits are copied over first;
  // otherwise a save would reset them.
  bool ok = !hasOld || fchmod(fd, old.st_mode & 07777) == 0;
  const char* p = data.data();
  size_t left = data.size();
  while (ok && left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  // The callback gets the temporary's path once the file is complete and closed, while the target
  // still holds its old content.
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
      // readlink does not terminate the text; the size passed above leaves room for this zero.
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
  // An empty folder clears the stored value, so the next GetAppPath works it out from the
  // executable again.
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
  // A relative value is ignored and HOME is used; with neither, the result is empty.
  if (x && x[0] == '/') return x;
  const char* h = getenv("HOME");
  if (h && *h) return JoinPath(h, ".config");
  return "";
}

std::string GetCurrentFolder() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return "";
  std::string s = buf;
  if (s.back() != '/') s += '/';
  return s;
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

// Keeps the separator, so FolderOf plus FileNameOf gives the path back; a bare name gives an empty
// folder.
std::string FolderOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}
