// Character-set conversion between UTF-8 (files) and the program's text in
// memory. Memory holds UTF-8 here, so both directions keep the bytes.
#pragma once

#include <string>

constexpr unsigned kAnsiCodePage = 65001;  // UTF-8

class CCharset {
 public:
  std::string UTF8toANSI(const char* text) const { return text ? text : ""; }
  std::string ANSItoUTF8(const char* text) const { return text ? text : ""; }
};

inline std::string UTF8toANSI(const char* text) { return text ? text : ""; }
inline unsigned GetACP() { return kAnsiCodePage; }
