// Helpers shared by the fuzz targets.
#pragma once

#include "platform/msgbox.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// An invariant of a target: a broken one names itself and traps, which both
// libFuzzer and the replay program report as a failure.
#define FUZZ_CHECK(cond)                                                                         \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
      __builtin_trap();                                                                          \
    }                                                                                            \
  } while (0)

// The input cut at its NUL bytes into at most maxParts parts (the last
// part keeps any further NUL bytes).
inline std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size, size_t maxParts) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && parts.size() < maxParts) parts.emplace_back();
    else parts.back() += static_cast<char>(data[i]);
  }
  return parts;
}

// The text of a part up to its first NUL byte.
inline std::string UpToNul(const std::string& part) { return part.substr(0, part.find('\0')); }

// Message boxes that a parser shows (a full task pool, a bad path) are
// answered at once and go nowhere.
inline void QuietMessageBoxes() {
  static bool done = [] {
    SetMessageBoxHandler([](unsigned long, const std::string&, const std::string&, unsigned) { return IDOK; });
    return true;
  }();
  (void)done;
}
