/*
 * Prepares sources and presets, starts the program in a child process and reads back its exit
 * code, log and output streams. Start numbers a log file and forks; Wait collects the process and
 * reads the log with the latest number. Both use the counter runs, so a started run has to be
 * waited for before the next one starts. The home folder stays the same within a test, so a second
 * run finds the data of the first.
 */
#include "e2efixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

std::string ProgramRunTest::MakeMedia(const std::string& name, const std::string& ffmpegArgs) {
  std::string out;
  // A failure is reported with ffmpeg's text, but the name is still returned and the test goes on.
  const int code = RunShell("ffmpeg -v error -y " + ffmpegArgs + " " + ShellQuote(media.file(name)), &out);
  EXPECT_EQ(code, 0) << out;
  return name;
}

std::string ProgramRunTest::MakeTone(const std::string& name, const std::string& codecArgs) {
  return MakeMedia(name, "-f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 " + codecArgs);
}

std::string ProgramRunTest::WritePreset(const std::string& name,
                                        const std::vector<std::pair<std::string, std::string>>& prefs) {
  // Keys and values are inserted as they are, so they must not hold characters that are special in
  // XML.
  std::string text = "<FennoquillPrefs><node key=\"overall.task.destdir\">" + media.file("out") + "</node>";
  for (const auto& [key, value] : prefs) text += "<node key=\"" + key + "\">" + value + "</node>";
  media.write(name, text + "</FennoquillPrefs>");
  return name;
}

pid_t ProgramRunTest::Start(const std::string& args) {
  std::filesystem::create_directories(media.file("out"));
  const std::string log = media.file("run" + std::to_string(++runs) + ".log");
  // exec puts the program in the shell's place, so the returned process id is the program's own
  // and a signal sent to it does not stop at a shell. The arguments stay unquoted for the shell to
  // split.
  const std::string line = "exec " + ShellQuote(prog.exe()) + " " + args + " </dev/null >" + ShellQuote(log) + " 2>&1";
  pid_t pid = fork();
  // The child leaves only through exec or _exit; a plain exit would run the test program's own
  // exit handlers a second time.
  if (pid == 0) {
    // Without a display, as on a server; the data in the per-user folder.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    setenv("FENNOQUILL_UI", "headless", 1);
    if (chdir(media.path().c_str()) != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

ProgramResult ProgramRunTest::Wait(pid_t pid) {
  ProgramResult r;
  int status = 0;
  // A killed process has no exit code, so code stays -1. The check of pid matters because waitpid
  // takes -1, a failed fork, as a wait for any child.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.output = ReadFile(media.file("run" + std::to_string(runs) + ".log"));
  return r;
}

ProgramResult ProgramRunTest::Run(const std::string& args) { return Wait(Start(args)); }

StreamProbe ProgramRunTest::Probe(const std::string& file, const std::string& stream) {
  std::string out;
  RunShell("ffprobe -v error -count_frames -select_streams " + stream +
               " -show_entries stream=codec_name,channels,nb_read_frames:format=duration -of default=nw=1 " +
               ShellQuote(file),
           &out);
  // Each line reads like codec_name=mp3. Without a readable file no line sets a field, and the
  // defaults make the caller's comparison fail.
  StreamProbe p;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") p.codec = value;
    else if (key == "channels") p.channels = std::atoi(value.c_str());
    else if (key == "nb_read_frames") p.frames = std::atol(value.c_str());
    else if (key == "duration") p.duration = std::atof(value.c_str());
  }
  return p;
}
