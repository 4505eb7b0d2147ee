// The Winamp input plug-in source: the plug-in that claims the task's file
// decodes it in this process on a thread of its own and writes its PCM
// through the host's output module, whose writing entries this source
// installs; they put the PCM into a pipe that the audio decode thread
// reads as audioFd.
//
// The output module's entries have no context argument, so they reach
// their source through one process-wide current instance. Only one Winamp
// input decodes at a time: Open waits (with the task's stop in view) until
// the source before it has shut down, and a second Winamp input in the same
// transcode context is refused, so two tasks never mix their PCM.
//
// Threads: Open, Seek and Shutdown on the context's thread; the output
// entries on the plug-in's decoding thread; ReadAudio on the audio decode
// thread. The write end of the pipe is closed exactly once (atomically),
// by the output entries or by Shutdown.
#pragma once

#include "core/source.h"
#include "sources/winampapi.h"

#include <atomic>

class CWinampInput : public CAudioSource {
 public:
  CWinampInput();
  ~CWinampInput() override;
  const char* GetName() override;
  bool Open(CTranscodeContext* ctx) override;
  void Shutdown() override;
  int Seek(int positionMs) override;

  std::atomic<int> writeFd{-1};     // the pipe's write end the output entries write into
  WinampInModule* module = nullptr;  // the plug-in decoding the file

 private:
  friend struct WinampOutput;
  void CloseWriteEnd();
  CTranscodeContext* context_ = nullptr;
  uint64_t written_ = 0;  // PCM bytes the plug-in delivered
  bool holdsSlot_ = false;
};

// The first enabled input plug-in of the scanned list that claims the file
// (by its extension list, else by starting to play it), loaded from
// audiosrc.winamp.dir and initialised; null when none does. The match is
// logged on log when it is given.
WinampInModule* FindWinampPlugin(const std::string& file, CLogger* log = nullptr);
