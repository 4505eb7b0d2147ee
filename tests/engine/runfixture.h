// Shared set-up of the context-run tests: sources whose decoder is the
// tests' fake decoder program, prefs for a small task, the output read
// back with ffprobe and as WAV samples.
#pragma once

#include "contextfixture.h"
#include "core/childprocess.h"
#include "core/engine/contextrun.h"
#include "core/engine/contextsetup.h"
#include "core/taskvars.h"
#include "fakesources.h"
#include "testsupport.h"

#include <cstdint>
#include <string>
#include <vector>

// The samples of a WAV file: format and the data chunk.
struct WavFile {
  int rate = 0, channels = 0, bits = 0;
  std::vector<uint8_t> data;
  bool Load(const std::string& path);
  int Frames() const { return channels && bits ? static_cast<int>(data.size() / (channels * bits / 8)) : 0; }
  int32_t Sample(int frame, int channel) const;
};

class RunTest : public EngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Video sources give the fake decoder these arguments; audio sources
  // take the next entry of the list on each creation (the last repeats).
  void UseVideoDecoder(const std::string& args);
  void UseAudioDecoders(const std::vector<std::string>& args);

  // Preferences of a video task without audio for the encoder index.
  void VideoPrefs(int encoder, int container);
  // Preferences of an audio-only task for the encoder index.
  void AudioPrefs(int encoder);
  // A task of a 160x120 25 fps video stream of `frames` frames (of the
  // source path given, else clip.avi in the test folder).
  TaskItem* VideoTask(int frames, const std::string& path = "");
  // A task of `streams` audio streams lasting ms.
  TaskItem* AudioTask(int ms, int streams = 1, int rate = 44100, int channels = 2, int bits = 16);
  // Sets the context up for the task as the job does; its output name.
  CTranscodeContext* SetUpContext(TaskItem* t, bool audioOnly);
  // Sets the context of a video task up, runs it and checks how it ended
  // (state and error; a run meant to succeed answers true and has given
  // every one of the task's frames).
  void ExpectVideoRunEnd(TaskItem* t, int frames, bool ran, int state, int error);

  // ffprobe of a file: a stream entry (nb_read_frames, duration, ...) of
  // the first stream of the kind ("v" or "a"); empty when it fails.
  static std::string Probe(const std::string& file, const char* kind, const char* entry);

  TempDir dir_;
  std::vector<std::string> audioArgs_;
  std::atomic<int> audioMade_{0};
};
