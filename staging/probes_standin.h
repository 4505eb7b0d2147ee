// Stand-in for the source probes of the decoding sources until they land:
// the MPlayer prober, the Monkey's Audio and Audio CD probes and the
// stream scan find nothing, so the analysis keeps what the media tools
// found.
#pragma once

struct TaskItem;

namespace standin {
// The MPlayer prober (refine: add to what the media tools found).
bool IdentifySource(TaskItem* task, bool refine);
bool ProbeApeFile(TaskItem* task);
bool ProbeCdaTrack(TaskItem* task);
// The analysis of a network or device source.
bool ScanStream(TaskItem* task);
}  // namespace standin
