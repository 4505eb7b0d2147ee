// Named log sources. Every line carries a time stamp and the source's name,
// goes to the host's notification function and, when logging to a file is
// on, to the log file.
#pragma once

#include <string>

class CLogger {
 public:
  CLogger() = default;
  explicit CLogger(const char* name) { SetName(name); }

  void SetName(const char* name);
  const char* Name() const { return name_; }

  void Output(const char* text, bool alert = false);
  void Log(const char* text, bool alert = false) { Output(text, alert); }
  void LogString(const std::string& text, bool alert = false) { Output(text.c_str(), alert); }
  // The core string table's text for the id.
  void LogId(const char* id, bool alert = false);
  // The core text for the id as a format with one argument. A text whose
  // conversions do not fit the argument is written as it stands.
  void LogIdFormat(const char* id, const char* arg, bool alert = false);
  void LogIdFormat(const char* id, long long arg, bool alert = false);
  // A format of the program's own with one argument, cut at 512 characters.
  void LogFormat(const char* format, const char* arg);
  void LogFormat(const char* format, long long arg);
  void LogFormat(const char* format, double arg);

  // The line Output writes for a text at the current local time.
  std::string FormatLine(const char* text) const;

 private:
  char name_[32] = {0};
};

bool OpenLogFile(const char* path);
void CloseLogFile();

// The module- and level-tagged console printer of the capture code. Its
// switch is never on, so it prints nothing.
void LogPrintf(int module, int level, const char* format, ...);
void LogModuleColumn(int module);
