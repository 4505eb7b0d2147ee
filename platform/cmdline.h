// The Windows command-line rules for reading one argument, shared by the
// process layer's splitter and the programs of our own that read quoted
// fields written by the process layer's quoting (Q): outside quotes a stop
// character ends the argument; double quotes group and are removed; 2n
// backslashes before a quote give n backslashes and a grouping quote, 2n+1
// give n backslashes and a literal quote; other backslashes are literal.
//
// Header only, so that the stand-in programs use the very same rules.
#pragma once

#include <cstring>
#include <string>

namespace cmdline {

// Reads one argument from p up to the first character of stop found outside
// quotes (p is left on it) or the end of the text. Characters of skip found
// outside quotes are left out of the argument.
inline std::string ReadArgument(const char*& p, const char* stop, const char* skip = "") {
  std::string arg;
  bool quoted = false;
  while (*p && (quoted || !std::strchr(stop, *p))) {
    if (*p == '\\') {
      size_t n = 0;
      while (p[n] == '\\') ++n;
      if (p[n] == '"') {
        arg.append(n / 2, '\\');
        p += n;
        if (n % 2) {
          arg += '"';
          ++p;
        }
        // An even run leaves the quote to group below.
      } else {
        arg.append(n, '\\');
        p += n;
      }
    } else if (*p == '"') {
      quoted = !quoted;
      ++p;
    } else if (!quoted && std::strchr(skip, *p)) {
      ++p;
    } else {
      arg += *p++;
    }
  }
  return arg;
}

}  // namespace cmdline
