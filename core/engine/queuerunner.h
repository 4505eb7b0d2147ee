// The queue runner: the loop of one session worker. It claims the next
// task no worker has taken in this run, optionally runs a short test
// phase, runs the task's job (transcode, demux or rename by tags), books
// the outcome into the task's state and the run counters of the
// CoreContext, and tells the host about each task's start and end. Worker
// 0 prepares the run; a worker that finds itself the only one left reports
// the run's result.
//
// Start of a run: the other workers wait at a gate until worker 0 has
// prepared the run (taken flags and counters cleared), so no worker claims
// a task before its flag is cleared. When the host cancels the run at its
// start, every worker returns -1. The gate closes again once as many
// workers as the run started (workersStarted) have left.
//
// Threads: several workers run RunQueue at once. A task is claimed with an
// atomic test-and-set of its taken flag; the run counters are atomic
// additions. A grouped task's followers are claimed with it, so no other
// worker transcodes them on their own.
#pragma once

#include <string>
#include <vector>

struct TaskItem;

// Worker i's loop; 3 (or 1) when the run ended normally, 9 when the last
// task failed, 6 when stopped, -1 when the host cancelled the start,
// otherwise the last task's own result.
int RunQueue(int worker);

// Whether the tasks that follow this one in its group can be joined with
// it (same picture size and frame rate unless the output is scaled or has
// a rate of its own, the same sample rate unless the audio is copied or
// resampled); the host is told why not (JOIN_TIP1, JOIN_TIP2).
bool CheckJoinable(TaskItem* task);

// The length of the folder prefix the sources of a run share, for the
// output tree of overall.task.dupDir: 0 when the first source is a stream
// address or a later one is; ends just after a separator of the first
// source (not below 3).
int CommonFolderLength(const std::vector<std::string>& sources);

// A source size in MB as a run counts it: at least 1 for a file below
// 1 MB, nothing for an unknown (negative) size.
int SourceMB(int sizeKB);

// The waits between the starts of the workers of a run, and for a failed
// task to turn into a stopped one.
constexpr unsigned kWorkerStaggerMs = 500;
constexpr int kStopSettleTries = 10;
constexpr unsigned kStopSettleStepMs = 100;
constexpr unsigned kDeleteOriginalRetryMs = 3000;
