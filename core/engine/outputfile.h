// Output file naming and the overwrite policy: the output name of a task,
// what happens to an older file at that name (overall.task.overwrite: ask,
// overwrite, move the old file aside under a postfix, or skip the task),
// the output folder's creation and a write test, and the rename-by-tags
// task mode, which copies or moves the source to a name built from its
// tags.
//
// An older file is never touched before the new output is complete and
// verified. While one stands at the output name, the new output is written
// beside it under a staged name of its own (OutputPlan::staged); only
// CommitOutput, called once the new output passed its checks, moves the
// old file to a free backup name (it never replaces a file there) or lets
// the new output replace it. A task that fails or is stopped leaves the
// old file as it was, under its own name.
//
// Return conventions: CheckOutputFile and RenameByTags give 0 or -1; a -1
// has already left the task Skipping or Error and said why (a message box
// or a log line).
//
// Threads: called on the job's worker thread. The remembered answer of the
// ask policy lives in the queue record (an atomic), shared by the workers
// of a run; prompts are serialised by the host.
#pragma once

#include <string>

struct TaskItem;

enum OverwriteAction {
  kOverwriteReplace = 1,  // the old file is replaced
  kOverwriteRename = 2,   // the old file moves to a postfixed name
  kOverwriteSkip = 3,
  kOverwriteNoFile = 4,   // nothing is at the name yet
};

// overall.task.overwrite.
enum OverwritePolicy { kPolicyAsk = 0, kPolicyReplace = 1, kPolicyRename = 2, kPolicySkip = 3 };

// Answers of the host's prompts (kNotifyYesNoCancel, kNotifyYesNo).
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;
constexpr int kAnswerConfirmed = 1;

// Where a task's new output goes and what becomes of an older file there.
struct OutputPlan {
  std::string path;    // the task's output name
  std::string staged;  // the new output's own name while an older file stands at path; empty otherwise
  std::string backup;  // kOverwriteRename: the free name the older file is to move to
  int action = kOverwriteNoFile;
  // The name the job writes the new output under.
  const std::string& WriteName() const { return staged.empty() ? path : staged; }
};

// The output path of a task. Final, or a task that is not running, or one
// without a context: the stored destination when set, else the task
// variable DestFile (DestFileAudio without video) as it reads once the
// context is in its final state; empty without a context. A running task:
// its first context's current output name.
std::string GetDestFile(TaskItem* task, bool final);

// The policy's answer for an output path (it changes no file): no path or
// the skip policy with a file there gives kOverwriteSkip, no file gives
// kOverwriteNoFile. The ask policy asks (OVERWRITE_CONFIRM: yes replaces,
// no renames, anything else skips) unless the run remembers an answer, and
// unless lastTask asks whether to keep the answer for the run
// (OVERWRITE_KEEP).
int ResolveOverwrite(const char* path, bool lastTask);

// Whether the job may write the path; 0 with the plan filled in. The null
// device ("NUL", "/dev/null") and network paths pass at once. A skip sets
// the task Skipping (notified). With nothing at the path its folder is made
// when overall.task.autoCreateDir is on (not for a "\\" share); failure logs
// ERROR_MAKE_DIR and sets Error. Then the name the job will write is
// created and removed again as a test; failure logs "output_not_writable"
// and sets Error.
int CheckOutputFile(TaskItem* task, const char* path, bool lastTask, OutputPlan* plan);

// Puts a new output that passed its checks in place. Without a staged
// name there is nothing to do. Otherwise the older file moves to a free
// backup name (rename action), then the staged file takes its name. False
// when a step fails: the older file is back under its name (or where it
// was), the staged file is left for the caller, and ERROR_DELETE or a log
// line says which file.
bool CommitOutput(const OutputPlan& plan);

// The postfixed name for an older file (overall.task.renPostfix before the
// extension of the file name, after it when the name has none) that no
// file holds yet: "movie_old.mp4", then "movie_old-2.mp4" and so on.
std::string FreeBackupName(const std::string& path, const std::string& postfix);
// A name beside path, with its extension, for the task's new output.
std::string StagedOutputName(const std::string& path, const TaskItem* task);

// The job of the rename-by-tags task mode: the source is copied
// (overall.task.renameCopy) or moved to DestDir + the file-name format
// (overall.tagging.fileNameFormat) + the source's extension, the tag values
// in it stripped of separators and "..", so that the file stays inside
// DestDir. 0 when done or nothing to do (no format, or the name is the
// source's own, which sets Skipping); -1 on failure.
int RenameByTags(TaskItem* task);

// The task is the last one of the queue.
bool IsLastTask(TaskItem* task);
