#include "core/muxer.h"

#include "core/childprocess.h"
#include "core/filetypes.h"
#include "core/prefs.h"
#include "platform/files.h"


CMuxer::CMuxer(const char* displayName, const char* toolKey, const char* versionArg)
    : displayName_(displayName), toolKey_(toolKey), versionArg_(versionArg) {}

std::string CMuxer::GetVersion() {
  if (!versionArg_) return {};
  return RunTool(GetToolPath().c_str(), versionArg_, nullptr, nullptr);
}

std::string CMuxer::GetToolPath() { return GetPrefString(toolKey_); }

bool CMuxer::IsToolPresent() {
  std::string tool = GetToolPath();
  return !tool.empty() && (FileExist(tool) || !ResolveToolPath(tool).empty());
}

bool CMuxer::RunCommand(const std::string& line, const std::string& folder) {
  return RunProcessAndWait(line.c_str(), folder.empty() ? nullptr : folder.c_str(), 0) == 0;
}

bool CMuxer::Run(TaskItem*, const char*, MuxCommand& cmd) {
  if (cmd.commandLine.empty()) return false;
  if (!RunCommand(cmd.commandLine, cmd.workFolder)) return false;
  return cmd.output.empty() || GetFileBytes(cmd.output) > 0;
}

int FileKindOf(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  const FileTypeRow* row = FindFileTypeByExt(path.c_str() + dot + 1);
  return row ? row->kind : 0;
}

int MuxEntryType(const MuxEntry& e) {
  if (e.type != 0) return e.type;
  if (!HasPath(e)) return 0;
  std::string path = e.path;
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return 0;
  const FileTypeRow* row = FindFileTypeByExt(path.c_str() + dot + 1);
  if (!row) return 0;
  if (row->categories & kCatVideo) return 2;
  if (row->categories & kCatAudio) return 1;
  if (row->categories & kCatSubtitle) return 4;
  return 0;
}
