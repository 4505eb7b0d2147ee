// An encoder stand-in for runs of the real program: a shell script that
// runs the real tool unless the output named last on its line asks for
// something else. While the marker file exists, an output whose name holds
// "hold" is held before the tool reads anything, and one whose name holds
// "half" once the tool has read kHalfBytes; the held script appends its
// process id to the id file, waits for the marker to go and then runs the
// real tool on the rest. An output whose name holds "crash" ends the script
// with SIGKILL before it reads anything.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

constexpr long kHalfBytes = 1000000;

struct HeldTool {
  std::string script;  // the stand-in's path
  std::string marker;  // while it exists, "hold" and "half" outputs are held
  std::string pids;    // one held process id per line
};

// Writes the stand-in for the real program into the folder.
HeldTool WriteHeldTool(const std::string& folder, const std::string& realTool);

// The ids of the held processes once at least count are held, waiting up
// to waitMs; fewer when the wait runs out.
std::vector<pid_t> HeldProcesses(const HeldTool& tool, size_t count, int waitMs);

// Whether a process has ended (gone, or a zombie nobody has reaped yet).
bool ProcessEnded(pid_t pid);
