/*
 * Turns a power action into a systemctl or loginctl command, runs it as a child process and
 * reports whether it exited with 0 in time. Callers take the current back end from PowerBackend,
 * which creates the system one on first use, and then call Act on it. The recording back end
 * stores requests instead of running anything.
 */
#include "platform/power.h"

#include "platform/process.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

struct ActionRow {
  PowerAction action;
  const char* name;
  const char* systemctlVerb;  // null: not a systemctl action
};
// Indexed directly by the action's value, so the rows must stay in enum order.
const ActionRow kActions[kPowerActionCount] = {
    {kPowerOff, "poweroff", "poweroff"},    {kPowerHibernate, "hibernate", "hibernate"},
    {kPowerSuspend, "suspend", "suspend"},  {kPowerReboot, "reboot", "reboot"},
    {kPowerLogOff, "logoff", nullptr},
};

// How long the service may take to accept a request.
constexpr int kServiceWaitMs = 30000;

std::mutex g_lock;
std::shared_ptr<IPowerBackend> g_backend;

// Only the variable's presence counts, not its value.
bool GuardSet() { return std::getenv(kNoPowerActionsVariable) != nullptr; }

std::string ProgramOf(PowerAction action) { return kActions[action].systemctlVerb ? "systemctl" : "loginctl"; }

}  // namespace

const char* PowerActionName(int action) {
  if (action < 0 || action >= kPowerActionCount) return "";
  return kActions[action].name;
}

std::shared_ptr<IPowerBackend> PowerBackend() {
  std::lock_guard<std::mutex> g(g_lock);
  // Also runs after SetPowerBackend was given null, which is how the system back end returns.
  if (!g_backend) g_backend = std::make_shared<CSystemPowerBackend>();
  return g_backend;
}

void SetPowerBackend(std::shared_ptr<IPowerBackend> backend) {
  std::lock_guard<std::mutex> g(g_lock);
  g_backend = std::move(backend);
}

std::vector<std::string> CSystemPowerBackend::CommandFor(PowerAction action, bool forced,
                                                         const std::string& sessionId) {
  // No range check here: the action must already be valid, as Act ensures.
  const ActionRow& row = kActions[action];
  if (row.systemctlVerb) {
    // An unattended program must never wait for a password prompt.
    std::vector<std::string> cmd = {"systemctl", "--no-ask-password"};
    // Only the systemctl actions use forced; a log-off runs the same command either way.
    if (forced) cmd.push_back("--ignore-inhibitors");
    cmd.push_back(row.systemctlVerb);
    return cmd;
  }
  if (!sessionId.empty()) return {"loginctl", "--no-ask-password", "terminate-session", sessionId};
  // Without a session id the fallback is wider: it ends all sessions of this user.
  return {"loginctl", "--no-ask-password", "terminate-user", std::to_string(getuid())};
}

bool CSystemPowerBackend::CanAct() {
  if (GuardSet()) return false;
  return !FindOnPath("systemctl").empty() && !FindOnPath("loginctl").empty();
}

int CSystemPowerBackend::Act(PowerAction action, bool forced) {
  if (action < 0 || action >= kPowerActionCount) return -1;
  // Checked again here because a caller can reach Act without asking CanAct.
  if (GuardSet()) {
    fprintf(stderr, "Power action %s refused: %s is set.\n", PowerActionName(action), kNoPowerActionsVariable);
    return -1;
  }
  const char* session = std::getenv("XDG_SESSION_ID");
  SpawnRequest req;
  req.argv = CommandFor(action, forced, session ? session : "");
  // ProgramOf must name the same tool as the first argument from CommandFor, since the two are
  // built separately.
  req.program = FindOnPath(ProgramOf(action));
  if (req.program.empty()) return -1;
  std::string error;
  pid_t pid = SpawnProgram(req, &error);
  if (pid < 0) {
    fprintf(stderr, "Power action %s: %s\n", PowerActionName(action), error.c_str());
    return -1;
  }
  CChildWatch child(pid);
  // Wait gives 1 once the child has ended and 0 on timeout. The second, unlimited Wait reaps the
  // killed child so that no zombie remains.
  if (child.Wait(kServiceWaitMs) != 1) {
    child.Signal(SIGKILL);
    child.Wait(-1);
    return -1;
  }
  return child.ExitCode() == 0 ? 0 : -1;
}

int CRecordingPowerBackend::Act(PowerAction action, bool forced) {
  if (action < 0 || action >= kPowerActionCount) return -1;
  std::lock_guard<std::mutex> g(lock_);
  // Recorded whatever canAct says, since that flag only affects CanAct.
  requests_.push_back(Request{action, forced});
  return 0;
}

std::vector<CRecordingPowerBackend::Request> CRecordingPowerBackend::Requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

void CRecordingPowerBackend::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  requests_.clear();
}
