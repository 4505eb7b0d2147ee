/*
 * Writes a shell script that stands in for an encoder, then lets a test find the processes it
 * holds and see when they end. The script and the test share two files: the marker, which holds
 * the script while it exists, and the id list.
 */
#include "heldtool.h"

#include "testsupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

HeldTool WriteHeldTool(const std::string& folder, const std::string& realTool) {
  HeldTool t;
  t.marker = folder + "/hold-on";
  t.pids = folder + "/held.pids";
  t.script = folder + "/held-" + realTool;
  std::ofstream f(t.script);
  const std::string marker = ShellQuote(t.marker), pids = ShellQuote(t.pids);
  // The opening loop leaves the last argument in out. The final exec keeps the process id, so a
  // listed "hold" id goes on as the real tool.
  f << "#!/bin/sh\n"
       "for a; do out=\"$a\"; done\n"
       "case \"$out\" in\n"
       "  *crash*) kill -KILL $$ ;;\n"
       "  *hold*) if [ -e " << marker << " ]; then\n"
       "      echo $$ >> " << pids << "\n"
       "      while [ -e " << marker << " ]; do sleep 0.05; done\n"
       "    fi ;;\n"
       "  *half*) if [ -e " << marker << " ]; then\n"
       "      { head -c " << kHalfBytes << "; echo $$ >> " << pids << "\n"
       "        while [ -e " << marker << " ]; do sleep 0.05; done; cat; } | " << realTool << " \"$@\"\n"
       "      exit $?\n"
       "    fi ;;\n"
       "esac\n"
       "exec " << realTool << " \"$@\"\n";
  f.close();
  chmod(t.script.c_str(), 0755);
  return t;
}

std::vector<pid_t> HeldProcesses(const HeldTool& tool, size_t count, int waitMs) {
  std::vector<pid_t> pids;
  for (int waited = 0;; waited += 50) {
    pids.clear();
    std::istringstream in(ReadFile(tool.pids));
    for (pid_t p; in >> p;) pids.push_back(p);
    if (pids.size() >= count || waited >= waitMs) return pids;
    usleep(50 * 1000);
  }
}

bool ProcessEnded(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The name in parentheses may itself hold spaces or parentheses, so the last one counts: in "123
  // (sh) Z 1" it is at 7 and the state at 9.
  const size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}
