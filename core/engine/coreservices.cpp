/*
 * Answers callers' questions about codecs, addresses and plug-ins, mostly by asking the same
 * choice code a real task would use. A query with no fixed index configures a throwaway context,
 * reads the chosen index or encoder from it and lets it go. Text results are copied into
 * per-thread strings before the object that made them is destroyed, so a returned pointer lasts
 * until the same function writes its string again on that thread. The plug-in functions work on
 * two shared lists, held under one lock while an entry is read or changed, and mirror each change
 * into a preference that the scans read back.
 */
#include "core/engine/coreservices.h"

#include "core/context.h"
#include "core/cpuinfo.h"
#include "core/logger.h"
#include "core/muxer.h"
#include "core/prefs.h"
#include "core/services.h"
#include "core/task.h"
#include "core/transcodecontext.h"
#include "encoders/audioencoder.h"
#include "encoders/muxers.h"
#include "encoders/videoencoder.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sources/mediatool.h"
#include "staging/avs_standin.h"
#include "staging/capture_standin.h"
#include "staging/disc_standin.h"
#include "staging/winamp_standin.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The web interface has a settings page for the muxers up to MP4Creator.
constexpr int kLastMuxerWithPage = kMuxerMp4Creator;

// The settings page of a family's row: "prefs/?path=" and its preference
// prefix; empty for a row without one.
template <class T>
std::string SettingsPage(const BackEndDesc<T>* row) {
  // A null row gives the empty string too, so the result of a failed lookup can be passed straight
  // in.
  return row && row->prefPrefix ? std::string("prefs/?path=") + row->prefPrefix : std::string();
}

// The port is read at each call. The address ends in a slash, so whatever is appended must not
// start with one.
std::string Base() { return StrPrintf("http://127.0.0.1:%u/", CurrentCore().httpPort.load()); }

// A text kept per thread for the functions that hand out text pointers.
std::string& Kept(int which) {
  // One slot per function: 0 for GetSelectedCodecName, 1 for GetCodecVersion, 2 for
  // GetCodecCommandLine. A caller can therefore hold one text of each at the same time; a new
  // function of this sort needs a slot of its own and a larger array.
  thread_local std::string kept[3];
  return kept[which];
}

// A temporary context for a task, configured (its choices only) or set up
// (with its encoder objects), and destroyed by its owner.
struct TempContext {
  // Lives exactly as long as the TempContext, so an index or text must be copied out before the
  // enclosing block ends.
  CTranscodeContext ctx{0};
  enum Depth { kChoices, kEncoders };
  // With kChoices only the index fields are of use afterwards; a caller that needs
  // ctx.videoEncoder has to ask for kEncoders.
  TempContext(TaskItem* task, bool audioOnly, Depth depth = kChoices) {
    if (depth == kEncoders) ctx.Setup(task, audioOnly);
    else ctx.Configure(task, audioOnly);
  }
};

bool VideoOn() { return GetPrefInt("overall.video.enabled") != 0; }

}  // namespace

// ---- media tools ----

// Each call has a tool object of its own, so that the text it returns is
// the output of its own run, whichever threads call at once. The text
// report (which the web interface shows) is made only for the source of a
// queued task.
const char* RunMediaTool(int tool, int mode, TaskItem* task) {
  thread_local std::string kept;
  // A network source passes without the queue lookup; any other source must be found in the queue.
  // The other modes and tools skip this test and accept a null task here.
  if (tool == kToolMediaInfo && mode == kMediaInfoTextReport &&
      (!task || (!IsNetworkPath(task->source) && !FindTaskByFile(task->source))))
    return nullptr;
  std::unique_ptr<CMediaTool> t = CreateMediaTool(tool);
  if (!t || !t->Probe(mode, task)) return nullptr;
  // The copy is needed because the tool object, and its report with it, goes away on return.
  kept = t->Report();
  return kept.c_str();
}

// ---- web-interface addresses ----

std::string GetCoreUrlString(int kind, const char* argument) {
  const std::string base = Base();
  switch (kind) {
    case 0:
      return base + "prefs/main.xul?" + (argument ? std::string("path=") + argument : std::string("cat=1"));
    case 1: {
      std::string s = base + "prefs/";
      switch (GetPrefInt("overall.audio.source")) {
        case 4: return s + "plugin.htm?type=input";
        case 1: return s + "?path=audiosrc.mplayer";
        case 7: return s + "?path=audiosrc.lame";
        case 11: return s + "?path=audiosrc.wave";
        default: return s;
      }
    }
    case 2: {
      // With video off the context is configured as audio only, so the page shown belongs to the
      // encoder an audio-only run would choose.
      TempContext t(nullptr, !VideoOn());
      int i = t.ctx.audioEncoderIndex;
      if (i == kAudioEncWMA) return base + "wmcfg/";
      return base + SettingsPage(FindAudioEncoder(i));
    }
    case 3:
      return base + "prefs/plugin.htm?type=dsp";
    case 4: {
      int m = GetPrefInt("overall.container.muxer");
      // Muxers after the last one with a page, and rows without a preference prefix, both lead to
      // the general settings page.
      if (m > kLastMuxerWithPage) return base + "prefs/";
      std::string page = SettingsPage(FindMuxer(m));
      return base + (page.empty() ? std::string("prefs/") : page);
    }
    case 6:
      return argument ? base + argument : base;
    case 7:
      // Host and port alone, without scheme or slash, unlike the addresses built on Base().
      return StrPrintf("127.0.0.1:%u", CurrentCore().httpPort.load());
    case 8:
      return base + "extensions/" +
             (argument ? std::string("_include/loader.html?id=") + argument
                       : std::string("extensions.xml?xsl=_include/launcher.xsl"));
    case 9:
      // The argument's text is not used here, only whether it is null.
      return standin::GetCapDeviceList(argument != nullptr);
    case 10:
      return StrPrintf("%u", GetMachineId());
    default:
      return "";
  }
}

// The full length comes back even when the copy is cut or there is no buffer, so a caller can
// detect truncation: a 30-character text with size 16 leaves 15 characters in the buffer and
// returns 30. A null buffer just asks for the length.
int GetCoreUrl(int kind, const char* argument, char* buffer, int size) {
  std::string s = GetCoreUrlString(kind, argument);
  if (buffer && size > 0) CopyBounded(buffer, s.c_str(), static_cast<size_t>(size));
  return static_cast<int>(s.size());
}

// ---- codec queries ----

intptr_t GetSelectedCodecName(int kind, int asIndex, int index, TaskItem* task) {
  // A non-negative index is only translated to its name. A negative one is first resolved from a
  // preference or from a temporary context, and stays negative when nothing is chosen.
  std::string& kept = Kept(0);
  thread_local int keptIndex = -1;
  const char* key = nullptr;
  switch (kind) {
    case 0: {
      key = "overall.audio.encoder";
      if (index < 0) {
        // Without a task the video preference alone decides. A task that has no video stream is
        // configured as audio only, as that can change the encoder chosen.
        bool withVideo = VideoOn() && (!task || task->videoStreams);
        TempContext t(task, !withVideo);
        index = t.ctx.audioEncoderIndex;
      }
      break;
    }
    case 2:
      key = "overall.video.format";
      if (index < 0) index = GetPrefInt(key);
      break;
    case 3: {
      key = "overall.video.encoder";
      if (index < 0) {
        TempContext t(task, false);
        index = t.ctx.videoEncoderIndex;
      }
      break;
    }
    case 5:
      key = "overall.container.format";
      if (index < 0) index = GetPrefInt(key);
      break;
    case 6: {
      key = "overall.container.muxer";
      if (index < 0) {
        // On takes the muxer from the preference, auto takes the context's choice, and any other
        // setting leaves the index negative, which gives an empty name.
        int external = GetPrefInt("overall.container.external");
        if (external == kMuxingOn) {
          index = GetPrefInt(key);
        } else if (external == kMuxingAuto) {
          TempContext t(task, false);
          index = t.ctx.muxerIndex;
        }
      }
      break;
    }
    default:
      // An unknown kind repeats what this thread has kept: the last index (-1 before the first
      // call) or the last text.
      return asIndex == 1 ? keptIndex : reinterpret_cast<intptr_t>(kept.c_str());
  }
  keptIndex = index;
  if (asIndex == 1) return index;
  kept = index < 0 ? std::string() : GetPrefEnumText(key, index);
  return reinterpret_cast<intptr_t>(kept.c_str());
}

// Kind 5 takes a muxer index here, whereas GetSelectedCodecName uses 5 for the container and 6 for
// the muxer. The encoders are made for this call and freed on return; the muxer pointer is only
// borrowed. An unknown kind leaves the earlier text in place.
const char* GetCodecVersion(int kind, int index) {
  std::string& kept = Kept(1);
  if (kind == 0) {
    std::unique_ptr<CAudioEncoder> e = CreateAudioEncoder(index);
    kept.clear();
    if (e) {
      e->Prepare(nullptr);
      kept = e->GetVersion();
    }
  } else if (kind == 3) {
    std::unique_ptr<CVideoEncoder> e = CreateVideoEncoder(index);
    kept = e ? e->GetVersion() : std::string();
  } else if (kind == 5) {
    CMuxer* m = GetCoreMuxer(index);
    kept = m ? m->GetVersion() : std::string();
  }
  return kept.c_str();
}

// An empty text means there is no command line to show; null is returned only when a running
// encoder has fewer passes than the one asked about.
const char* GetCodecCommandLine(int kind, int pass, TaskItem* task) {
  std::string& kept = Kept(2);
  if (!task) task = &g_queue.defaultTask;
  kept.clear();
  switch (kind) {
    case 0: {
      std::unique_ptr<CAudioEncoder> e = CreateAudioEncoder(GetPrefInt("overall.audio.encoder"));
      if (e && e->Prepare(task)) kept = e->commandLine;
      break;
    }
    case 2: {
      if (!VideoOn()) break;
      // A task already being run answers from its own encoder, so the text shows the real run.
      // Asking a one-pass encoder for pass 2 gives null, since 1 < 2.
      CTranscodeContext* first = task->contexts[0];
      if (first && first->videoEncoder) {
        if (first->videoEncoder->GetPassCount() < pass) return nullptr;
        kept = first->videoEncoder->GetCommandLine();
      } else {
        // The full set-up is needed, because Configure makes the choices without the encoder
        // object. The context owns the encoder, so the text is copied while t is in scope.
        TempContext t(task, false, TempContext::kEncoders);
        CVideoEncoder* e = t.ctx.videoEncoder;
        // The encoder is prepared for the pass asked about.
        if (e && pass > 0) e->pass = pass;
        if (e && e->Prepare(task)) kept = e->GetCommandLine();
      }
      break;
    }
    case 7:
      kept = standin::BuildAvsScript(task);
      break;
    default:
      break;
  }
  return kept.c_str();
}

// Kinds other than 0 and 2, and an index that yields no object, give -1. The encoder is prepared
// without a task and then asked for its bitrate against the queue's default task.
int GetEncoderBitrate(int kind) {
  std::unique_ptr<CEncoder> e;
  if (kind == 0) e = CreateAudioEncoder(GetPrefInt("overall.audio.encoder"));
  else if (kind == 2) e = CreateVideoEncoder(GetPrefInt("overall.video.encoder"));
  if (!e) return -1;
  e->Prepare(nullptr);
  return e->GetBitrate(&g_queue.defaultTask);
}

// ---- start-up scan ----

int ScanWinampPlugins(CoreContext* ctx) {
  // The two lists are stored in opposite senses: input plug-ins by the files that are disabled,
  // DSP plug-ins by those that are enabled. The CPU clock is written after QuerySysInfo has had
  // the whole record.
  if (!ctx) return 0;
  standin::InitDiscAccess(2);
  CLogger log("fqcore");
  log.LogId("SCAN_PLUGINS");
  std::string dir = GetPrefString("audiosrc.winamp.dir");
  standin::ScanWinampInputPlugins(dir, GetPrefString("audiosrc.winamp.disabledInPlugins"));
  standin::ScanWinampDspPlugins(dir, GetPrefString("audiosrc.winamp.enabledDspPlugins"), ctx->mainWindow.load());
  QuerySysInfo(&ctx->systemInfo);
  ctx->systemInfo.cpuClockMHz = GetCpuClock(0);
  return 0;
}

// ---- Winamp plug-ins ----

int WinampPluginCtl(int list, int operation, int index, void* data, int size) {
  if (list != 0 && list != 1) return 0;
  if (operation == 4) {
    std::string dir = GetPrefString("audiosrc.winamp.dir");
    if (list == 0)
      standin::ScanWinampDspPlugins(dir, GetPrefString("audiosrc.winamp.enabledDspPlugins"),
                                    CurrentCore().mainWindow.load());
    else
      standin::ScanWinampInputPlugins(dir, GetPrefString("audiosrc.winamp.disabledInPlugins"));
    return 0;
  }
  std::string configurePath;
  {
    // Held for as long as p and plugins are used, since a rescan may rebuild the list. The index
    // is checked under the lock for the same reason.
    std::lock_guard<std::mutex> g(standin::WinampLock());
    std::vector<standin::WinampPlugin>& plugins = list == 0 ? standin::WinampDspPlugins() : standin::WinampInputPlugins();
    if (index < 0 || static_cast<size_t>(index) >= plugins.size()) return 0;
    standin::WinampPlugin& p = plugins[static_cast<size_t>(index)];
    switch (operation) {
      case 0:
        if (data && size > 0) CopyBounded(static_cast<char*>(data), p.description.c_str(), static_cast<size_t>(size));
        return static_cast<int>(p.description.size());
      case 1:
        return p.enabled ? 1 : 0;
      case 2: {
        // Only whether data is null counts. The preference is then rebuilt from the whole list:
        // input files a (enabled), b and c (disabled) are saved as "b;c".
        p.enabled = data != nullptr;
        std::string joined;
        for (const standin::WinampPlugin& q : plugins) {
          if (q.enabled != (list == 0)) continue;  // DSP: the enabled ones; input: the disabled ones
          if (!joined.empty()) joined += ';';
          joined += q.file;
        }
        SetPrefString(list == 0 ? "audiosrc.winamp.enabledDspPlugins" : "audiosrc.winamp.disabledInPlugins",
                      joined.c_str());
        return 0;
      }
      case 3:
        if (list == 0) {
          standin::ConfigureWinampDsp(index, CurrentCore().mainWindow.load());
          return 0;
        }
        configurePath = GetPrefString("audiosrc.winamp.dir");
        // Adds the separator only when it is missing: "/plugins" and "in_x.dll" make
        // "/plugins/in_x.dll". An empty folder leaves the bare file name.
        if (!configurePath.empty() && configurePath.back() != '/') configurePath += '/';
        configurePath += p.file;
        break;
      default:
        return 0;
    }
  }
  // Outside the list lock: the plug-in's own dialog may take a while.
  standin::ConfigureWinampInput(configurePath, 0);
  return 0;
}
