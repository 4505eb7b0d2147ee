// The power back ends: every test runs with the recording one installed
// and the guard variable set, so the system back end refuses to act here
// (also in every program a test starts); the system's own commands.
#include "platform/power.h"

#include "platform/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(Power, TestsNeverReachTheSystem) {
  EXPECT_NE(std::getenv(kNoPowerActionsVariable), nullptr);
  EXPECT_NE(dynamic_cast<CRecordingPowerBackend*>(PowerBackend().get()), nullptr)
      << "the test support installs the recording back end before any test runs";
  CSystemPowerBackend system;
  EXPECT_FALSE(system.CanAct());
  for (int action = 0; action < kPowerActionCount; ++action)
    EXPECT_EQ(system.Act(static_cast<PowerAction>(action), true), -1) << PowerActionName(action);
}

// A program started by a test inherits the guard: it cannot act either.
TEST(Power, ProgramsATestStartsInheritTheGuard) {
  SpawnRequest req;
  req.program = FindOnPath("sh");
  req.argv = {"sh", "-c", std::string("test -n \"$") + kNoPowerActionsVariable + "\""};
  std::string error;
  pid_t pid = SpawnProgram(req, &error);
  ASSERT_GT(pid, 0) << error;
  CChildWatch child(pid);
  ASSERT_EQ(child.Wait(10000), 1);
  EXPECT_EQ(child.ExitCode(), 0);
}

TEST(Power, SystemCommandsOfEachAction) {
  const std::string uid = std::to_string(getuid());
  struct Row {
    PowerAction action;
    bool forced;
    const char* session;
    std::vector<std::string> command;
  } rows[] = {
      {kPowerOff, true, "", {"systemctl", "--no-ask-password", "--ignore-inhibitors", "poweroff"}},
      {kPowerHibernate, false, "", {"systemctl", "--no-ask-password", "hibernate"}},
      {kPowerSuspend, true, "", {"systemctl", "--no-ask-password", "--ignore-inhibitors", "suspend"}},
      {kPowerReboot, true, "", {"systemctl", "--no-ask-password", "--ignore-inhibitors", "reboot"}},
      {kPowerLogOff, true, "c2", {"loginctl", "--no-ask-password", "terminate-session", "c2"}},
      {kPowerLogOff, true, "", {"loginctl", "--no-ask-password", "terminate-user", uid}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(CSystemPowerBackend::CommandFor(r.action, r.forced, r.session), r.command) << PowerActionName(r.action);
}

TEST(Power, RecordingBackEndNotesKnownActionsOnly) {
  CRecordingPowerBackend rec;
  EXPECT_EQ(rec.Act(kPowerSuspend, false), 0);
  EXPECT_EQ(rec.Act(static_cast<PowerAction>(kPowerActionCount), false), -1);
  ASSERT_EQ(rec.Requests().size(), 1u);
  EXPECT_EQ(rec.Requests()[0].action, kPowerSuspend);
  EXPECT_STREQ(PowerActionName(kPowerActionCount), "");
  EXPECT_STREQ(PowerActionName(-1), "");
}

}  // namespace
