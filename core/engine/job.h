// The per-task job: one queued task from its checks to its final state.
// RunTask checks the source and the temporary folder, analyses the source,
// sets up the task's transcode context, names and checks the output, runs
// the audio-only or the video path (the video run on a thread of its own),
// muxes, runs the steps after muxing, verifies the output, puts it in
// place of an older file only then, books the run statistics and cleans
// up. The queue runner turns the state it returns into Done, Ready,
// Skipped or failed.
//
// Output: the new output is written under the name the output check plans
// (see core/engine/outputfile.h): beside an older file while one stands at
// the output name, so that a failed, stopped or unverified task leaves
// that file as it was. The run statistics of the CoreContext (outputKB,
// outputFiles, the session totals) count an output that passed, one the
// user ended early (Finishing) and a benchmark run, never a failed one.
//
// Threads: RunTask runs on the calling thread (a session worker or a media
// server job) and waits for its context threads without a time limit; the
// context's own watchdog ends a run that stands still. Several workers run
// RunTask on different tasks at once; they share the CoreContext counters
// (atomic additions) and the queue record's split fields.
#pragma once

#include <cstdint>

struct TaskItem;
struct CoreContext;
class CLogger;

// The engine's log source (the engine books into CurrentCore()).
CLogger& JobLog();

// Runs the task; its state at the end: 3 or 8 transcoded, 9 failed (with
// the task's error code for the early failures), 6 stopped, 7 skipped.
int RunTask(TaskItem* task);

// Finds a writable temporary folder: overall.task.tempdir, else the
// system's folder for temporary files ($TMPDIR or /tmp), else the program
// folder, each tested by creating a file in it; the folder that passes is
// stored in overall.task.tempdir. False when none passes.
bool CheckTempDir();

// Child programs need no console of their own here: they read /dev/null
// and write into pipes or the program's own output. Nothing to do.
void EnsureHiddenConsole();

// The queue record's current task of worker 0 (null: none).
void SetCurrentTask(TaskItem* task);

// Stores the code in the task; a non-zero code also sets the state Error
// (without notification). No task, no effect.
void SetTaskError(int code, TaskItem* task);

// audiofilter.volume.normalization above this runs the loudness analysis
// as a pass of its own before the audio is encoded.
constexpr int kNormalizationPrePass = 2;
// A second look at the output's size after this long.
constexpr unsigned kOutputSizeRetryMs = 500;
// The unfinished output of a failed task is removed with retries this long.
constexpr unsigned kUnfinishedRemoveMs = 1000;
