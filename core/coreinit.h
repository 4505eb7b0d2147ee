// Bringing the core up and down (CoreInit and CoreUninit): the log file,
// the network adapters, the processor count, the task defaults, the shared
// muxer objects, the core's string table and the web interface, and their
// counterparts in reverse.
//
// The core does not know the layers above it. What it starts and stops of
// theirs (the muxer objects, the web server and its extensions, the
// preview player, the plug-in lists, disc access) it reaches through the
// hooks below, which the program registers before start-up (app/app.h,
// RegisterProgramLayers). A hook left null is skipped: a core brought up
// on its own, as the core's tests do, makes no muxer objects and starts no
// server.
//
// Both run on the start-up thread, before the workers start and after they
// have ended.
#pragma once

#include <memory>

class CMuxer;
struct CoreContext;
struct ExtensionInfo;

struct CoreHooks {
  // The muxer object of a MuxerType index; null when it cannot be made.
  std::unique_ptr<CMuxer> (*createMuxer)(int index) = nullptr;
  // Starts the web interface: 0 when it runs.
  int (*startHttpd)() = nullptr;
  void (*stopHttpd)() = nullptr;
  // The extension list of a folder, after the web interface started.
  int (*loadExtensions)(const char* folder, ExtensionInfo** list) = nullptr;
  void (*freeExtensions)(ExtensionInfo** list) = nullptr;
  // What the core stops for the sources layer: the preview player, the
  // Winamp plug-in lists and disc access.
  void (*stopPreviewPlayer)() = nullptr;
  void (*freeWinampPlugins)() = nullptr;
  void (*shutdownDiscAccess)() = nullptr;
};

// Replaces the registered hooks (before CoreInit).
void SetCoreHooks(const CoreHooks& hooks);
const CoreHooks& GetCoreHooks();

// Returns 0, 2 when a muxer object cannot be made, 3 when prefsFile (a
// definition file of the caller's own) does not load, 4 when the language
// file cannot be read.
int CoreInit(CoreContext* ctx, const char* prefsFile, int);
void CoreUninit(CoreContext* ctx);
