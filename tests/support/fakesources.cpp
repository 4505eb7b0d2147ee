/*
 * Starts the tests' decoder program as a child that gets its pipe ends by descriptor number on the
 * command line. The video source leaves its pipes to OpenPipes; the audio source makes its single
 * pipe and starts the child itself.
 */
#include "fakesources.h"

#include "core/childprocess.h"
#include "core/transcodecontext.h"

std::string FakeDecoderPath() { return std::string(FQ_TEST_BIN_DIR) + "/programs/fake_decoder"; }

std::string FakeVideoSource::GetCommandLine(CTranscodeContext*, int videoFd, int audioFd) {
  std::string cmd = Q(FakeDecoderPath()) + " --video-fd " + std::to_string(videoFd);
  // A negative audioFd means no audio pipe, so the option is left out.
  if (audioFd >= 0) cmd += " --audio-fd " + std::to_string(audioFd);
  return cmd + " " + args_;
}

bool FakeVideoSource::Open(CTranscodeContext* ctx) {
  CVideoSource::Open(ctx);
  return OpenPipes(ctx, 0, kVideoPipeSize, kDecoderAliveWaitMs);
}

bool FakeAudioSource::Open(CTranscodeContext*) {
  byteLimit = UINT64_MAX;
  int childEnd[1] = {-1};
  if (!CreatePipePair(&audioFd, &childEnd[0], 0)) return false;
  const std::string cmd = Q(FakeDecoderPath()) + " --audio-fd " + std::to_string(childEnd[0]) + " " + args_;
  // A failed start goes through Shutdown, so that audioFd doesn't stay open.
  if (!StartDecoder(cmd, 0, childEnd, 1, 0)) {
    Shutdown();
    return false;
  }
  return true;
}

void FakeAudioSource::Shutdown() {
  StopDecoder(kDecoderStopWaitMs);
  CloseFd(audioFd);
}
