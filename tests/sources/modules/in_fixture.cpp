// A Winamp input plug-in of the tests (not shipped). It plays ".fxt"
// files: the magic "FXT1", the sample rate (32 bits), channels and bits
// (16 bits each), then PCM. Its decoding thread writes the PCM through the
// host's output module in blocks of 4000 bytes, waiting while the output
// cannot take a block, then asks the output whether it still plays until
// it is stopped. A file without the magic is not played.
#include "sources/winampapi.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 4000;
char g_description[] = "Fixture input plug-in";
// Pairs of extension and description, each ended by a zero byte. The literal's own terminator adds
// the second zero that closes the list.
char g_extensions[] = "fxt\0Fixture files\0";

WinampInModule g_module;
std::thread g_decoder;
std::atomic<bool> g_stop{false};
// Seek request in milliseconds; -1 means that none is pending.
std::atomic<int> g_seekMs{-1};
std::atomic<bool> g_paused{false};

struct Clip {
  int rate = 0, channels = 0, bits = 0;
  std::vector<char> pcm;
};

// The header is little-endian: rate bytes 44 AC 00 00 (hex) give 44100. PCM is appended, so the
// caller passes an empty clip. A short header, a wrong magic or a zero field gives false.
bool ReadClip(const char* file, Clip* clip) {
  FILE* f = std::fopen(file, "rb");
  if (!f) return false;
  unsigned char h[12];
  bool ok = std::fread(h, 1, sizeof h, f) == sizeof h && std::memcmp(h, "FXT1", 4) == 0;
  if (ok) {
    clip->rate = h[4] | (h[5] << 8) | (h[6] << 16) | (h[7] << 24);
    clip->channels = h[8] | (h[9] << 8);
    clip->bits = h[10] | (h[11] << 8);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) clip->pcm.insert(clip->pcm.end(), buf, buf + n);
  }
  std::fclose(f);
  return ok && clip->rate > 0 && clip->channels > 0 && clip->bits > 0;
}

void Decode(Clip clip) {
  WinampOutModule* out = g_module.outMod;
  out->Open(clip.rate, clip.channels, clip.bits, 0, 0);
  // 48000 Hz, stereo, 16 bits: 192 bytes per millisecond, so a seek to 1000 ms lands at byte
  // 192000.
  const size_t bytesPerMs = static_cast<size_t>(clip.rate) * clip.channels * (clip.bits / 8) / 1000;
  size_t at = 0;
  while (!g_stop && at < clip.pcm.size()) {
    // Taking the request and clearing it is one atomic step, so a seek made just afterwards stays
    // pending for the next round.
    const int seek = g_seekMs.exchange(-1);
    if (seek >= 0) at = static_cast<size_t>(seek) * bytesPerMs;
    if (at >= clip.pcm.size()) break;
    const int n = static_cast<int>(std::min<size_t>(kBlock, clip.pcm.size() - at));
    // Going round again while the output is full rechecks stop and seek. A negative answer ends
    // the writing.
    if (out->CanWrite() < n) {
      if (out->CanWrite() < 0) break;
      usleep(1000);
      continue;
    }
    if (out->Write(clip.pcm.data() + at, n) != 0) break;
    at += static_cast<size_t>(n);
  }
  while (!g_stop && out->IsPlaying()) usleep(2000);
}

void Config(HWND) {}
void About(HWND) {}
void Init() {}
void Quit() {}
void GetFileInfo(const char* file, char* title, int* lengthMs) {
  Clip clip;
  if (title) title[0] = 0;
  if (lengthMs && file && ReadClip(file, &clip))
    *lengthMs = static_cast<int>(clip.pcm.size() * 1000 / (static_cast<size_t>(clip.rate) * clip.channels * (clip.bits / 8)));
}
int InfoBox(const char*, HWND) { return 0; }
int IsOurFile(const char*) { return 0; }
// The flag must be set before the join, or the join would wait for the clip to play out.
// joinable() lets Stop run with no decoder started.
void Stop() {
  g_stop = true;
  if (g_decoder.joinable()) g_decoder.join();
}
int Play(const char* file) {
  Clip clip;
  if (!file || !ReadClip(file, &clip)) return -1;
  // The clip is already read here, so an unreadable file returns -1 and leaves the current
  // playback running. The old thread must be joined before g_stop is cleared and before g_decoder
  // is reassigned: assigning over a joinable std::thread terminates the program.
  Stop();
  g_stop = false;
  g_seekMs = -1;
  g_decoder = std::thread(Decode, std::move(clip));
  return 0;
}
void Pause() { g_paused = true; }
void UnPause() { g_paused = false; }
int IsPaused() { return g_paused ? 1 : 0; }
int GetLength() { return 0; }
int GetOutputTime() { return 0; }
void SetOutputTime(int ms) { g_seekMs = ms; }
void SetVolume(int) {}
void SetPan(int) {}
void EQSet(int, char*, int) {}

}  // namespace

extern "C" __attribute__((visibility("default"))) WinampInModule* winampGetInModule2() {
  // Each call starts from a blank module, so outMod, which Decode reads, has to be set after it.
  g_module = WinampInModule();
  g_module.version = 0x100;
  g_module.description = g_description;
  g_module.fileExtensions = g_extensions;
  g_module.isSeekable = 1;
  g_module.usesOutputPlugin = 1;
  g_module.Config = Config;
  g_module.About = About;
  g_module.Init = Init;
  g_module.Quit = Quit;
  g_module.GetFileInfo = GetFileInfo;
  g_module.InfoBox = InfoBox;
  g_module.IsOurFile = IsOurFile;
  g_module.Play = Play;
  g_module.Pause = Pause;
  g_module.UnPause = UnPause;
  g_module.IsPaused = IsPaused;
  g_module.Stop = Stop;
  g_module.GetLength = GetLength;
  g_module.GetOutputTime = GetOutputTime;
  g_module.SetOutputTime = SetOutputTime;
  g_module.SetVolume = SetVolume;
  g_module.SetPan = SetPan;
  g_module.EQSet = EQSet;
  return &g_module;
}
