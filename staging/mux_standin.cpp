/*
 * Queues files for muxing in the task's first context and announces each one on the console. Tag
 * writing reports 0 and demuxer creation gives null.
 */
#include "staging/mux_standin.h"

#include "core/context.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "platform/text.h"

#include <cstdlib>

int ScheduleMux(TaskItem* task, int type, const char* path, int value) {
  if (!task || !path || !*path || !task->contexts[0]) return -1;
  for (MuxEntry& m : task->contexts[0]->muxList) {
    // A null path marks an entry as free, so storing the copy is what claims it.
    if (m.path) continue;
    m.path = StrDup(path);
    CoreNotify(kNotifyConsole,
               StrPrintf("%s is scheduled to be muxed into container as type %d.\n", path, type).c_str());
    if (type == 0) {
      const FileTypeRow* row = GetSourceKind(path);
      // A path of no known kind is still queued, with type 0.
      type = row ? static_cast<int>(row->categories) : 0;
    }
    m.type = type;
    m.value = value;
    return 0;
  }
  return -1;
}

int WriteTags(const char*, TaskItem*) { return 0; }

CDemuxer* CreateDemuxer(int) { return nullptr; }
