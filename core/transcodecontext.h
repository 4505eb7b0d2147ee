// The transcode context: the pipeline of one task segment. It records what
// is decoded and encoded (audio, video, copies), by which source, encoder
// and muxer objects, with which bitrates, geometry and timing, the two
// rings between the pipeline threads, the output names, the files to mux
// and the run statistics.
//
// Life: the job constructs one context per segment, calls Setup, then
// AllocBuffers; the runs fill in the sources and encoders and start the
// threads; FreeBuffers and the destructor end it. The record, its
// construction, the rings and the statistics are defined here; Setup,
// Configure and the automatic choices belong to the job engine
// (core/engine/contextsetup.cpp), which knows the encoder and source
// classes.
//
// Ownership: the audio sources and encoders, the video source and encoder
// and both rings belong to the context and go with it; the muxer is one of
// the core's shared objects and is never deleted here; the start event
// and the output reader's event belong to the media server, which creates
// them for its streaming runs.
//
// Locking: the job thread writes the context before the run and the run
// thread during it. The statistics block is written by the pipeline threads
// and read by the GUI timer and the servers: every figure is a relaxed
// atomic, read and written whole, with no lock on the frame path. The stop
// mutex serialises the destructor against the streaming runs' stop
// routines.
#pragma once

#include "core/backendptr.h"
#include "core/encodertypes.h"
#include "core/videoformat.h"
#include "platform/workerthread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct TaskItem;
struct AudioStreamInfo;
struct VideoStreamInfo;
class CAudioSource;
class CVideoSource;
class CAudioEncoder;
class CVideoEncoder;
class CMuxer;
class CEvent;
class CFrameCache;
class CAudioBufferPool;

enum ContextState { kCtxIdle = 0, kCtxRunning = 2, kCtxFinal = 3, kCtxFinished = 5 };

// One file for the muxer to join.
// The stream type of a mux entry.
enum MuxStreamType : int { kMuxFromKind = 0, kMuxAudio = 1, kMuxVideo = 2, kMuxSubtitle = 4 };

struct MuxEntry {
  char* path = nullptr;  // heap copy (malloc); the entry is free while null
  int type = kMuxFromKind;  // MuxStreamType; kMuxFromKind: from the file's kind
  int value = 0;
};
constexpr int kMuxEntries = 16;

// The PCM format of the source that feeds the audio ring.
struct AudioFormatInfo {
  int sampleRate = 0;
  int channels = 0;
  int bitsPerSample = 0;
  int samples = 0;
  int blockAlign = 0;
  int bytesPerSecond = 0;
};

// A figure that one thread writes and others read: loads and stores are
// whole and unordered (relaxed); nothing else is synchronised through it.
template <class T>
class RelaxedValue {
 public:
  RelaxedValue() = default;
  RelaxedValue(const RelaxedValue&) = delete;
  RelaxedValue& operator=(const RelaxedValue&) = delete;
  T load() const { return v_.load(std::memory_order_relaxed); }
  void store(T x) { v_.store(x, std::memory_order_relaxed); }
  T Add(T x) { return v_.fetch_add(x, std::memory_order_relaxed) + x; }
  operator T() const { return load(); }
  RelaxedValue& operator=(T x) {
    store(x);
    return *this;
  }

 private:
  std::atomic<T> v_{T()};
};

// The run statistics, in the order the job and the statistics pages read
// them.
struct ContextStats {
  RelaxedValue<float> audioTime;             // s
  RelaxedValue<int32_t> audioExpectedMs;     // expected audio duration
  RelaxedValue<int32_t> audioFileKbit;       // measured from the audio output file
  RelaxedValue<int32_t> pcmFigure;           // bytes read / channels / bits per sample / 125
  RelaxedValue<uint64_t> audioBytesWritten;  // to the audio encoders
  RelaxedValue<int32_t> audioEstimatedKB;
  RelaxedValue<float> audioSpeed;            // multiple of real time
  RelaxedValue<int32_t> audioOutputKB;
  RelaxedValue<int32_t> audioRingFill;       // percent
  RelaxedValue<float> videoTime;             // s: frames encoded / frame rate
  RelaxedValue<int32_t> framesEncoded;
  RelaxedValue<float> fps;
  RelaxedValue<float> videoSpeed;            // multiple of real time
  RelaxedValue<int32_t> estimatedTotalKB;
  RelaxedValue<int32_t> videoFileKbit;       // measured from the output file
  RelaxedValue<int32_t> separateAudioKbit;   // measured from the separate audio output
  RelaxedValue<int32_t> videoEncoderKB;      // written to the video encoder
  RelaxedValue<int32_t> audioEncoderKB;      // written to the audio encoders
  RelaxedValue<int32_t> videoExpectedMs;     // expected video duration
  RelaxedValue<int32_t> videoOutputKB;
  RelaxedValue<int32_t> videoRingFill;       // percent
  RelaxedValue<int32_t> encoderRemainingS;   // the video encoder's own reckoning of the time left

  void Clear();
};

// Input and output audio tracks a context handles at most.
constexpr int kMaxAudioTracks = 2;
// The video encoder a new context starts with.
constexpr int kCtxDefaultVideoEncoder = kVideoEncMencoder;
// The video ring's budget without overall.video.bufferSize: a quarter of
// the available memory, at most this, shared by the workers of the run.
constexpr int64_t kVideoRingMaxBytes = 134217728;

class CTranscodeContext {
 public:
  explicit CTranscodeContext(int segment);
  // Waits for the stop mutex, then deletes the encoders and sources.
  ~CTranscodeContext();
  CTranscodeContext(const CTranscodeContext&) = delete;
  CTranscodeContext& operator=(const CTranscodeContext&) = delete;

  // Set-up (the job engine). Setup prepares the context for a task: the
  // automatic choices, the audio and video encoder objects, the bitrates,
  // geometry and timing. It returns kErrNone, or the task error code of a
  // choice that ended without an object to run: no video encoder chosen is
  // a video-format error, no audio encoder an audio-format error, an index
  // whose encoder cannot be made a back-end error, a muxer index without
  // its muxer a muxing error. It does not record the error in the task
  // (SetupContextForTask does). Whether the encoder takes the container is
  // left to the run's format checks.
  int Setup(TaskItem* task, bool audioOnly);
  // The first step of Setup: the enabled streams and the encoder, source
  // and muxer indexes. Makes no encoder object of its own.
  void Configure(TaskItem* task, bool audioOnly);
  int ChooseVideoEncoder();
  int ChooseAudioSource();
  int ChooseMuxer(int external);
  int ChooseVideoSource();

  // The audio format text begins with "HE-AAC".
  bool IsHEAAC() const { return audioFormatName.compare(0, 6, "HE-AAC") == 0; }
  // The owner's audio stream at the position of the audio track counter;
  // null past the end.
  AudioStreamInfo* GetAudioTrack() const;
  // The owner's video stream overall.decoding.vid (1-based) when that many
  // exist, else the first.
  VideoStreamInfo* GetVideoTrack() const;

  // Creates the rings: the audio ring (its buffers allocated) with audio,
  // the video ring (its byte budget; the run makes the slots) with video.
  // False when a ring cannot be made; the audio ring is then gone.
  bool AllocBuffers();
  // Frees both rings.
  void FreeBuffers();

  // The runs (the job engine, core/engine/contextrun.cpp). Run: the video
  // run of one to three passes; true when the last open or start of the
  // last pass that got that far succeeded. RunAudioJob: the audio-only run
  // (analysis: the volume pre-pass); false when the task has no audio or a
  // split is refused. RunVideo and RunAudio: the media server's single
  // streaming passes to standard output, ended by StopVideo and StopAudio
  // (abort: the task is being stopped).
  bool Run();
  bool RunAudioJob(bool analysis);
  bool RunVideo();
  bool RunAudio();
  void StopVideo(bool abort);
  void StopAudio(bool abort);
  // Ends every pipeline thread that still runs: each is asked to stop, the
  // programs it may be blocked on are ended, and it is joined.
  void StopThreads();

  // Fields, in order.
  int state = kCtxIdle;
  int start = 0;   // ms where decoding begins
  int length = 0;  // ms; 0 = to the end of the source
  int segment = 0;
  CWorkerThread videoEncodeThread, videoDecodeThread, audioEncodeThread, audioDecodeThread;
  ContextStats stats;
  bool audioEnabled = true;
  bool audioCopy = false;
  bool audioCopiedByMuxer = false;
  std::string audioFormatName;  // the current entry text of overall.audio.format
  int audioSourceType = 0;      // AudioSourceType
  int audioEncoderIndex = -1;   // AudioEncoderType
  uint32_t audioEncoderFlags = 0;
  int audioBitrate = 0;  // kbit/s
  BackEndPtr<CAudioSource> audioSources[kMaxAudioTracks];    // one per input track
  BackEndPtr<CAudioEncoder> audioEncoders[kMaxAudioTracks];  // one per output track
  bool separateAudio = false;  // the audio goes into files of its own that the muxer joins
  AudioFormatInfo audioFormat;
  int inputTracks = 0;
  int outputTracks = 0;
  int audioTrack = 0;  // the track being set up; afterwards the audio encoders made
  bool replayGain = false;
  int audioApplicator = 0;  // audiofilter.generic.applicator
  bool videoEnabled = true;
  bool videoCopy = false;
  bool videoCopiedByMuxer = false;
  int videoSourceType = 0;  // VideoSourceType
  int videoEncoderIndex = kCtxDefaultVideoEncoder;  // VideoEncoderType
  uint32_t videoEncoderFlags = 0;
  int videoMode = 0;            // overall.video.mode
  std::string videoFormatName;  // the current entry text of overall.video.format
  int videoFormatIndex = 0;
  int videoBitrate = 0;  // kbit/s, or the quality with video mode 1
  VideoFormatInfo videoInfo;
  BackEndPtr<CVideoSource> videoSource;
  BackEndPtr<CVideoEncoder> videoEncoder;
  int videoApplicator = 0;  // videofilter.generic.applicator; 2 = the GPU filter
  std::string containerName;  // the current entry text of overall.container.format
  int containerIndex = 0;     // ContainerFormat
  CMuxer* muxer = nullptr;    // the core's shared object; null exactly when muxerIndex is -1
  int muxerIndex = -1;        // MuxerType
  CEvent* startEvent = nullptr;  // set by the streaming runs once their threads run
  // Set by the media server's reader of a streaming run's output once it
  // has left the encoder for good. The streaming stop routines wait for it
  // before they finish the encoder, so that the output is read to its end.
  CEvent* outputReadDone = nullptr;
  std::unique_ptr<CFrameCache> frameCache;
  std::unique_ptr<CAudioBufferPool> audioPool;
  CWorkerThread streamVideoDecodeThread, streamVideoEncodeThread, streamAudioDecodeThread, streamAudioEncodeThread;
  std::string outputName;  // the video output, or the audio output of an audio-only run
  // While an older file stands at the task's output name, the job has the
  // new output written under a name of its own beside it, until the new
  // one is verified: the output names the task variables give as
  // finalOutput are stagedOutput then (both empty otherwise).
  std::string finalOutput;
  std::string stagedOutput;
  std::string audioOutputNames[kMaxAudioTracks];
  MuxEntry muxList[kMuxEntries];
  std::recursive_timed_mutex stopMutex;
  TaskItem* owner = nullptr;
  bool writesStdout = false;  // the output goes to standard output (streaming runs)
};
