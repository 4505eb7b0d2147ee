// File and path helpers of the common library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

bool FileExist(const std::string& path);
bool IsDirectory(const std::string& path);
// Whether the drive of a path exists. Paths here have no drive letters:
// only a path that begins with one ("D:" and a separator or nothing) names
// a drive this system lacks.
bool IsDriveValid(const std::string& path);
// Creates the folder and any missing parents, each level it creates with
// mode (less the umask); true when the folder exists afterwards.
bool MakeDir(const std::string& path, unsigned mode = 0755);
bool RemoveFile(const std::string& path);
// Removes the file, trying again every kRemoveRetryStepMs for up to
// retryMs while it is still there; true once it is gone.
bool RemoveFileRetrying(const std::string& path, unsigned retryMs);
constexpr unsigned kRemoveRetryStepMs = 100;
// Renames from to to unless something is at to already; false (both names
// as they were) otherwise.
bool MoveFileNoReplace(const std::string& from, const std::string& to);
// Copies the bytes of from into a new file to, which must not exist yet;
// false (and no file at to) when anything fails.
bool CopyFileNew(const std::string& from, const std::string& to);
// Size in kilobytes (rounded down) and bytes; -1 when the file is missing.
int64_t GetFileKB(const std::string& path);
int64_t GetFileBytes(const std::string& path);
// Reads a whole file; false when it cannot be read.
bool LoadTextFile(const std::string& path, std::string& out);
// The one writer of the files the program owns. The data goes into a new
// temporary file beside the file, ".<name>.fqtmp-<pid>-XXXXXX", created
// exclusively (never through a link planted at that name) with the old
// file's mode, or 0644 less the umask for a new file; it is flushed to
// disk and renamed over the file, so a reader sees the old file or the
// new one, never a part. False when anything fails: the old file is kept
// and the temporary file removed.
bool WriteFileAtomic(const std::string& path, const std::string& data);
bool SaveTextFile(const std::string& path, const std::string& text);
// The same, calling beforeRename with the temporary file's name once it is
// written and flushed (tests interrupt a save there).
bool WriteFileAtomic(const std::string& path, const std::string& data,
                     const std::function<void(const std::string&)>& beforeRename);
// Removes the temporary files that earlier saves of path left behind when
// they were killed before the rename: those of the writer's own pattern
// whose process is gone, or that are older than an hour. Every save runs
// it, and start-up runs it for the program's own files.
void RemoveStaleTemporaries(const std::string& path);

// The program folder, ending in '/'. Tests may point it elsewhere.
const std::string& GetAppPath();
void SetAppPathForTesting(const std::string& folder);

// "://" anywhere in the text: a stream address rather than a file.
bool IsNetworkPath(const char* path);
// A capture device address ("dshow://", "v4l2://", "video://", "audio://").
bool IsCapDevicePath(const char* path);

// The current folder, ending in '/'; empty when it cannot be read.
std::string GetCurrentFolder();

// The folder for temporary files (TMPDIR or /tmp), ending in '/'.
std::string GetTempFolder();
// The per-user application-data folder: $XDG_CONFIG_HOME when it is an
// absolute path (a relative one is ignored, as the XDG rules say), else
// ~/.config; empty without HOME. The folder may not exist yet.
std::string GetUserDataRoot();

// Joining and splitting paths that may use '\' or '/'.
std::string JoinPath(const std::string& folder, const std::string& name);
std::string FileNameOf(const std::string& path);
std::string FolderOf(const std::string& path);  // with its trailing separator
