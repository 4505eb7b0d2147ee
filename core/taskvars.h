// Task variables: the per-task values that command-line templates,
// file-name formats and the codec definitions refer to as $(Name), the
// expansion of such references, the output-file naming behind DestFile
// and the removal of a task's temporary files.
#pragma once

#include <string>
#include <vector>

struct TaskItem;
class CTranscodeContext;

// The value of a variable (case-sensitive name) for a task and, when given,
// one of its transcode contexts; "" for an unknown name or a missing value.
std::string GetTaskVariable(TaskItem* task, CTranscodeContext* ctx, const char* name);

// The template with every "$(name)" that has a closing ")" replaced by the
// variable's value; an unclosed "$(" is copied as it is. With a context
// the task is the context's owner; without a task the result is empty.
//
// The result is meant for a command line: a value's double quotes, and
// its backslashes wherever the line has a quote right after them, are
// escaped by the command-line rules, so a value written between quotes
// reads back as exactly its text in that one argument whatever it holds
// and whatever stands next to it. SourceFile and AudioFiles there become
// one argument per file. The template is read once: text a value brings in
// is never taken for a reference.
std::string ExpandTaskMacros(CTranscodeContext* ctx, const char* tmpl, TaskItem* task);

// A value of the caller's own for one expansion, found before the task's
// variables: its parts stand where the template quotes the reference as one
// argument each, as the files of SourceFile do.
struct MacroValue {
  std::string name;
  std::vector<std::string> parts;
};
std::string ExpandTaskMacros(CTranscodeContext* ctx, const char* tmpl, TaskItem* task,
                             const std::vector<MacroValue>& own);
// The same for a file-name format: values are taken as they are, except
// that separators and ".." are removed from each and no ".." step is left
// in the result, so no value can lead the name out of its folder.
std::string ExpandTaskMacrosForPath(CTranscodeContext* ctx, const char* tmpl, TaskItem* task);

// The output file of the context (the DestFile and DestFileAudio values);
// the context's staged name where the name is its final output.
std::string GetDestFile(TaskItem* task, CTranscodeContext* ctx, bool audioNaming);

// The task's temporary name (folder + "fqtemp" + process id + a per-task
// number + half of the source's digest, "-" + segment above 0) and its
// pass-log file. Both are unique per task, so parallel runs never share them.
std::string GetTempFileName(TaskItem* task, int segment, bool withFolder = true);
std::string GetPassLogFileName(TaskItem* task);

// Empties the first context's mux list; with del, the listed files under
// the task's temporary name are deleted. -1 when the task has no context.
int CleanTempFiles(TaskItem* task, bool del);
