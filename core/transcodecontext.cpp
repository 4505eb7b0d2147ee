/*
 * Sets up, sizes and tears down the record that the pipeline threads of one task segment share.
 * Construction copies track counts and filter choices from the preferences; the rings come later,
 * from AllocBuffers, because their sizes depend on the enabled streams and started workers.
 * Teardown runs in a fixed order: StopThreads joins the threads first, and only then are the
 * encoders and sources they use deleted.
 */
#include "core/transcodecontext.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/encoder.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/system.h"
#include "core/audiopool.h"
#include "core/framecache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

// A track-count preference as the context keeps it: 0, 1 or 2.
int TrackCountPref(const char* key) { return std::clamp(GetPrefInt(key), 0, kMaxAudioTracks); }

// The video ring's byte budget for this run.
int64_t VideoRingCapacity() {
  const int64_t mb = GetPrefInt("overall.video.bufferSize");
  if (mb > 0) return mb * 1048576;
  // An explicit size is used whole, while this automatic budget is split. With 4 GiB available and
  // two workers, the quarter is 1 GiB, the cap cuts it to 128 MiB and each worker gets 64 MiB.
  const int64_t quarter = static_cast<int64_t>(GetAvailablePhysicalMemory() / 4);
  const int64_t workers = std::max(1, CurrentCore().workersStarted.load());
  return std::min(quarter, kVideoRingMaxBytes) / workers;
}

// Ends the child program of a back end, so that a thread blocked on its
// pipes returns; the process object stays for the back end's own
// shutdown.
void EndProgram(CEncoder* e) {
  if (e && e->process) e->process->Terminate();
}

}  // namespace

// Each figure is stored on its own, so a concurrent reader can see some already zero and others
// still old.
void ContextStats::Clear() {
  audioTime = 0;
  audioExpectedMs = 0;
  audioFileKbit = 0;
  pcmFigure = 0;
  audioBytesWritten = 0;
  audioEstimatedKB = 0;
  audioSpeed = 0;
  audioOutputKB = 0;
  audioRingFill = 0;
  videoTime = 0;
  framesEncoded = 0;
  fps = 0;
  videoSpeed = 0;
  estimatedTotalKB = 0;
  videoFileKbit = 0;
  separateAudioKbit = 0;
  videoEncoderKB = 0;
  audioEncoderKB = 0;
  videoExpectedMs = 0;
  videoOutputKB = 0;
  videoRingFill = 0;
  encoderRemainingS = 0;
}

CTranscodeContext::CTranscodeContext(int seg) : segment(seg) {
  inputTracks = TrackCountPref("overall.audio.inputTracks");
  outputTracks = TrackCountPref("overall.audio.outputTracks");
  videoApplicator = GetPrefInt("videofilter.generic.applicator");
  audioApplicator = GetPrefInt("audiofilter.generic.applicator");
}

CTranscodeContext::~CTranscodeContext() {
  // The runs join their threads; one left running still uses this record.
  StopThreads();
  // The guard is released when the body ends, before the mutex, a member, is destroyed.
  std::lock_guard<std::recursive_timed_mutex> stop(stopMutex);
  videoEncoder.reset();
  for (int i = 0; i < kMaxAudioTracks; ++i) {
    audioEncoders[i].reset();
    audioSources[i].reset();
  }
  videoSource.reset();
  for (MuxEntry& m : muxList) {
    std::free(m.path);
    m.path = nullptr;
  }
}

void CTranscodeContext::StopThreads() {
  CWorkerThread* threads[] = {&videoEncodeThread,       &videoDecodeThread,       &audioEncodeThread,
                              &audioDecodeThread,       &streamVideoDecodeThread, &streamVideoEncodeThread,
                              &streamAudioDecodeThread, &streamAudioEncodeThread};
  bool running = false;
  for (CWorkerThread* t : threads) {
    if (!t->IsRunning()) continue;
    t->RequestStop();
    running = true;
  }
  // A thread blocked on a program's pipe cannot notice its stop request, so the programs must end
  // before the joins below, which wait without limit.
  if (running) {
    EndProgram(videoSource.root());
    EndProgram(videoEncoder.root());
    for (int i = 0; i < kMaxAudioTracks; ++i) {
      EndProgram(audioSources[i].root());
      EndProgram(audioEncoders[i].root());
    }
  }
  for (CWorkerThread* t : threads) t->Join(kWaitInfinite);
}

AudioStreamInfo* CTranscodeContext::GetAudioTrack() const {
  AudioStreamInfo* a = owner ? owner->audioStreams : nullptr;
  for (int i = 0; a && i < audioTrack; ++i) a = a->next;
  // A negative position skips the loop and would otherwise yield the first stream.
  return audioTrack >= 0 ? a : nullptr;
}

VideoStreamInfo* CTranscodeContext::GetVideoTrack() const {
  VideoStreamInfo* first = owner ? owner->videoStreams : nullptr;
  const int n = GetPrefInt("overall.decoding.vid");
  // With two streams, a preference of 3 falls back to the first, while 2 follows one link.
  if (n < 1 || CountVideoStreams(owner) < n) return first;
  VideoStreamInfo* v = first;
  for (int i = 1; i < n; ++i) v = v->next;
  return v;
}

bool CTranscodeContext::AllocBuffers() {
  if (audioEnabled) {
    audioPool.reset(new (std::nothrow) CAudioBufferPool(owner));
    if (!audioPool || !audioPool->Allocate(inputTracks, kAudioBufferBytes)) {
      if (audioPool) audioPool->FreeBuffers();
      audioPool.reset();
      return false;
    }
  }
  if (videoEnabled) {
    const int64_t capacity = VideoRingCapacity();
    fprintf(stderr, "Transcoding cache: %d KB\n", static_cast<int>(capacity / 1024));
    frameCache.reset(new (std::nothrow) CFrameCache(owner, capacity));
    if (!frameCache) return false;
  }
  return true;
}

// Both pointers end up null, so a repeated call does nothing.
void CTranscodeContext::FreeBuffers() {
  if (frameCache) frameCache->Free();
  frameCache.reset();
  if (audioPool) audioPool->FreeBuffers();
  audioPool.reset();
}
