// The real program with its web interface on a free loopback port: a copy
// of the program folder with the data in it (fqlocal.dat), temporary HOME
// and XDG folders, started from another folder and ended with SIGTERM (the
// program then shuts down as a user's would, saving prefs.xml).
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>

class RunningProgramTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Fills the program folder before the start (prefs.xml is written after).
  virtual void PrepareProgramFolder() {}
  // More prefs.xml lines (node elements) for the start.
  virtual std::string ExtraPrefs() { return {}; }
  // Extra environment for the program ("NAME=value" each).
  virtual std::vector<std::string> Environment() { return {}; }
  // Ends the program and waits for it; its exit code, or -1.
  int StopProgram();

  std::string Url(const std::string& path) const;
  std::string Curl(const std::string& args) const;
  // The status code of a request.
  std::string Code(const std::string& path, const std::string& args = "") const;
  // The program's standard output and error so far.
  std::string Log() const;

  ProgramDir prog;
  TempDir home;
  int port = 0;
  pid_t pid = -1;
};
