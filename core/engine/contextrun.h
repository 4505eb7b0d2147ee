// The runs of a transcode context: the video run (format checks, the
// demuxer, one to three passes with fresh sources and encoders, the four
// pipeline threads, a 500 ms monitor with the stall watchdog, an orderly
// shutdown and the mux entries), the audio-only run, and the media
// server's two streaming runs (RunVideo, RunAudio with StopVideo and
// StopAudio, in core/engine/streamrun.cpp). The member functions are
// declared with the record in core/transcodecontext.h.
//
// Stopping is cooperative: where the run ends a pipeline thread it asks
// the thread to stop, ends the program the thread may be blocked on (a
// decoder or an encoder), and joins it. No thread is ever killed.
//
// Watchdog: while the encoder's console is read, a whole period of
// kStallPeriodMs without console output turns the task to Error; and
// whatever the encoder, a pipeline in which no frame and no audio buffer
// moved for StallLimitMs turns it to Error too, so that a decoder or
// encoder that hangs ends the task instead of the run.
//
// Threads: a run executes on the one thread that owns the context (its
// TranscodeThreadProc, the job, or a media-server job) and is the only one
// that starts and ends its pipeline threads.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CTranscodeContext;
class CAudioSource;
class CVideoSource;
class CEncoder;
class CLogger;
class CSource;
class CStopRequest;
class CWorkerThread;
struct TaskItem;

// The thread routine of a context's video run: 1 when Run answered true.
int TranscodeThreadProc(CTranscodeContext* ctx);

constexpr unsigned kMonitorStepMs = 500;
constexpr unsigned kStallPeriodMs = 8192;
// Waits for a pipeline thread at the end of a pass: long when its input
// ended normally, short otherwise.
constexpr unsigned kFinishWaitMs = 3000;
constexpr unsigned kAbortWaitMs = 500;
// The time a pipeline may stand still before the task is failed: twice the
// longer pipeline time-out.
unsigned StallLimitMs();

// The makers of the sources a run creates: the source factories unless a
// test puts its own in place (null functions: the factories again).
struct RunSourceMakers {
  std::function<std::unique_ptr<CVideoSource>(int type)> video;
  std::function<std::unique_ptr<CAudioSource>(int type)> audio;
};
void SetRunSourceMakersForTesting(const RunSourceMakers& makers);
std::unique_ptr<CVideoSource> MakeRunVideoSource(int type);
std::unique_ptr<CAudioSource> MakeRunAudioSource(int type);

// Steps the runs share. Each failure is logged and recorded in the task
// (code and Error); the functions return the task error code, kErrNone on
// success.
// One audio source of the type per input track (one for an external audio
// file), opened, reset and given its priority; the input track count
// becomes the number made.
int MakeInputAudioSources(CTranscodeContext* ctx, int type, CLogger& log);
// One audio encoder per output track, made afresh and prepared.
int MakeOutputAudioEncoders(CTranscodeContext* ctx, CLogger& log);
// Checks, formats and starts every output track's encoder on its
// DestFileAudio name; with schedule the name goes on the mux list.
int StartOutputAudioEncoders(CTranscodeContext* ctx, const CSource* format, bool schedule, int priorityClass);
// The producer whose format the separate audio encoders take.
const CSource* SeparateAudioFormat(const CTranscodeContext* ctx);
// Starts a pipeline routine on the worker (joining an ended one first).
bool StartPipelineThread(CWorkerThread& t, CTranscodeContext* ctx, int (*routine)(CTranscodeContext*, CStopRequest&));
// Ends a pipeline thread cooperatively: a stop request, the program it may
// be blocked on ended, then the join.
void EndPipelineThread(CWorkerThread& t, CEncoder* blockingOn);
// The status text of a run (benchmark and streaming modes have their own;
// a test run shows none).
void ShowRunStatus(const TaskItem* task, const char* normalId);
// Removes the pass-log file and every file the encoders made beside it by
// continuing its name with '.' or '-' (x264's ".temp" and ".mbtree",
// FFmpeg's "-0.log" and what follows it). Another task's pass log never
// starts with this name: the names end in ".log" right after the task's
// own number.
void RemovePassLogFiles(const std::string& passLog);
