/*
 * Returns false from each probe without touching the task, so its stream data stays as it was.
 */
#include "staging/probes_standin.h"

namespace standin {
bool IdentifySource(TaskItem*, bool) { return false; }
bool ProbeApeFile(TaskItem*) { return false; }
bool ProbeCdaTrack(TaskItem*) { return false; }
bool ScanStream(TaskItem*) { return false; }
}  // namespace standin
