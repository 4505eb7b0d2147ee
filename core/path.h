// A path text with its separator, and small text helpers.
#pragma once

#include <string>

// The separator is '\' when the text holds one, else '/'.
class CPath {
 public:
  CPath() = default;
  explicit CPath(const char* text) { Assign(text); }
  explicit CPath(const std::string& text) { Assign(text.c_str()); }

  void Assign(const char* text);
  const std::string& Text() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  char Separator() const { return sep_; }

  // The part after the last separator (all of it when there is none).
  std::string GetFileName() const;
  // The part up to and including the last separator ("" when none).
  std::string GetDirectory() const;
  // The part after the last '.' (all of it when there is none).
  std::string GetExtension() const;
  // Removes up to and including the last separator.
  void StripDir();
  // Removes from the last '.' on.
  void StripExt();
  // Removes a leading "X:\".
  void StripDrive();

 private:
  std::string text_;
  char sep_ = '/';
};

// The text up to the first CR or LF.
std::string FirstLine(const char* text);
bool TextEquals(const std::string& a, const char* b);
