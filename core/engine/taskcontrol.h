// Task control and run statistics: stopping, pausing and resuming a task,
// the priority of its encoder programs, and the progress and figures the
// front end, the web interface and remote control read while it runs.
//
// Progress is pulled: the callers (the GUI timer, server threads) compute
// the figures from the running context, the growing output files and the
// rings. Each task keeps its own cached progress value, recomputed at most
// every kProgressCacheMs, so callers asking about different tasks never see
// each other's value. Every division is guarded: a figure whose divisor is
// not known yet (no channels, no bits, no slots, no time) stays as it was.
//
// Locking: the figures are relaxed atomics written by the pipeline threads
// and read here without a lock. The task's contexts live under a
// reader-writer lock: these functions read them under the shared side,
// and the job hands them back through ReleaseTaskContexts, which takes
// the exclusive side, so a context is never deleted under a reader.
#pragma once

#include <cstdint>

struct TaskItem;

// Sets the task Stopping (notified); without a task, every task that has
// a transcode context. The runs end at their next state check.
void StopTask(TaskItem* task);

// Pauses an Encoding task or resumes a Paused one: its video source, video
// encoder and audio encoders are suspended or continued (the audio
// decoders are not; the audio threads wait while the task is Paused), the
// status text says so and the state changes (notified). Nothing happens to
// a task in any other state or without a context. 0.
int PauseResumeTask(TaskItem* task);

// Gives the video encoder and the audio encoders of every context of the
// task the priority class (see CChildProcess::SetPriority); -1 when the
// task has no context, else 0.
int SetEncoderPriority(TaskItem* task, int priorityClass);

enum ProgressKind { kProgressAudio = 1, kProgressVideo = 2 };
constexpr uint32_t kProgressCacheMs = 100;

// Percent done (0 to 100) of the task's audio or video; -1 without a
// context, 0 for a task that is neither Encoding nor Paused.
float GetTaskProgress(TaskItem* task, int kind);

// Refreshes the run figures of the CoreContext (elapsed time, remaining
// time, bitrate) and, with full, every context's statistics block;
// returns the progress percent (0 with no elapsed time or no context).
float UpdateTaskStats(TaskItem* task, bool full);

// The measured bitrate of a file: size in bytes / (125 x the seconds,
// truncated), taken up to a multiple of 4 kbit/s; 0 for no time.
int32_t MeasuredKbit(int64_t bytes, double seconds);

// Deletes the task's contexts (last first, their rings freed first) once no
// reader holds them; the task keeps the sum of their encoded frames.
void ReleaseTaskContexts(TaskItem* task);
