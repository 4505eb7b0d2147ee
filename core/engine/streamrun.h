// The media server's streaming runs of a transcode context: RunVideo (in
// core/engine/contextrun.cpp, one pass of the video run that writes the
// encoder's output to standard output) and RunAudio, which encodes one
// audio source to standard output; StopVideo and StopAudio end them. The
// member functions are declared with the record in
// core/transcodecontext.h.
//
// Stopping: each stop takes the context's stop mutex around what it closes
// or ends, so that a stop and the context's destruction never overlap.
// Threads get kStreamStopWaitMs to end on their own; then they are asked
// to stop, the programs they may be blocked on are ended, and they are
// joined. With abort (the task is being stopped) the programs are ended at
// once instead of having their inputs closed.
//
// The media server reads the encoder's output on a thread of its own
// (CTranscodeContext::outputReadDone): before the encoder is finished, the
// stop routines wait until that reader has taken the output to its end,
// or, once the task is stopping, kStreamStopWaitMs at most.
#pragma once

constexpr unsigned kStreamStopWaitMs = 500;
// How often the wait for the output reader looks at the task's state.
constexpr unsigned kOutputReaderPollMs = 100;
