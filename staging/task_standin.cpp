/*
 * Finds a variable by scanning the task's text line by line; a null task falls back to the
 * context's task.
 */
#include "staging/task_standin.h"

#include <cstring>

std::string GetTaskVariable(TaskItem* task, CTranscodeContext* ctx, const char* name) {
  if (!task && ctx) task = ctx->task;
  if (!task || !name) return {};
  const std::string& v = task->variables;
  size_t pos = 0;
  const size_t n = strlen(name);
  while (pos < v.size()) {
    size_t end = v.find('\n', pos);
    if (end == std::string::npos) end = v.size();
    // The '=' must follow the name directly, so "a" doesn't match "ab=12". For "ab", n is 2 and
    // the line is 5 long, leaving 5 - 2 - 1 = 2 characters of value.
    if (end - pos > n && v.compare(pos, n, name) == 0 && v[pos + n] == '=') return v.substr(pos + n + 1, end - pos - n - 1);
    pos = end + 1;
  }
  return {};
}
