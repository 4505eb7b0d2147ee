// Stand-in for the Winamp plug-in host until it lands. The lists are built
// from the plug-in folder's file names ("in_*" input plug-ins, "dsp_*" DSP
// plug-ins, their extension lists left empty) and configuring one does
// nothing. An input plug-in is loaded by name and given the host's output
// module and do-nothing host callbacks, as the input source needs.
#pragma once

#include "platform/handles.h"
#include "sources/winampapi.h"

#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct WinampPlugin {
  std::string file;         // file name in the plug-in folder
  std::string description;
  bool enabled = false;
  std::string extensions;   // ';'-separated, empty when not known
};

// Both lists; hold WinampLock() while using them.
std::mutex& WinampLock();
std::vector<WinampPlugin>& WinampInputPlugins();
std::vector<WinampPlugin>& WinampDspPlugins();

// Scans the folder: input plug-ins are enabled unless listed in disabled,
// DSP plug-ins only when listed in enabled (';'-separated file names).
void ScanWinampInputPlugins(const std::string& folder, const std::string& disabled);
void ScanWinampDspPlugins(const std::string& folder, const std::string& enabled, HWND parent);
void FreeWinampPlugins();

// The configuration entry of a DSP plug-in, and of an input plug-in loaded
// from its path for the call.
void ConfigureWinampDsp(int index, HWND parent);
bool ConfigureWinampInput(const std::string& path, HWND parent);

}  // namespace standin

// Loads an input plug-in library and its module; null when it has no module.
// The module gets the main window, its library, the host callbacks and the
// host's output module (whose writing functions answer as a null output
// until an input source installs its own). The library stays loaded until
// FreeWinampInput. Any thread; the host's records are shared.
WinampInModule* LoadWinampInput(const char* path, HWND mainWindow);
void FreeWinampInput(WinampInModule* module);
// The host's one output module record.
WinampOutModule* WinampHostOutput();
