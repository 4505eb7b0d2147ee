#include "server/streamoverrides.h"

#include "server/httprequest.h"
#include "server/mediaserver.h"

#include <cstring>
#include <string>

namespace {

// The keys a client may set for its own stream. "*" stands for one key
// component (any audio encoder).
const char* const kClientKeys[] = {
    "videofilter.scale.enabled", "videofilter.scale.width",  "videofilter.scale.height",
    "videofilter.frame.enabled", "videofilter.frame.fps",    "videofilter.frame.fpsScale",
    "overall.video.bitrate",     "audioenc.*.bitrate",       "audiofilter.resample.samplerate",
};

constexpr const char* kProtocolKey = "overall.streaming.protocol";
constexpr const char* kHttpProtocol = "1";

// The key with '/' between components written as '.', the form the table
// uses; empty for a key the tree would resolve from a selected group.
std::string DottedKey(const char* key) {
  if (!key || !*key || *key == '.') return {};
  std::string k = key;
  for (char& c : k)
    if (c == '/') c = '.';
  return k;
}

bool MatchesPattern(const std::string& key, const char* pattern) {
  const char* star = std::strchr(pattern, '*');
  if (!star) return key == pattern;
  const size_t head = static_cast<size_t>(star - pattern), tailLength = std::strlen(star + 1);
  if (key.size() <= head + tailLength || key.compare(0, head, pattern, head) != 0 ||
      key.compare(key.size() - tailLength, tailLength, star + 1) != 0)
    return false;
  const std::string component = key.substr(head, key.size() - head - tailLength);
  return component.find('.') == std::string::npos;
}

// A variable name that names a preference: a '.' and a later '.'.
bool NamesPreference(const char* name) {
  const char* dot = std::strchr(name, '.');
  return dot && std::strchr(dot + 1, '.');
}

}  // namespace

bool IsStreamClientKey(const char* key) {
  const std::string k = DottedKey(key);
  if (k.empty()) return false;
  for (const char* pattern : kClientKeys)
    if (MatchesPattern(k, pattern)) return true;
  return false;
}

std::shared_ptr<CPrefOverlay> NewStreamOverlay() {
  auto overlay = std::make_shared<CPrefOverlay>();
  overlay->Set(g_prefTree, kProtocolKey, kHttpProtocol);
  return overlay;
}

int ApplyQueryOverrides(HttpRequest* request, CPrefOverlay* overlay) {
  if (httpParseArgs(request) <= 0) return 0;
  int taken = 0;
  for (int i = 0; i < request->variableCount; ++i) {
    const HttpVariable& v = request->variables[i];
    if (!v.name || !NamesPreference(v.name)) continue;
    if (!IsStreamClientKey(v.name)) {
      MediaServerLog().LogFormat("A stream's request may not set %s; it is left out.", v.name);
      continue;
    }
    if (overlay->Set(g_prefTree, v.name, v.value ? v.value : "")) ++taken;
  }
  return taken;
}
