// Shared set-up of the job tests: the run fixture's fake decoders and real
// encoders, a host that records what the job tells it and answers its
// questions from a script, and outputs read back with ffprobe.
#pragma once

#include "runfixture.h"

#include <cstdint>
#include <string>
#include <vector>

// One notification the host received.
struct HostCall {
  int code = 0;
  std::string text;  // for the codes that carry a text
  const void* data = nullptr;
  intptr_t extra = 0;
};

// The host of the tests: every notification is recorded; the answers to a
// code are taken in turn from its script (the last one repeats), 0 for a
// code without one.
namespace host {
void Install();
void Answer(int code, const std::vector<int>& answers);
std::vector<HostCall> Calls(int code);
// The texts of the calls of a code joined by newlines.
std::string Texts(int code);
void Clear();
}  // namespace host

// The streams and the duration ffprobe finds in the task's source, put into
// the task as the analysis puts them; 0 when it found a stream.
int FfprobeIntoTask(TaskItem* task);

class JobTest : public RunTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A queued task of a source file made in the test folder (its content
  // does not matter: the fake decoders make the media) with one audio
  // stream of ms (44.1 kHz stereo), or one 160x120 25 fps video stream.
  TaskItem* QueueAudio(const std::string& name, int ms);
  TaskItem* QueueVideo(const std::string& name, int frames);
  // Preferences and decoder of MP3 jobs of ms of audio.
  void Mp3Jobs(int ms, const std::string& extraArgs = "");
  // The decoder arguments of ms of the fake decoder's audio.
  static std::string AudioBytes(int ms);
};
