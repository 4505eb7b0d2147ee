/*
 * Answers requests for demuxing with failure: no demuxer object, no file.
 */
#include "staging/demux_standin.h"

CDemuxer* CreateDemuxer(int) { return nullptr; }
int DemuxTask(TaskItem*) { return -1; }
