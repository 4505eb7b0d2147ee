// Small core services for the front end, the web interface and the job:
// the console notification callback, core messages, the network adapter
// list and the machine identifier, the start-up plug-in scan, the local
// web-interface addresses, the video-page resolver, the codec queries, the
// Winamp plug-in control and the media-tool runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CoreContext;
struct TaskItem;

// The notification callback used when no host is attached: alerts and
// popups are printed to standard output; a yes/no/cancel question is
// answered yes (6), the other questions 1; everything else 0.
int ConsoleNotify(int code, const void* data, intptr_t extra);
// A popup with the core text of id (and of secondId as its extra text);
// the host's answer.
int ShowCoreMessage(const char* id, const char* secondId);

struct AdapterInfo {
  std::string name;
  unsigned char address[8] = {0};  // hardware address
  int addressLength = 0;
  std::string ipv4;  // first IPv4 address, "" when none
};

// Reads the adapter list once (0), -1 when it cannot be read; a list held
// already is kept.
int ReadAdapterList();
void FreeAdapterList();
std::vector<AdapterInfo> GetAdapterList();
// A number derived from the first hardware address; a fixed value when
// there is none.
uint32_t GetMachineId();
constexpr uint32_t kMachineIdFallback = 0x46510000u;

// The start-up scan: disc access, the Winamp input and DSP plug-ins and
// the system information into the context. 0.
int ScanWinampPlugins(CoreContext* ctx);

// The media-tool runner, the web-interface addresses and the codec queries
// below run the media tools, ask a transcode context or make encoder
// objects: the job engine defines them (core/engine/coreservices.cpp).
//
// Runs a media tool on the task: 0 the media-information probe (with mode),
// 2 the resampler slot (never succeeds). The tool's text output (valid
// until the next call on this thread), or null. The text report (tool 0,
// mode 0) is made only for the source of a queued task.
const char* RunMediaTool(int tool, int mode, TaskItem* task);

// The addresses of the local web interface and a few more texts by kind
// (0-10). Copies at most size - 1 characters and a terminating zero;
// returns the full length (0 for an unknown kind).
int GetCoreUrl(int kind, const char* argument, char* buffer, int size);
std::string GetCoreUrlString(int kind, const char* argument);

// Asks the resolver page for the media link of a page on one of the known
// video-sharing sites. True when url (and title, when the link names one)
// was replaced; only an http or https link is accepted.
bool ResolveVideoPageUrl(std::string& url, std::string& title);
// The resolver page's address (the default is built in).
void SetVideoPageResolver(const std::string& address);
std::string GetVideoPageResolver();

// The name of the chosen codec of a kind (0 audio encoder, 2 video format,
// 3 video encoder, 5 container, 6 muxer); a negative index asks for the
// automatic choice. With asIndex 1 the index is returned instead of a
// text. Texts are valid until the next call on this thread.
intptr_t GetSelectedCodecName(int kind, int asIndex, int index, TaskItem* task);
const char* GetCodecVersion(int kind, int index);
const char* GetCodecCommandLine(int kind, int pass, TaskItem* task);
int GetEncoderBitrate(int kind);

// Winamp plug-in control: list 0 DSP, 1 input; operation 0 description,
// 1 enabled?, 2 enable (data non-null) or disable, 3 configure, 4 rescan.
int WinampPluginCtl(int list, int operation, int index, void* data, int size);
