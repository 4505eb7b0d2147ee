// What the four pipeline threads of a transcode context share: their
// time-outs, the question a blocked thread asks the user, the task-state
// changes a thread may make, the speed throttle and the bounded waits that
// keep audio and video in step.
//
// Every wait here ends on the thread's stop request as well as on its own
// condition, so that a run can end its threads cooperatively; nothing
// waits without a bound.
//
// Task state: a pipeline thread turns a task to Error only while it is
// Encoding (an atomic compare-and-set, so a Stopping task stays Stopping),
// and a blocked thread that asks the user shows the task as Paused only for
// the question, restoring the state it saw unless someone changed it
// meanwhile.
#pragma once

#include "core/ring.h"

#include <cstdint>
#include <functional>

class CLogger;
class CTranscodeContext;
struct TaskItem;

// A pipeline time-out preference (overall.video.timeout or
// overall.audio.timeout): 0 or less means the default, anything below the
// smallest useful wait is raised to it, so no wait ends at once.
constexpr unsigned kDefaultPipelineTimeoutMs = 30000;
constexpr unsigned kMinPipelineTimeoutMs = 1000;
unsigned PipelineTimeoutMs(const char* key);

// How long an encode thread waits for the first frame or buffer.
constexpr unsigned kFirstDataWaitMs = 60000;
// The steps of the sleeps the threads make.
constexpr unsigned kPauseStepMs = 500;
constexpr unsigned kSyncStepMs = 100;

// Audio and video are kept in step: the video decoder waits while the
// audio lags the video by more than kVideoSyncLagS; the audio encoder waits
// while it leads the video by more than kAudioSyncLeadS.
constexpr double kVideoSyncLagS = 1.0;
constexpr double kAudioSyncLeadS = 3.0;

// The task state as a plain number.
int TaskStateOf(const TaskItem* task);
// Error for an Encoding task (no notification); true when it changed.
bool FailIfEncoding(TaskItem* task);

// Asks whether to keep waiting for a blocked pipeline: the task shows as
// Paused for the question (Notify 6 with the core texts of textId and
// titleId). True for yes.
bool AskToKeepWaiting(TaskItem* task, const char* textId, const char* titleId);

// Sleeps while the encoder runs ahead of mediaSeconds played at factor
// times real time since startTick, at most capMs at a time. A factor of 0
// or less never sleeps.
void ThrottleToSpeed(uint32_t startTick, double mediaSeconds, float factor, unsigned capMs, CStopRequest& stop);

// The bounded sync wait: sets waitingFlag and sleeps kSyncStepMs at a time
// while keepWaiting() holds and fewer than timeoutMs / 20 sleeps were made
// (at least one); a wait of more than 10 sleeps is logged. Returns the
// number of sleeps.
int SyncWait(RingFlag& waitingFlag, const std::function<bool()>& keepWaiting, unsigned timeoutMs, CLogger& log,
             CStopRequest& stop);
