/*
 * Answers notifications on the console, keeps a list of the network adapters and turns video page
 * addresses into direct links through a resolver page. ReadAdapterList fills the list that
 * GetAdapterList copies and GetMachineId computes from, so it has to run before them. The adapter
 * list and the resolver address each have their own mutex, and their getters return copies that
 * stay valid after a later change.
 */
#include "core/services.h"

#include "core/context.h"
#include "core/corestrings.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/http.h"
#include "platform/msgbox.h"
#include "platform/text.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

std::mutex g_adapterLock;
// Tells a list that was read from one that was not, which an empty vector alone could not.
bool g_adaptersHeld = false;
std::vector<AdapterInfo> g_adapters;

std::mutex g_resolverLock;
// The outside resolver page. The built-in address names no real service;
// a deployment sets its own with SetVideoPageResolver.
std::string g_resolver = "https://resolver.fennoquill.invalid/ytdownload3.php";

const char* const kVideoSites[] = {"youtube.com", "dailymotion.com", "vimeo.com", "metacafe.com"};

}  // namespace

// ---- notifications ----

int ConsoleNotify(int code, const void* data, intptr_t extra) {
  const char* text = data ? static_cast<const char*>(data) : "";
  switch (code) {
    case kNotifyAlert:
      printf("[alert] %s\n", text);
      fflush(stdout);
      return 0;
    case kNotifyPopup:
      printf("[popup] %s\n", text);
      fflush(stdout);
      return 0;
    case kNotifyYesNoCancel:
      // Questions are answered with consent at once, without waiting for input. The three-way
      // question needs IDYES, while the others take 1.
      return IDYES;
    case kNotifyYesNo:
    case kNotifyYesNoRemember:
    case kNotifyOkCancel:
      return 1;  // agreed
    default:
      return 0;
  }
}

int ShowCoreMessage(const char* id, const char* secondId) {
  const char* text = CoreText(id);
  const char* second = secondId ? CoreText(secondId) : nullptr;
  // The second text travels as a pointer inside the integer argument, 0 when there is none, so the
  // receiver has to cast it back.
  return CoreNotify(kNotifyPopup, text, reinterpret_cast<intptr_t>(second));
}

// ---- adapters ----

int ReadAdapterList() {
  std::lock_guard<std::mutex> g(g_adapterLock);
  // A held list is not read again; FreeAdapterList must come first to get a fresh one.
  if (g_adaptersHeld) return 0;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    g_adapters.clear();
    // The held flag stays false, so the next call tries again.
    return -1;
  }
  std::vector<AdapterInfo> out;
  // getifaddrs reports an adapter once per address, so entries are merged by name. The reference
  // is valid only until the next call, which may grow the vector.
  auto find = [&out](const char* name) -> AdapterInfo& {
    for (AdapterInfo& a : out)
      if (a.name == name) return a;
    out.push_back(AdapterInfo());
    out.back().name = name;
    return out.back();
  };
  for (struct ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (!i->ifa_name || !i->ifa_addr) continue;
    if (i->ifa_addr->sa_family == AF_PACKET) {
      const sockaddr_ll* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
      AdapterInfo& a = find(i->ifa_name);
      int n = ll->sll_halen;
      // sll_addr has room for 8 bytes, while the stated length may be greater.
      if (n > 8) n = 8;
      memcpy(a.address, ll->sll_addr, static_cast<size_t>(n));
      a.addressLength = n;
    } else if (i->ifa_addr->sa_family == AF_INET) {
      AdapterInfo& a = find(i->ifa_name);
      // The first IPv4 address of an adapter is kept and later ones are ignored.
      if (a.ipv4.empty()) {
        char buf[INET_ADDRSTRLEN] = {0};
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) a.ipv4 = buf;
      }
    }
  }
  freeifaddrs(list);
  g_adapters = std::move(out);
  g_adaptersHeld = true;
  return 0;
}

void FreeAdapterList() {
  std::lock_guard<std::mutex> g(g_adapterLock);
  g_adapters.clear();
  g_adaptersHeld = false;
}

std::vector<AdapterInfo> GetAdapterList() {
  std::lock_guard<std::mutex> g(g_adapterLock);
  return g_adapters;
}

// Uses the first adapter in list order whose hardware address has at least 6 bytes and is not all
// zero, so another order can give another number. Without one the answer is kMachineIdFallback.
uint32_t GetMachineId() {
  std::lock_guard<std::mutex> g(g_adapterLock);
  for (const AdapterInfo& a : g_adapters) {
    if (a.addressLength < 6) continue;
    bool zero = true;
    for (int i = 0; i < a.addressLength; ++i)
      if (a.address[i]) zero = false;
    if (zero) continue;  // loopback
    // Bytes 2 to 5 count, the last four of a 6-byte address; addresses that differ only in the
    // first two give the same number.
    uint32_t v = (static_cast<uint32_t>(a.address[2]) << 24) | (static_cast<uint32_t>(a.address[3]) << 16) |
                 (static_cast<uint32_t>(a.address[4]) << 8) | a.address[5];
    return v * 2654435761u ^ 0x5F3759DFu;
  }
  return kMachineIdFallback;
}

// ---- video pages ----

void SetVideoPageResolver(const std::string& address) {
  std::lock_guard<std::mutex> g(g_resolverLock);
  g_resolver = address;
}

std::string GetVideoPageResolver() {
  std::lock_guard<std::mutex> g(g_resolverLock);
  return g_resolver;
}

// Changes url and title only on success. A link without a title parameter still succeeds and
// leaves title as it was.
bool ResolveVideoPageUrl(std::string& url, std::string& title) {
  if (url.rfind("http://", 0) != 0) return false;
  bool known = false;
  for (const char* site : kVideoSites)
    if (url.find(site) != std::string::npos) known = true;
  if (!known) return false;
  // Works on a copy, so the lock is not held during the request.
  std::string resolver = GetVideoPageResolver();
  if (resolver.empty()) return false;
  HttpClientRequest req;
  httpInitReq(&req, (resolver + "?submit=Get+Video&url=" + UrlEncode(url)).c_str());
  bool ok = false;
  if (httpRequest(&req) == 0 && req.status == 200) {
    const std::string& a = req.body;
    size_t p = a.find("<A HREF='");
    if (p != std::string::npos) {
      // Skips the 9 characters of the marker, so that the link starts after the quote.
      p += 9;
      size_t e = a.find("';", p);
      if (e != std::string::npos) {
        std::string link = a.substr(p, e - p);
        // Only a web link may become a task's source.
        bool web = link.rfind("http://", 0) == 0 || link.rfind("https://", 0) == 0;
        if (web && link.find_first_of(" \t\r\n\"") == std::string::npos) {
          size_t t = link.find("&title=");
          if (t != std::string::npos) {
            size_t te = link.find('&', t + 7);
            // Takes the text up to the next & or the end, with any escapes left in:
            // id=1&title=Cat&x=2 gives Cat.
            title = link.substr(t + 7, te == std::string::npos ? std::string::npos : te - t - 7);
          }
          url = link;
          ok = true;
        }
      }
    }
  }
  // Every path after httpInitReq comes through here, so the request is cleaned on failure too.
  httpClean(&req);
  return ok;
}
