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

// 0.
int VideoDecodeThread(CTranscodeContext* ctx, CStopRequest& stop);
// 0, or -1 when no frame came within the first-frame wait or the stream
// header could not be written.
int VideoEncodeThread(CTranscodeContext* ctx, CStopRequest& stop);
// 0; runs while the encoder's console can be polled.
int EncoderMonitorThread(CTranscodeContext* ctx, CStopRequest& stop);

// The YUV4MPEG2 stream header for the context's output and the source's
// pixel aspect.
std::string Yuv4mpegHeader(const CTranscodeContext* ctx);
