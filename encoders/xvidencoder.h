// The Xvid encoder: drives the Xvid core library (videoenc.xvid.path,
// loaded at run time) through its xvid_global and xvid_encore interface
// with its rate-control plug-ins, inside the program. Frames come through
// WriteVideo on the video encode thread as for a piped encoder; the
// elementary stream goes into the destination, or into a pipe that
// ReadOutput reads back when the output goes to standard output (flag
// 0x100).
//
// Contract: Open loads the library and creates the encoder for the pass
// (false when the library, an entry point or the encoder cannot be had, or
// for a frame layout the core does not take). Start opens the destination
// in the last pass (earlier passes only write the pass log). WriteVideo
// encodes one whole frame: its length, or -1 for a short frame, an encoder
// failure or an output that cannot be written. Close(0) flushes the frames
// the encoder still holds, once, closes the output and destroys the
// encoder; Close(1) does nothing. Shutdown unloads the library.
//
// Threads: Open, Start and Shutdown on the transcode context's thread;
// WriteVideo and Close on the video encode thread; PollConsole on the
// monitor thread (reads the byte count only); Suspend from the job's pause
// handling (sets the flag the writer polls); SetPriority from any thread
// (the encoding thread applies it to itself, never to the whole program).
#pragma once

#include "encoders/dll.h"
#include "encoders/outputpipe.h"
#include "encoders/videoencoder.h"

#include <xvid.h>

#include <atomic>
#include <memory>
#include <string>

class CXvid : public CVideoEncoder {
 public:
  CXvid();
  ~CXvid() override;

  void Close(int stream) override;                       // 1
  int WriteVideo(const void* data, int bytes) override;  // 2
  const char* GetName() override { return "Xvid"; }      // 5
  std::string GetVersion() override { return {}; }       // 6
  bool Prepare(TaskItem* task) override;                 // 7
  int Suspend(int resume) override;                      // 10
  void SetPriority(int priorityClass) override;          // 14
  int ReadOutput(void* buffer, int bytes) override;      // 15
  std::string GetFileExt(TaskItem*) override { return "m4v"; }  // 17
  bool Open(CTranscodeContext* ctx) override;            // 18
  void Shutdown() override;                              // 19
  bool Start(const char* destination) override;          // 33
  bool WriteWaveHeader(const uint8_t*) override { return false; }  // 34
  bool PollConsole(EncoderProgress* progress) override;  // 37

  // One row of the profile table (videoenc.xvid.profile).
  struct Profile {
    const char* name;
    int id;
    int vbvSize;
    int vbvMaxRate;
    int vbvPeak;
    int maxBFrames;
    uint32_t flags;
  };
  static constexpr uint32_t kProfileBFrames = 0x2;
  static constexpr uint32_t kProfileDivX = 0x80;
  static constexpr int kProfileCount = 17;
  static const Profile kProfiles[kProfileCount];
  static const int kVopFlags[6];
  static const int kMotionFlags[7];
  // The rows of preference values, clamped to the tables.
  static const Profile& ProfileOf(int index);
  static int VopFlagsOf(int index);
  static int MotionFlagsOf(int index);

  // The constant quantiser of a quality (0-100): (100 - q) x 30 / 100 + 1 as
  // the closest fraction with numerator and denominator at most 128.
  static void QuantiserFraction(int quality, int* increment, int* base);
  // The encoder threads: the preference, else by the processors; shared
  // out among the session workers when asked to.
  static int ThreadCount();

  static constexpr int kRecordVersion = XVID_MAKE_VERSION(1, 2, 2);
  static constexpr int kMaxFractionTerm = 128;
  static constexpr int kPauseStepMs = 100;
  static constexpr int kPollMs = 500;
  // Flush calls at the end before the encoder counts as stuck.
  static constexpr int kMaxFlushCalls = 64;

  // Fields, in order.
  CDll core;
  int (*xvidEncore)(void*, int, void*, void*) = nullptr;
  int (*xvidGlobal)(void*, int, void*, void*) = nullptr;
  xvid_plugin_single_t single{};
  xvid_plugin_2pass1_t pass1{};
  xvid_plugin_2pass2_t pass2{};
  xvid_plugin_lumimasking_t lumimasking{};
  xvid_enc_plugin_t plugins[2]{};
  xvid_enc_create_t create{};
  int outFd = -1;
  COutputPipe pipe;  // the output on standard output (flag 0x100)
  void* handle = nullptr;
  xvid_enc_zone_t zones[1]{};
  xvid_enc_frame_t frame{};
  xvid_enc_stats_t stats{};
  std::unique_ptr<uint8_t[]> bitstream;
  std::string passLogFile;
  std::atomic<bool> paused{false};
  std::atomic<int64_t> bytes{0};
  bool flushed = false;

 private:
  bool LoadCore();
  void SetUpRateControl(CTranscodeContext* ctx);
  void SetUpFrame(CTranscodeContext* ctx);
  // Encodes the frame record; false on a failure. *produced = output bytes.
  bool EncodeFrame(int* produced);
  void DestroyEncoder();
  // Gives the calling (encoding) thread the nice value asked for.
  void ApplyThreadPriority();
  void RestoreThreadPriority();

  int frameBytes_ = 0;
  int bitstreamBytes_ = 0;
  // The nice value the encoding thread should run at (kNoNice: leave it).
  static constexpr int kNoNice = 100;
  std::atomic<int> wantedNice_{kNoNice};
  int appliedNice_ = kNoNice;
  int originalNice_ = kNoNice;
};

// The Xvid encoder object, or null when memory is exhausted.
std::unique_ptr<CVideoEncoder> CreateXvid();
