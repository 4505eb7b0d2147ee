// The set-up of a transcode context for a task: the automatic choices of
// video encoder, muxer, audio encoder and the two source types, the
// encoder objects, the bitrate arithmetic, the output geometry and the
// timing. The member functions (CTranscodeContext::Setup, Configure and
// the Choose... functions) are declared with the record in
// core/transcodecontext.h and defined in this component, which knows the
// encoder and source classes.
//
// Arithmetic: every bitrate and size product is computed in 64 bits and a
// result is kept within the 32-bit fields; no division has a zero divisor.
//
// Threads: a context is set up by the one thread that owns it (the job, the
// media server or a codec query), before any pipeline thread starts. The
// set-up reads the preferences and, for a grouped task, walks the queue
// under the queue lock.
#pragma once

struct TaskItem;
class CTranscodeContext;

// Caps and factors of the automatic video bitrate.
constexpr int kTargetSizeMaxKbit = 20000;  // the target-size bitrate's ceiling
constexpr int kMuxerOverheadPercent = 97;  // share of the bitrate left when a muxer adds its container

// The job's set-up of a context: Setup, then AllocBuffers. A choice without
// an object to run, or rings that cannot be made (an audio-format error),
// end the task: its error code is stored and its state becomes Error
// (without notification). Returns the error code, kErrNone when the context
// is ready.
int SetupContextForTask(CTranscodeContext* ctx, TaskItem* task, bool audioOnly);
