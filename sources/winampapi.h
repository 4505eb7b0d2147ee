// The records of the Winamp 2 input plug-in interface as the plug-in host
// and the Winamp input source use them: the input module a plug-in library
// hands out through its entry "winampGetInModule2", and the output module
// the host gives it to write its PCM into. Field order and types follow
// the published interface; the windowing values are this program's window
// handles.
//
// The plug-in calls its module's functions from the host's thread and the
// output module's functions from a decoding thread of its own.
#pragma once

#include "platform/handles.h"

#include <cstdint>

extern "C" {

using WinampInstance = void*;

struct WinampOutModule {
  int version;
  char* description;
  intptr_t id;
  HWND mainWindow;
  WinampInstance dllInstance;
  void (*Config)(HWND parent);
  void (*About)(HWND parent);
  void (*Init)();
  void (*Quit)();
  int (*Open)(int sampleRate, int channels, int bitsPerSample, int bufferLengthMs, int prebufferMs);
  void (*Close)();
  int (*Write)(char* buffer, int length);
  int (*CanWrite)();
  int (*IsPlaying)();
  int (*Pause)(int pause);
  void (*SetVolume)(int volume);
  void (*SetPan)(int pan);
  void (*Flush)(int timeMs);
  int (*GetOutputTime)();
  int (*GetWrittenTime)();
};

struct WinampInModule {
  int version;
  char* description;
  HWND mainWindow;
  WinampInstance dllInstance;
  // "ext\0description\0ext;ext\0description\0\0".
  char* fileExtensions;
  int isSeekable;
  int usesOutputPlugin;
  void (*Config)(HWND parent);
  void (*About)(HWND parent);
  void (*Init)();
  void (*Quit)();
  void (*GetFileInfo)(const char* file, char* title, int* lengthMs);
  int (*InfoBox)(const char* file, HWND parent);
  int (*IsOurFile)(const char* file);
  int (*Play)(const char* file);
  void (*Pause)();
  void (*UnPause)();
  int (*IsPaused)();
  void (*Stop)();
  int (*GetLength)();
  int (*GetOutputTime)();
  void (*SetOutputTime)(int timeMs);
  void (*SetVolume)(int volume);
  void (*SetPan)(int pan);
  void (*SAVSAInit)(int maxLatencyMs, int sampleRate);
  void (*SAVSADeInit)();
  void (*SAAddPCMData)(void* data, int channels, int bitsPerSample, int timestamp);
  int (*SAGetMode)();
  int (*SAAdd)(void* data, int timestamp, int csa);
  void (*VSAAddPCMData)(void* data, int channels, int bitsPerSample, int timestamp);
  int (*VSAGetMode)(int* specChannels, int* waveChannels);
  int (*VSAAdd)(void* data, int timestamp);
  void (*VSASetInfo)(int sampleRate, int channels);
  int (*DspIsActive)();
  int (*DspDoSamples)(short* samples, int sampleCount, int bitsPerSample, int channels, int sampleRate);
  void (*EQSet)(int on, char data[10], int preamp);
  void (*SetInfo)(int bitrate, int sampleRate, int stereo, int synched);
  WinampOutModule* outMod;
};

using WinampGetInModuleFn = WinampInModule* (*)();
}

// The entry point an input plug-in library exports.
constexpr const char* kWinampInputEntry = "winampGetInModule2";
