// End-to-end runs of the video encoders with the real tools: a short clip
// of raw frames and PCM made with ffmpeg's test sources, a queued task with
// one transcode context that owns the encoder, and one pass run as the
// pipeline runs it (formats, open, command line, macro expansion, start,
// the video and audio written by threads of their own in the encoder's
// framing, the console polled until the program ends).
#pragma once

#include "core/task.h"
#include "core/transcodecontext.h"
#include "encoders/videoencoder.h"

#include <string>
#include <vector>

// 2 seconds at 25 fps of 160x120 frames (i420, or yuy2) and of 44.1 kHz
// stereo PCM (16-bit, or another sample size).
struct RawClip {
  int width = 160, height = 120, fpsNum = 25, fpsDen = 1, frames = 50;
  int colorKind = kColorI420;
  int sampleRate = 44100, channels = 2, sampleBits = 16;
  std::string yuv;
  std::string pcm;
  size_t FrameBytes() const {
    return static_cast<size_t>(width) * height * (colorKind == kColorYUY2 ? 4 : 3) / 2;
  }
  double Seconds() const { return static_cast<double>(frames) * fpsDen / fpsNum; }
};
// Made once; empty frames when ffmpeg fails.
const RawClip& TestClip();
const RawClip& TestClipYuy2();
// The i420 clip with PCM of 8 (unsigned, as WAV has it), 24 or 32 bits.
RawClip TestClipOfSampleBits(int bits);

// What the console told while a pass ran.
struct PassResult {
  bool started = false;
  bool succeeded = false;
  std::string line;                       // the expanded command line
  std::vector<EncoderProgress> progress;  // after each poll
  std::string console;
};

// A queued task (so its serial, and with it its temporary and pass-log
// names, is its own) with a source named in dir and a context writing
// there, set up as the context's set-up would for the encoder of the
// factory index.
class EncodeJob {
 public:
  EncodeJob(const std::string& dir, const std::string& sourceName, int encoderIndex, int container);
  ~EncodeJob();
  EncodeJob(const EncodeJob&) = delete;
  EncodeJob& operator=(const EncodeJob&) = delete;

  CVideoEncoder* Encoder() { return ctx.videoEncoder; }
  // The output file of the last pass.
  std::string Output();
  // Runs one pass with the pass bools as set on the encoder (videoPipe,
  // audioIn, noAudio ...): video frames when videoPipe, PCM when the audio
  // goes in.
  PassResult RunPass(int pass, const RawClip& clip);

  TaskItem* task = nullptr;
  CTranscodeContext ctx{0};
  VideoStreamInfo* stream = nullptr;  // owned by the task
  AudioStreamInfo* audio = nullptr;   // owned by the task

 private:
  VideoFormatInfo frames_;
  CSource pcm_;
};

// Frames of a video file as ffprobe counts them; -1 when it cannot.
int CountVideoFrames(const std::string& file);
// The number of audio streams of a file.
int CountAudioStreams(const std::string& file);
