// Session control: one run of the queue by up to four worker threads.
// StartTranscoding checks that the previous session is over, that there is
// something to do and that the output folder is usable, then starts the
// workers 100 ms apart; each runs the queue runner, and the last one to
// leave ends the session (statistics, the benchmark result page, the power
// action chosen for after the queue, or quitting the program with the
// number of output files as its exit code). Also: stopping and waiting
// for the workers, the benchmark start, the power actions and the
// automatic reverting of preferences.
//
// Return conventions: StartTranscoding 0 when the workers were started, -1
// after a message or question that refused the start; WaitWorkers 1 when
// every worker ended, 0 on time-out, -1 when there were none;
// DoPowerAction 0, or -1 for an unknown action or one the system refuses.
//
// Threads: StartTranscoding, StopTranscoding, StartBenchmark and
// WaitWorkers run on the GUI thread (commands of the main window); their
// waits keep serving the messages workers and server threads send, so a
// worker that needs the GUI thread is never stalled by them. The workers'
// count and end are atomic; the last worker is the one whose decrement of
// activeWorkers reaches 0. The worker handles are kept under a lock of
// their own, never held while waiting.
#pragma once

constexpr int kMaxSessionWorkers = 4;
constexpr unsigned kWorkerStartGapMs = 100;
constexpr int kPreviousSessionWaitMs = 3000;
constexpr int kStopWaitMs = 10000;
constexpr unsigned kAutoRevertGapMs = 200;
// The queue runner's result of a stopped run.
constexpr int kRunStopped = 6;

int StartTranscoding();
int StartBenchmark();
// Every task that has a transcode context goes Stopping; then waits up to
// kStopWaitMs for the workers.
int StopTranscoding();
int WaitWorkers(int ms);
// Worker index's body: the queue runner, and the end of the session when
// it is the last worker.
void SessionWorkerThread(int index);
// PowerAction numbers (platform/power.h).
int DoPowerAction(int action);
// Reverts the preferences after a change, as overall.generic.autoRevert
// asks: 1 always, 2 after a question whose remembered answer is kept.
// Calls closer than kAutoRevertGapMs to the previous one do nothing.
void CheckAutoRevert();

// Workers for a session: overall.task.parallelize, at most
// kMaxSessionWorkers and at most the pending tasks, at least one.
int SessionWorkerCount(int parallelize, int pending);
// Whether workers of a session are still running.
bool IsSessionRunning();
// The program quits when the queue is done (-exit or the menu).
bool ExitAfterQueueSet();
// The figure the benchmark result page gets: source kilobytes processed
// per second of the run.
int BenchmarkFigure();
