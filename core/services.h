// Small core services for the front end, the web interface and the job:
// the console notification callback, core messages, the network adapter
// list and the machine identifier and the video-page resolver. The
// services that ask a transcode context, make encoder objects or reach the
// plug-in host and the media tools are the job engine's
// (core/engine/coreservices.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The notification callback used when no host is attached: alerts and
// popups are printed to standard output; a yes/no/cancel question is
// answered IDYES (the box's answer), the other questions 1 (agreed);
// everything else 0.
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

// Asks the resolver page for the media link of a page on one of the known
// video-sharing sites. True when url (and title, when the link names one)
// was replaced; only an http or https link is accepted.
bool ResolveVideoPageUrl(std::string& url, std::string& title);
// The resolver page's address (the default is built in).
void SetVideoPageResolver(const std::string& address);
std::string GetVideoPageResolver();
