// Stand-in for the Winamp plug-in host until it lands. Windows plug-ins
// cannot be loaded here, so the lists are built from the plug-in folder's
// file names ("in_*" input plug-ins, "dsp_*" DSP plug-ins) and
// configuring one does nothing.
#pragma once

#include "platform/handles.h"

#include <mutex>
#include <string>
#include <vector>

namespace standin {

struct WinampPlugin {
  std::string file;         // file name in the plug-in folder
  std::string description;
  bool enabled = false;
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
