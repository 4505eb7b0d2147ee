// Linked into every test program: before any test runs, the power actions
// go to a recording back end, and the guard variable is set so that the
// system back end (in this process and in every program a test starts)
// refuses to act.
#include "platform/power.h"

#include <cstdlib>
#include <memory>

namespace {
struct PowerGuard {
  PowerGuard() {
    setenv(kNoPowerActionsVariable, "1", 1);
    SetPowerBackend(std::make_shared<CRecordingPowerBackend>());
  }
};
const PowerGuard g_powerGuard;
}  // namespace
