/*
 * Runs an external muxing tool whose path comes from the preferences, and sorts input files into
 * video, audio and subtitle by the file-type table. Run goes through RunCommand and then checks
 * the output, while the path helpers reduce a path to its extension and look up its row.
 */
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
  // The preference may hold the path of an existing file or a name that ResolveToolPath can turn
  // into one.
  return !tool.empty() && (FileExist(tool) || !ResolveToolPath(tool).empty());
}

bool CMuxer::RunCommand(const std::string& line, const std::string& folder) {
  return RunProcessAndWait(line.c_str(), folder.empty() ? nullptr : folder.c_str(), 0) == 0;
}

bool CMuxer::Run(TaskItem*, const char*, MuxCommand& cmd) {
  if (cmd.commandLine.empty()) return false;
  if (!RunCommand(cmd.commandLine, cmd.workFolder)) return false;
  // A result of 0 from the tool isn't enough: a named output must also hold at least one byte.
  // Without a named output the tool's result decides.
  return cmd.output.empty() || GetFileBytes(cmd.output) > 0;
}

namespace {
// The file-type row of the extension of a path's file name; null when it
// has none or an unknown one.
const FileTypeRow* FileTypeOfPath(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, so "/a.b/film" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  return FindFileTypeByExt(path.c_str() + dot + 1);
}
}  // namespace

int FileKindOf(const std::string& path) {
  const FileTypeRow* row = FileTypeOfPath(path);
  return row ? row->kind : kKindUnknown;
}

// A type set on the entry wins over the extension. kMuxFromKind as the answer means undecided, as
// for an unknown extension or a "cue" file, whose category is none of the three tested.
int MuxEntryType(const MuxEntry& e) {
  if (e.type != kMuxFromKind) return e.type;
  if (!HasPath(e)) return kMuxFromKind;
  const FileTypeRow* row = FileTypeOfPath(e.path);
  if (!row) return kMuxFromKind;
  if (row->categories & kCatVideo) return kMuxVideo;
  if (row->categories & kCatAudio) return kMuxAudio;
  if (row->categories & kCatSubtitle) return kMuxSubtitle;
  return kMuxFromKind;
}
