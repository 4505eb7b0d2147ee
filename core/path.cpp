/*
 * Cuts a path text into folder, file name and extension by searching backwards for the separator
 * or the dot; Assign picks the separator once, and the strip methods leave that choice as it was.
 */
#include "core/path.h"

void CPath::Assign(const char* text) {
  text_ = text ? text : "";
  sep_ = text_.find('\\') != std::string::npos ? '\\' : '/';
}

std::string CPath::GetFileName() const {
  size_t s = text_.rfind(sep_);
  return s == std::string::npos ? text_ : text_.substr(s + 1);
}

std::string CPath::GetDirectory() const {
  size_t s = text_.rfind(sep_);
  return s == std::string::npos ? std::string() : text_.substr(0, s + 1);
}

std::string CPath::GetExtension() const {
  size_t d = text_.rfind('.');
  return d == std::string::npos ? text_ : text_.substr(d + 1);
}

void CPath::StripDir() {
  size_t s = text_.rfind(sep_);
  if (s != std::string::npos) text_.erase(0, s + 1);
}

void CPath::StripExt() {
  size_t d = text_.rfind('.');
  if (d != std::string::npos) text_.resize(d);
}

void CPath::StripDrive() {
  // The length is tested before the characters at 1 and 2 are read; C:\a\b.txt becomes a\b.txt,
  // while C:a stays whole.
  if (text_.size() >= 3 && text_[1] == ':' && text_[2] == '\\') text_.erase(0, 3);
}

std::string FirstLine(const char* text) {
  if (!text) return "";
  std::string s = text;
  size_t e = s.find_first_of("\r\n");
  if (e != std::string::npos) s.resize(e);
  return s;
}

bool TextEquals(const std::string& a, const char* b) { return b && a == b; }
