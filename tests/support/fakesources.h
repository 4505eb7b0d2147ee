// Sources whose decoder is the tests' fake decoder program
// (tests/programs/fake_decoder.cpp), for runs that need frames and PCM of
// a known shape without a media file.
#pragma once

#include "core/source.h"

#include <string>

// The fake decoder program of the tests.
std::string FakeDecoderPath();

// A video source whose decoder is the fake decoder with the given
// arguments (frames, geometry, timing); its start has the real decoders'
// alive wait.
class FakeVideoSource : public CVideoSource {
 public:
  explicit FakeVideoSource(std::string args) : args_(std::move(args)) {}
  std::string GetCommandLine(CTranscodeContext*, int videoFd, int audioFd) override;
  bool Open(CTranscodeContext* ctx) override;
  bool ReadHeader(CTranscodeContext* ctx) override { return ReadPipeHeaders(ctx) && SetupFrames(ctx) > 0; }

 private:
  std::string args_;
};

// An audio source reading the fake decoder's WAV stream.
class FakeAudioSource : public CAudioSource {
 public:
  explicit FakeAudioSource(std::string args) : args_(std::move(args)) {}
  bool Open(CTranscodeContext* ctx) override;
  bool ReadHeader(CTranscodeContext* ctx) override { return ReadWavHeaderFrom(audioFd, ctx); }
  void Shutdown() override;

 private:
  std::string args_;
};
