/*
 * Decides under which name a task's output is written and brings it to its final name afterwards.
 * CheckOutputFile turns the overwrite policy into an OutputPlan; the output is then written to the
 * plan's WriteName(), and CommitOutput takes the same plan to replace the older file or set it
 * aside. RenameByTags goes through both steps itself with a copied or moved source. Names are only
 * tested, not reserved, so a backup move refuses to replace a file and the commit can pick another
 * backup name.
 */
#include "core/engine/outputfile.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/engine/job.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "platform/files.h"
#include "platform/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Longest prompt text.
constexpr size_t kPromptLimit = 256;
// Tries at a free backup or staged name before giving up.
constexpr int kNameTries = 1000;

bool IsNullDevice(const char* path) { return strcmp(path, "NUL") == 0 || strcmp(path, "/dev/null") == 0; }

// The start of the file name in a path (after its last separator).
size_t NameStart(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? 0 : sep + 1;
}

// The position of the file name's extension dot; npos when the name has
// none (a dot that starts the name is part of it).
size_t ExtensionDot(const std::string& path) {
  const size_t start = NameStart(path);
  const size_t dot = path.rfind('.');
  // In "/out.d/clip" the dot sits before the name's start, and in "/out/.name" it is the start;
  // both count as no extension.
  return dot != std::string::npos && dot > start ? dot : std::string::npos;
}

// path with text inserted before the extension of its file name.
std::string InsertBeforeExt(const std::string& path, const std::string& text) {
  const size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? path + text : path.substr(0, dot) + text + path.substr(dot);
}

// Creates the file new and removes it again; false when it cannot be made.
bool CanCreate(const std::string& path) {
  // O_EXCL makes an existing file fail the test, so the removal below can only hit the file
  // created here.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  RemoveFile(path);
  return true;
}

// Asks the user about an existing file; the action.
int AskOverwrite(const char* path, bool lastTask) {
  // A kept answer, shared by the whole queue, skips both prompts.
  const int remembered = g_queue.overwriteAnswer.load();
  if (remembered) return remembered;
  const std::string text = TruncateUtf8(FormatOr(CoreText("OVERWRITE_CONFIRM"), {path}), kPromptLimit);
  const int answer = CoreNotify(kNotifyYesNoCancel, text.c_str());
  // Cancel, like any answer other than yes or no, means skip, so the older file stays.
  const int action = answer == kAnswerYes ? kOverwriteReplace : answer == kAnswerNo ? kOverwriteRename : kOverwriteSkip;
  if (!lastTask && CoreNotify(kNotifyYesNo, CoreText("OVERWRITE_KEEP")) == kAnswerConfirmed)
    g_queue.overwriteAnswer = action;
  return action;
}

// Makes the folder of a path that has none yet (not for a share).
bool MakeOutputFolder(const char* path) {
  const std::string p = path;
  // A path with "://" is cut at a backslash; if it has none, cut is npos and no folder is made.
  const char sep = p.find("://") != std::string::npos || p.find('\\') != std::string::npos ? '\\' : '/';
  const size_t cut = p.rfind(sep);
  if (p.compare(0, 2, "\\\\") == 0 || cut == std::string::npos || !GetPrefInt("overall.task.autoCreateDir"))
    return true;
  const std::string folder = p.substr(0, cut);
  if (folder.empty() || MakeDir(folder)) return true;
  JobLog().LogIdFormat("ERROR_MAKE_DIR", folder.c_str(), true);
  return false;
}

// Moves a file to a name nothing holds, across file systems too; false
// (the file where it was) when it cannot.
bool MoveToNewName(const std::string& from, const std::string& to) {
  if (MoveFileNoReplace(from, to)) return true;
  // Only EXDEV, a rename across file systems, is worth a copy; after any other error the file
  // stays put.
  if (errno != EXDEV) return false;
  if (!CopyFileNew(from, to)) return false;
  // The source goes only after the copy is complete. If it cannot be removed, the copy is deleted,
  // so that the file does not end up under both names.
  if (RemoveFile(from)) return true;
  RemoveFile(to);
  return false;
}

}  // namespace

bool IsLastTask(TaskItem* task) {
  QueueLock g = LockQueue();
  return task && task->next == nullptr;
}

std::string GetDestFile(TaskItem* task, bool final) {
  if (!task) return "";
  CTranscodeContext* ctx = task->contexts[0];
  const int state = task->state.load();
  if (final || (state != kTaskEncoding && state != kTaskPaused) || !ctx) {
    if (task->destination && *task->destination) return task->destination;
    if (!ctx) return "";
    // The name is expanded as for a finished context: the state is switched for this one call and
    // must be put back before returning.
    const int saved = ctx->state;
    ctx->state = kCtxFinal;
    std::string name = GetTaskVariable(task, ctx, ctx->videoEnabled ? "DestFile" : "DestFileAudio");
    ctx->state = saved;
    return name;
  }
  return ctx->outputName;
}

int ResolveOverwrite(const char* path, bool lastTask) {
  if (!path || !*path) return kOverwriteSkip;
  const int policy = GetPrefInt("overall.task.overwrite");
  // A free name is answered before the policy counts, so the user is asked only about a file that
  // exists.
  if (!FileExist(path)) return kOverwriteNoFile;
  switch (policy) {
    case kPolicyAsk: return AskOverwrite(path, lastTask);
    case kPolicyReplace: return kOverwriteReplace;
    case kPolicyRename: return kOverwriteRename;
    default: return kOverwriteSkip;
  }
}

std::string FreeBackupName(const std::string& path, const std::string& postfix) {
  // For "a.mp4" and "-old" the tries run "a-old.mp4", "a-old-2.mp4" and so on up to 999; an empty
  // result means all are taken.
  const std::string first = InsertBeforeExt(path, postfix);
  if (!FileExist(first)) return first;
  for (int n = 2; n < kNameTries; ++n) {
    const std::string name = InsertBeforeExt(path, postfix + "-" + std::to_string(n));
    if (!FileExist(name)) return name;
  }
  return "";
}

std::string StagedOutputName(const std::string& path, const TaskItem* task) {
  // Process id and task serial keep apart workers and processes that aim at the same output:
  // process 812 with task 5 writes "a.fqnew-812-5.mp4". Should every try be taken, the last name
  // is returned and CanCreate in CheckOutputFile refuses it.
  const std::string mark = ".fqnew-" + std::to_string(getpid()) + "-" + std::to_string(task ? task->serial : 0);
  std::string name = InsertBeforeExt(path, mark);
  for (int n = 2; FileExist(name) && n < kNameTries; ++n) name = InsertBeforeExt(path, mark + "-" + std::to_string(n));
  return name;
}

int CheckOutputFile(TaskItem* task, const char* path, bool lastTask, OutputPlan* plan) {
  OutputPlan p;
  p.path = path ? path : "";
  // Devices and network paths get a plan without a staged name, so neither the policy nor the
  // write test applies and CommitOutput has nothing to move.
  if (path && *path && (IsNullDevice(path) || IsNetworkPath(path))) {
    if (plan) *plan = p;
    return 0;
  }
  p.action = ResolveOverwrite(path, lastTask);
  if (p.action == kOverwriteSkip) {
    SetTaskState(task, kTaskSkipping);
    return -1;
  }
  // A folder is made only for a free name; an existing file shows that its folder is there.
  if (p.action == kOverwriteNoFile && !MakeOutputFolder(path)) {
    SetTaskState(task, kTaskError);
    return -1;
  }
  if (p.action == kOverwriteReplace || p.action == kOverwriteRename) p.staged = StagedOutputName(p.path, task);
  if (p.action == kOverwriteRename) {
    p.backup = FreeBackupName(p.path, GetPrefString("overall.task.renPostfix"));
    if (p.backup.empty()) {
      JobLog().LogString("No free name is left to keep " + p.path + " under; the task is skipped", true);
      SetTaskState(task, kTaskSkipping);
      return -1;
    }
  }
  if (!CanCreate(p.WriteName())) {
    JobLog().LogId("output_not_writable", true);
    SetTaskState(task, kTaskError);
    return -1;
  }
  // The caller's plan is filled only on success; after -1 it holds what it held before.
  if (plan) *plan = p;
  return 0;
}

bool CommitOutput(const OutputPlan& plan) {
  if (plan.staged.empty()) return true;
  std::string backup;
  if (plan.action == kOverwriteRename) {
    backup = plan.backup;
    // Another file may have taken the chosen name since: the next free one.
    bool moved = false;
    for (int n = 0; n < kNameTries && !backup.empty(); ++n) {
      if (MoveFileNoReplace(plan.path, backup)) {
        moved = true;
        break;
      }
      if (errno == ENOENT) break;  // the older file is gone already
      // Only a taken name is worth another try; other errors would just repeat.
      if (errno != EEXIST) break;
      backup = FreeBackupName(plan.path, GetPrefString("overall.task.renPostfix"));
    }
    if (!moved && FileExist(plan.path)) {
      JobLog().LogString("Cannot move " + plan.path + " out of the way; the new output is not kept", true);
      return false;
    }
    // Nothing was set aside, so the name is dropped; otherwise the restore below could move a
    // stranger's file to the output name.
    if (!moved) backup.clear();
  }
  // The staged file lies in the same folder, so the rename replaces an older file in one step. If
  // it fails, the backup goes back unless the name has been taken meanwhile.
  if (std::rename(plan.staged.c_str(), plan.path.c_str()) == 0) return true;
  if (!backup.empty()) MoveFileNoReplace(backup, plan.path);
  CoreNotify(kNotifyAlert, TruncateUtf8(FormatOr(CoreText("ERROR_DELETE"), {plan.path}), kPromptLimit).c_str());
  return false;
}

int RenameByTags(TaskItem* task) {
  if (!task) return -1;
  const std::string format = GetPrefString("overall.tagging.fileNameFormat");
  if (format.empty()) return 0;
  const std::string source = task->source ? task->source : "";
  if (source.empty() || !FileExist(source)) {
    task->error = kErrSourceMissing;
    SetTaskState(task, kTaskError);
    return -1;
  }
  // Only the format's own separators make folders: each value is cleaned.
  const std::string name =
      JoinPath(GetTaskVariable(task, nullptr, "DestDir"),
               ExpandTaskMacrosForPath(nullptr, (format + ".$(SourceFileExt)").c_str(), task));
  if (task->state.load() == kTaskStopping) return -1;
  // Has to come before the output check, which would treat the source itself as an older file to
  // overwrite.
  if (name == source) {
    SetTaskState(task, kTaskSkipping);
    return 0;
  }
  OutputPlan plan;
  if (CheckOutputFile(task, name.c_str(), IsLastTask(task), &plan) != 0) return -1;
  const bool copy = GetPrefInt("overall.task.renameCopy") != 0;
  const bool written = copy ? CopyFileNew(source, plan.WriteName()) : MoveToNewName(source, plan.WriteName());
  // The commit runs only on a complete file, so a failed copy or move leaves an older file at name
  // alone.
  bool done = written && CommitOutput(plan);
  if (written && !done) {
    // The source stays where it was.
    if (copy) RemoveFile(plan.WriteName());
    else MoveToNewName(plan.WriteName(), source);
  }
  if (!done) {
    JobLog().LogString("Cannot " + std::string(copy ? "copy " : "move ") + source + " to " + name, true);
    SetTaskState(task, kTaskError);
    return -1;
  }
  // After a move the old path is gone, so the task must follow the file; a copy leaves the source
  // valid.
  if (!copy) ReplaceString(&task->source, name.c_str());
  CurrentCore().outputFiles.fetch_add(1);
  return 0;
}
