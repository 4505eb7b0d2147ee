// Stand-in for the Winamp DSP plug-in list of the plug-in host until it
// lands: the array the audio decode thread walks, terminated by an entry
// whose module handle is 0. Windows plug-ins cannot be loaded here, so the
// array holds only the terminator unless a test installs entries.
//
// Locking: the list is changed only while no decoding uses it (as the
// host's list); the decode thread reads it without a lock.
#pragma once

#include <cstdint>
#include <vector>

struct WinampDspModule;
// The plug-in's sample-processing entry: modifies numSamples sample frames
// of bits and channels in place and returns the new sample count.
using WinampDspProcess = int (*)(WinampDspModule* module, short* samples, int numSamples, int bits, int channels,
                                 int rate);

enum WinampDspFlags : uint32_t { kWinampDspDisabled = 0x1 };

struct WinampDspInfo {
  char* file = nullptr;
  void* moduleHandle = nullptr;  // null ends the array
  WinampDspModule* module = nullptr;
  void* header = nullptr;
  WinampDspProcess process = nullptr;  // null while the plug-in is not running
  int index = 0;
  uint32_t flags = 0;
};

// The host's array (never null; ends with a null module handle).
WinampDspInfo* GetWinampDspList();
// Tests: the entries to use (the terminator is added); empty for none.
void SetWinampDspListForTesting(const std::vector<WinampDspInfo>& entries);
