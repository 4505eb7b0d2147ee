// The video threads of a running transcode context: the decode thread
// reads raw frames from the video source (through the GPU video filter
// when the context asks for it and the host has one) into the video ring,
// the encode thread writes them from the ring into the video encoder, and
// the encoder monitor reads the encoder's console for progress, which the
// run's stall watchdog watches.
//
// Frames are read from the decoder's pipe straight into their ring slot
// and written from that slot to the encoder; the only extra copy is the
// GPU filter's own input buffer.
//
// The threads meet the audio threads only through the rings' sync flags
// and the context's time figures. Each routine takes the context (which
// outlives it) and its stop request, which ends every wait; it returns the
// thread's exit code.
#pragma once

#include <string>

class CTranscodeContext;
class CStopRequest;
struct EncoderProgress;

// 0.
int VideoDecodeThread(CTranscodeContext* ctx, CStopRequest& stop);
// 0, or -1 when no frame came within the first-frame wait or the stream
// header could not be written.
int VideoEncodeThread(CTranscodeContext* ctx, CStopRequest& stop);
// 0; runs while the encoder's console can be polled. What the encoder's
// console parser reads lands in the context's statistics after each poll
// (PublishEncoderProgress).
int EncoderMonitorThread(CTranscodeContext* ctx, CStopRequest& stop);

// Puts the figures of the encoder's progress record that changed since
// the previous poll into the context's statistics: the output size, the
// output's bitrate (its own figure, else video and audio together), the
// time left and, unless the pipeline counts them itself (pipelineCounts:
// the frames reach the encoder through the video encode thread, whose
// figures pace the throttle and the audio sync), position as the video
// time, frames and frames per second. Each figure is stored whole, so a
// reader on another thread never sees half of one.
void PublishEncoderProgress(const EncoderProgress& now, const EncoderProgress& before, bool pipelineCounts,
                            CTranscodeContext* ctx);

// The YUV4MPEG2 stream header for the context's output and the source's
// pixel aspect.
std::string Yuv4mpegHeader(const CTranscodeContext* ctx);
