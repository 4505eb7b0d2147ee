// File and path helpers of the common library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

bool FileExist(const std::string& path);
bool IsDirectory(const std::string& path);
// Creates the folder and any missing parents; true when it exists afterwards.
bool MakeDir(const std::string& path);
bool RemoveFile(const std::string& path);
// Size in kilobytes (rounded down) and bytes; -1 when the file is missing.
int64_t GetFileKB(const std::string& path);
int64_t GetFileBytes(const std::string& path);
// Reads a whole file; false when it cannot be read.
bool LoadTextFile(const std::string& path, std::string& out);
// Writes a whole file through a temporary file renamed over the old one.
bool SaveTextFile(const std::string& path, const std::string& text);
bool WriteFileAtomic(const std::string& path, const std::string& data);
// The same, calling beforeRename with the temporary file's name once it is
// written and flushed (tests interrupt a save there).
bool WriteFileAtomic(const std::string& path, const std::string& data,
                     const std::function<void(const std::string&)>& beforeRename);

// The program folder, ending in '/'. Tests may point it elsewhere.
const std::string& GetAppPath();
void SetAppPathForTesting(const std::string& folder);

// "://" anywhere in the text: a stream address rather than a file.
bool IsNetworkPath(const char* path);
// A capture device address ("dshow://", "v4l2://", "video://", "audio://").
bool IsCapDevicePath(const char* path);

// The folder for temporary files (TMPDIR or /tmp), ending in '/'.
std::string GetTempFolder();
// The per-user application-data folder ($XDG_CONFIG_HOME, else ~/.config);
// empty when neither can be found.
std::string GetUserDataRoot();

// Joining and splitting paths that may use '\' or '/'.
std::string JoinPath(const std::string& folder, const std::string& name);
std::string FileNameOf(const std::string& path);
std::string FolderOf(const std::string& path);  // with its trailing separator
