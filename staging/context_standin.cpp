/*
 * Turns preferences and a task's streams into a transcode set-up: enabled streams, encoder objects
 * and the muxer. The context deletes its encoders and video source but only borrows the muxer.
 */
#include "staging/context_standin.h"

#include "core/prefs.h"
#include "core/task.h"
#include "encoders/audioencoder.h"
#include "encoders/muxer.h"
#include "encoders/videoencoder.h"

#include <cstdlib>

CTranscodeContext::CTranscodeContext(int seg) : segment(seg) {}

CTranscodeContext::~CTranscodeContext() {
  delete videoEncoder;
  for (CAudioEncoder*& e : audioEncoders) delete e;
  delete videoSource;
  for (MuxEntry& m : muxList) free(m.path);
}

int CTranscodeContext::Configure(TaskItem* task, bool audioOnly) {
  owner = task;
  videoEnabled = !audioOnly && GetPrefInt("overall.video.enabled") && (!task || task->videoStreams);
  audioEnabled = !task || task->audioStreams || task->HasFlag(kTaskExtAudio);
  audioEncoderIndex = audioEnabled ? GetPrefInt("overall.audio.encoder") : -1;
  videoEncoderIndex = videoEnabled ? GetPrefInt("overall.video.encoder") : -1;
  int external = GetPrefInt("overall.container.external");
  muxerIndex = external == 1 ? GetPrefInt("overall.container.muxer") : -1;
  muxer = GetCoreMuxer(muxerIndex);
  // Keeps index and object in step: without a muxer object the index is -1 as well.
  if (!muxer) muxerIndex = -1;
  // The old encoder goes first, so a repeated Configure does not leak it.
  delete videoEncoder;
  videoEncoder = videoEnabled ? CreateVideoEncoder(videoEncoderIndex) : nullptr;
  delete audioEncoders[0];
  audioEncoders[0] = audioEnabled ? CreateAudioEncoder(audioEncoderIndex) : nullptr;
  return 0;
}
