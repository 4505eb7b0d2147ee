// The system's power and session actions: power off, hibernate, suspend,
// reboot and log off. The program asks for them after the queue when the
// user chose one; the back end that carries them out is replaceable.
//
// The system back end (in use unless another is installed) asks the
// system's own service: systemctl for the power actions, loginctl for
// ending the user's session. It refuses to act, whatever it is asked,
// while the environment variable kNoPowerActionsVariable is set: the test
// support sets it for every test and every program a test starts, and
// tests install the recording back end besides, so no test or build can
// ever switch the machine off.
//
// Return conventions: 0 when the action was handed to the system, -1 when
// it was refused (no service, the guard, a failed request).
//
// Threads: any thread may call; the back end in use is held by a share for
// the length of a call, so replacing it while a call runs is safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The actions, numbered as the session's after-queue action gives them.
enum PowerAction : int {
  kPowerOff = 0,
  kPowerHibernate = 1,
  kPowerSuspend = 2,
  kPowerReboot = 3,
  kPowerLogOff = 4,
};
constexpr int kPowerActionCount = 5;

// Present in the environment: the system back end refuses every action.
constexpr const char* kNoPowerActionsVariable = "FENNOQUILL_NO_POWER_ACTIONS";

// The name of an action ("poweroff", "hibernate", "suspend", "reboot",
// "logoff"); "" for a number outside the table.
const char* PowerActionName(int action);

class IPowerBackend {
 public:
  virtual ~IPowerBackend() = default;
  // Whether this process may ask for power actions at all (the service is
  // there and the guard is not set); the session checks it first.
  virtual bool CanAct() = 0;
  // Carries the action out; forced actions do not wait for programs that
  // hold the system up.
  virtual int Act(PowerAction action, bool forced) = 0;
};

// The back end in use; the share keeps it alive while the caller uses it.
std::shared_ptr<IPowerBackend> PowerBackend();
// Installs a back end; null brings the system back end back.
void SetPowerBackend(std::shared_ptr<IPowerBackend> backend);

// The system back end: systemctl and loginctl, started directly (never
// through a shell) and waited for.
class CSystemPowerBackend : public IPowerBackend {
 public:
  bool CanAct() override;
  int Act(PowerAction action, bool forced) override;
  // The command it would run for an action: program name and arguments.
  static std::vector<std::string> CommandFor(PowerAction action, bool forced, const std::string& sessionId);
};

// A back end that only notes what it was asked.
class CRecordingPowerBackend : public IPowerBackend {
 public:
  struct Request {
    PowerAction action;
    bool forced;
  };
  bool CanAct() override { return canAct; }
  int Act(PowerAction action, bool forced) override;
  std::vector<Request> Requests();
  void Clear();

  // What CanAct answers (tests set false to see a refusal).
  bool canAct = true;

 private:
  std::mutex lock_;
  std::vector<Request> requests_;
};
