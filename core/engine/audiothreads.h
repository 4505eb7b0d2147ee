// The audio threads of a running transcode context: the decode thread
// reads PCM from the chosen producer into the audio ring (one buffer per
// input track per cycle), trims a negative delay, runs the enabled Winamp
// DSP plug-ins and the ReplayGain analysis, and cuts the stream at the
// context's length; the encode thread writes the buffers into the audio
// encoders (one per output track) or into the video encoder's audio input,
// adds a positive delay as silence, mixes two input tracks into one stereo
// output when asked, throttles to the encoding speed, keeps in step with
// the video and ends the segment at a split limit.
//
// Buffers always hold whole sample frames: delays, DSP counts and the
// length cut are rounded to the block size (channels x bits / 8), so no
// channel ever moves to another's place. Mixing and the analysis read the
// samples in the width the format gives.
//
// Each routine takes the context (which outlives it) and its stop request,
// which ends every wait, and returns the thread's exit code.
#pragma once

#include <cstdint>

class CTranscodeContext;
class CStopRequest;

// 0, or -1 for a source kind the ring does not know.
int AudioDecodeThread(CTranscodeContext* ctx, CStopRequest& stop);
// 0, or -1 when no data came within the first-data wait, the producer is
// missing or a target refused the stream header.
int AudioEncodeThread(CTranscodeContext* ctx, CStopRequest& stop);

// The WAV header's data size for a stream of bytesPerSecond lasting
// durationMs: 64-bit, kept within the header's field; -1 (unknown) for a
// duration of 0 or less.
int64_t WavDataSizeFor(int bytesPerSecond, int64_t durationMs);
constexpr int64_t kWavMaxDataBytes = 0xFFFFFFFFLL - 36;

// Mixes two interleaved stereo buffers of the given sample width into
// mixed (which may be one of them), frames sample pairs long. Mode 0: left
// = the first track's two channels at half level each, right = the
// second's; any other mode: left = the second track's mono mix, right =
// the first's.
void MixTracks(const uint8_t* first, const uint8_t* second, uint8_t* mixed, int frames, int bits, int mode);

// The bytes of a delay of ms at the format, whole sample frames only.
int64_t DelayBytes(int64_t ms, int bytesPerSecond, int blockAlign);
