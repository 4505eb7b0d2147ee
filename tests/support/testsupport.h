// Helpers shared by the tests.
#pragma once

#include <string>

// A temporary folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;
  // Writes a file below the folder and returns its full path.
  std::string write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// A copy of the built program folder in a temporary folder.
class ProgramDir : public TempDir {
 public:
  ProgramDir();
  std::string exe() const { return file("fennoquill"); }
};

std::string ReadFile(const std::string& path);

// Runs a command through /bin/sh and returns its exit status (-1 when it
// could not run); output receives standard output and error together.
int RunShell(const std::string& command, std::string* output = nullptr);

// Quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);

// The command line of a child that sleeps for half a minute, for tests that
// stop and continue it. It ignores hang-ups: when the shell that started a
// test run returns while the child is stopped, the system hangs up the
// stopped members of the process group it leaves behind.
inline constexpr const char* kStoppableSleep = "sh -c \"trap '' HUP; exec sleep 30\"";
