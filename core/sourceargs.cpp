#include "core/sourceargs.h"

#include "core/childprocess.h"
#include "platform/text.h"

#include <cctype>
#include <cstring>

namespace {

// The address schemes a decoder may be given: the network streams, the
// discs and the capture devices the program knows.
const char* const kDecodedSchemes[] = {"http", "https", "ftp",  "rtsp",  "rtp",   "dvd", "dvdnav",
                                       "vcd",  "cdda",  "dshow", "v4l2", "video", "audio"};

bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string SourceScheme(const std::string& path) {
  if (path.empty() || !std::isalpha(static_cast<unsigned char>(path[0]))) return {};
  size_t i = 1;
  while (i < path.size() && IsSchemeChar(path[i])) ++i;
  if (path.compare(i, 3, "://") != 0) return {};
  return ToLowerAscii(path.substr(0, i));
}

bool IsDecodableSource(const std::string& path) {
  const std::string scheme = SourceScheme(path);
  if (scheme.empty()) return true;
  for (const char* s : kDecodedSchemes)
    if (scheme == s) return true;
  return false;
}

std::string SourceArgument(const std::string& path) {
  if (!SourceScheme(path).empty()) return IsDecodableSource(path) ? path : std::string();
  if (path.empty() || path[0] == '/') return path;
  // A relative name: a leading '-' reads as a switch, a ':' before the
  // first '/' as a tool's own protocol ("pipe:", "concat:", "file:").
  const size_t colon = path.find(':');
  const bool protocolLike = colon != std::string::npos && colon < path.find('/');
  if (path[0] == '-' || protocolLike) return "./" + path;
  return path;
}

std::string QuotedSourceArgument(const std::string& path) { return QuoteInner(SourceArgument(path), true); }

std::string SecondsText(int ms) { return NumberText(ms / 1000.0); }
