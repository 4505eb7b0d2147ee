// The queue's items over HTTP: "MediaServer/VideoItems/<n>" and
// "MediaServer/AudioItems/<n>" (optionally followed by "/" and a name, or
// "." and an extension) stream the n-th queued task (from 1). Both answer
// only in streaming task mode.
//
// A local source with overall.streaming.transcoding off is sent as it is,
// with its MIME type (ranges are served; the audio path uses chunked
// coding). Otherwise the task is transcoded on the fly: a private copy of
// the task is analysed and set up in a transcode context of its own that
// writes to standard output, the context's streaming run (RunVideo, or
// RunAudio for audio items) runs on a job thread, and a reader
// (server/outputreader.h) takes the encoder's output, which goes out as a
// streaming reply without a length. The video path refuses a Range start
// (the stream cannot seek); the audio path drops that many bytes of the
// output instead. A video item whose task has no video is not served.
//
// The request's preference variables shape the stream through its own
// overlay (server/streamoverrides.h); the video path also reads "fps" (a
// frame rate), "ss" (the start, ms) and "t" (the length, ms). Nothing of a
// request reaches the shared preferences or the queued task.
//
// Life of a stream: prepared by the first call of the reply, which waits
// up to kVideoStartWaitMs or kAudioStartWaitMs for the run to start and as
// long again for its first block (a run that gives nothing is a 404); read
// block by block; ended by the end of the output or the server's final
// call. Ending stops the reader, sets the copy Stopping, gives the job
// thread kItemEndWaitMs to end and then ends the programs its run may be
// blocked on, joins it, and frees the context and the copy.
//
// The handlers run on the streaming server's thread; a stream's calls
// never wait longer than kItemBlockWaitMs for data.
#pragma once

#include "server/httpserver.h"

#include <cstdint>

class CTranscodeContext;

constexpr unsigned kVideoStartWaitMs = 3000;
constexpr unsigned kAudioStartWaitMs = 30000;
constexpr unsigned kItemEndWaitMs = 5000;
constexpr unsigned kItemBlockWaitMs = 20;
// The video ring of an item stream.
constexpr int64_t kItemVideoRingBytes = 16 << 20;

HttpFlags OnVideoItem(HttpRequest* request);
HttpFlags OnAudioItem(HttpRequest* request);

// The job threads: each counts itself in CoreContext::streamingJobs while
// its streaming run goes on. They return 1 when the run started.
int VideoItemThread(CTranscodeContext* ctx);
int AudioItemThread(CTranscodeContext* ctx);
