/*
 * Small shared helpers: access to the log and the core record, the task mode test, and
 * percent-escaping.
 */
#include "server/mediaserver.h"

#include <cctype>
#include <cstdio>

CLogger& MediaServerLog() {
  static CLogger log("MediaServer");
  return log;
}

CoreContext& MediaCore() { return g_core ? *g_core : g_coreContext; }

bool InStreamingMode() { return MediaCore().taskMode.load() == kMediaServerTaskMode; }

std::string EncodeUrlComponent(const std::string& text) {
  std::string out;
  // The unsigned type keeps bytes above 0x7F valid for isalnum; a space becomes "%20".
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escape[4];
      snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    }
  }
  return out;
}
