/*
 * Decodes an audio file through a Winamp input plug-in and passes its PCM to the reader over a
 * pipe. Open waits for the single decoding slot, makes the pipe, picks a plug-in and starts
 * playback; the plug-in then calls the WinampOutput entries, which write into writeFd while the
 * reader drains audioFd. Those entries carry no instance argument, so they find their source
 * through g_current, and the slot keeps a second source from taking it over. Shutdown stops the
 * plug-in and frees the slot for the next waiting Open.
 */
#include "sources/winampinput.h"

#include "core/childprocess.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "platform/process.h"
#include "platform/text.h"
#include "staging/winamp_standin.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

constexpr int kPluginPipeSize = 65536;
// What the output module tells the plug-in it may write while the pipe is open.
constexpr int kCanWriteBytes = 32768;
// How often a waiting Open looks at its task's stop.
constexpr auto kSlotPoll = std::chrono::milliseconds(100);

// The one decoding slot and the current instance the output entries serve.
std::mutex g_slotLock;
std::condition_variable g_slotFree;
CWinampInput* g_slotOwner = nullptr;          // guarded by g_slotLock
CTranscodeContext* g_slotContext = nullptr;   // guarded by g_slotLock
// Atomic because the output entries read it without taking g_slotLock.
std::atomic<CWinampInput*> g_current{nullptr};

// A missing context or owner counts as not stopping, so such an Open waits until the slot is free.
bool TaskStopping(const CTranscodeContext* ctx) {
  const TaskItem* t = ctx ? ctx->owner : nullptr;
  if (!t) return false;
  const int state = t->state.load();
  return state == kTaskStopping || state == kTaskSkipping;
}

}  // namespace

// The output module's entries; friends of the source.
struct WinampOutput {
  static int Open(int rate, int channels, int bits, int, int) {
    if (CWinampInput* s = g_current.load()) s->SetFormat(rate, channels, bits, 0);
    return 0;
  }
  static void Close() {}
  static int Write(char* buffer, int length) {
    CWinampInput* s = g_current.load();
    const int fd = s ? s->writeFd.load() : -1;
    if (fd < 0) return 1;
    // A block that would cross the limit is dropped whole: with byteLimit 10000 and 8192 written,
    // a block of 4096 ends the stream at 8192.
    if (length > 0 && s->written_ + static_cast<uint64_t>(length) <= s->byteLimit) {
      s->written_ += static_cast<uint64_t>(length);
      const ssize_t n = WriteAll(fd, buffer, static_cast<size_t>(length));
      // Returns the bytes left unwritten: 0 when all 4096 of a block went out, 4096 when WriteAll
      // fails.
      return n < 0 ? length : length - static_cast<int>(n);
    }
    // The end of the stream, or past the limit: the reader sees the end.
    s->CloseWriteEnd();
    s->written_ = 0;
    return 1;
  }
  static int CanWrite() {
    CWinampInput* s = g_current.load();
    // The offer ignores how full the pipe is, so a slow reader holds the plug-in inside Write.
    return s && s->writeFd.load() >= 0 ? kCanWriteBytes : -1;
  }
  static int IsPlaying() {
    // The plug-in has decoded its file: the reader drains the pipe and then
    // sees its end; the plug-in waits for Stop.
    if (CWinampInput* s = g_current.load()) s->CloseWriteEnd();
    return 1;
  }
};

CWinampInput::CWinampInput() : CAudioSource("Winamp Input Plugins") { logger.SetName("Winamp Input Plugins"); }

CWinampInput::~CWinampInput() { Shutdown(); }

const char* CWinampInput::GetName() { return "Winamp Input Plugins"; }

void CWinampInput::CloseWriteEnd() {
  // The exchange hands the descriptor to one caller only, so the plug-in's thread and Shutdown
  // can't both close it.
  const int fd = writeFd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

// Returns a loaded and initialised module, which the caller must end with Quit and
// FreeWinampInput, or null when none matches.
WinampInModule* FindWinampPlugin(const std::string& file, CLogger* log) {
  const size_t dot = file.find_last_of('.');
  const size_t sep = file.find_last_of('/');
  // A dot in a folder name doesn't count: "/a.b/song" gives "", "/a.b/song.MP3" gives "MP3".
  const std::string ext =
      dot != std::string::npos && (sep == std::string::npos || dot > sep) ? file.substr(dot + 1) : "";
  std::vector<standin::WinampPlugin> plugins;
  {
    std::lock_guard<std::mutex> g(standin::WinampLock());
    plugins = standin::WinampInputPlugins();
  }
  const std::string folder = GetPrefString("audiosrc.winamp.dir");
  for (const standin::WinampPlugin& p : plugins) {
    if (!p.enabled) continue;
    WinampInModule* m = LoadWinampInput((folder + p.file).c_str(), 0);
    if (!m) continue;
    if (m->Init) m->Init();
    bool match = false;
    // A plug-in that lists extensions is judged by them alone; one without a list must prove
    // itself by a trial Play.
    if (!p.extensions.empty()) {
      for (const std::string& e : SplitText(p.extensions, ";"))
        if (!e.empty() && EqualsNoCase(e.c_str(), ext.c_str())) match = true;
    } else if (m->Play && m->Play(file.c_str()) == 0) {
      match = true;
      if (m->Stop) m->Stop();
    }
    if (match) {
      if (log) log->LogIdFormat("FOUND_MATCH_PLUGIN", ext.c_str());
      return m;
    }
    if (m->Quit) m->Quit();
    FreeWinampInput(m);
  }
  return nullptr;
}

bool CWinampInput::Open(CTranscodeContext* ctx) {
  // Resets the limit, so one set before Open is lost.
  byteLimit = UINT64_MAX;
  bytesRead = 0;
  written_ = 0;
  {
    std::unique_lock<std::mutex> g(g_slotLock);
    while (g_slotOwner && g_slotOwner != this) {
      // The holder belongs to the same task, so waiting could block that task on itself.
      if (ctx && g_slotContext == ctx) {
        logger.LogString("Only one Winamp input plug-in can decode for a task", true);
        return false;
      }
      if (TaskStopping(ctx)) return false;
      // Only Shutdown notifies, so the timeout is what lets a stopped task leave the wait.
      g_slotFree.wait_for(g, kSlotPoll);
    }
    g_slotOwner = this;
    g_slotContext = ctx;
    holdsSlot_ = true;
  }
  int w = -1;
  CloseFd(audioFd);
  if (!CreatePipePair(&audioFd, &w, kPluginPipeSize)) {
    Shutdown();
    return false;
  }
  writeFd = w;
  context_ = ctx;
  const std::string file = GetSourcePath(ctx ? ctx->owner : nullptr);
  module = FindWinampPlugin(file, &logger);
  if (!module) {
    logger.LogIdFormat("ERROR_DECODE_AUDIO", GetName(), true);
    Shutdown();
    return false;
  }
  logger.LogIdFormat("LOADED", module->description ? module->description : "");
  // Set before Play, whose decoding thread may call the output entries at once.
  g_current = this;
  WinampOutModule* out = module->outMod ? module->outMod : WinampHostOutput();
  out->Open = WinampOutput::Open;
  out->Close = WinampOutput::Close;
  out->Write = WinampOutput::Write;
  out->CanWrite = WinampOutput::CanWrite;
  out->IsPlaying = WinampOutput::IsPlaying;
  int length = 0;
  char title[1024] = {0};
  if (module->GetFileInfo) module->GetFileInfo(file.c_str(), title, &length);
  lengthMs = length;
  if (!module->Play || module->Play(file.c_str()) != 0) {
    Shutdown();
    return false;
  }
  if (module->Pause) module->Pause();
  if (module->IsPaused && module->IsPaused() && module->UnPause) module->UnPause();
  return true;
}

int CWinampInput::Seek(int positionMs) {
  if (module && module->SetOutputTime) module->SetOutputTime(positionMs);
  return positionMs;
}

void CWinampInput::Shutdown() {
  if (module) {
    const char* description = module->description ? module->description : "";
    logger.LogIdFormat("UNLOADED", description);
    // The reader's end goes first: a plug-in blocked on a full pipe gets
    // its write refused and can stop.
    CloseFd(audioFd);
    if (module->Stop) module->Stop();
    logger.LogIdFormat("STOPPED", description);
    if (module->Quit) module->Quit();
    FreeWinampInput(module);
    module = nullptr;
  }
  CloseFd(audioFd);
  CloseWriteEnd();
  // A failed exchange overwrites its expected value, hence the local copy.
  CWinampInput* self = this;
  g_current.compare_exchange_strong(self, nullptr);
  // An Open that gave up waiting never set holdsSlot_, so its Shutdown leaves the other source's
  // slot alone.
  if (holdsSlot_) {
    std::lock_guard<std::mutex> g(g_slotLock);
    g_slotOwner = nullptr;
    g_slotContext = nullptr;
    holdsSlot_ = false;
    g_slotFree.notify_all();
  }
  context_ = nullptr;
}
