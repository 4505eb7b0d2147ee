// The program as a user runs it from the command line: a copy of the
// program folder, temporary HOME and XDG folders (the data lands in the
// per-user folder below them), media made with ffmpeg in a folder of its
// own that is the current folder of the run, and outputs read back with
// ffprobe.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct ProgramResult {
  int code = -1;       // the exit code, -1 when killed
  std::string output;  // standard output and error
};

// What ffprobe reads from one stream of a file and its container.
struct StreamProbe {
  std::string codec;
  int channels = 0;
  long frames = 0;   // frames read
  double duration = 0;  // the container's, in seconds
};

class ProgramRunTest : public ::testing::Test {
 protected:
  // A media file made in the media folder by ffmpeg from its arguments
  // (inputs and codecs); its name relative to the media folder.
  std::string MakeMedia(const std::string& name, const std::string& ffmpegArgs);
  // 1 s of stereo tone.
  std::string MakeTone(const std::string& name, const std::string& codecArgs = "");
  // A preset file of key/value preferences in the media folder; the
  // output folder is always out/ of the media folder. Its name.
  std::string WritePreset(const std::string& name, const std::vector<std::pair<std::string, std::string>>& prefs);
  // Runs the program with the arguments in the media folder and waits.
  ProgramResult Run(const std::string& args);
  // Starts it without waiting; its process id.
  pid_t Start(const std::string& args);
  // Waits for a started run.
  ProgramResult Wait(pid_t pid);

  StreamProbe Probe(const std::string& file, const std::string& stream);
  std::string Out(const std::string& name) const { return media.file("out/" + name); }
  std::string DataFile(const std::string& name) const { return home.file("Tolvanex/Fennoquill/" + name); }

  ProgramDir prog;
  TempDir home;
  TempDir media;
  int runs = 0;
};
