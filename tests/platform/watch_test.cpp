// Waiting for, reaping and signalling children at the host layer.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>

namespace {

pid_t StartSleep() {
  SpawnRequest req;
  req.program = FindOnPath("sleep");
  req.argv = {"sleep", "30"};
  std::string error;
  pid_t pid = SpawnProgram(req, &error);
  EXPECT_GT(pid, 0) << error;
  return pid;
}

class Watch : public ::testing::TestWithParam<bool> {};

// Several threads wait without limit; a kill from yet another thread ends
// every wait, and the status is taken exactly once.
TEST_P(Watch, WaitsWithoutLimitEndWhenKilled) {
  pid_t pid = StartSleep();
  ASSERT_GT(pid, 0);
  CChildWatch watch(pid, GetParam());
  EXPECT_EQ(watch.Wait(0), 0);
  EXPECT_EQ(watch.Wait(20), 0);
  EXPECT_FALSE(watch.Ended());
  std::atomic<int> ended{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (watch.Wait(-1) == 1) ++ended;
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ended.load(), 0);
  std::thread killer([&] { EXPECT_TRUE(watch.Signal(SIGKILL)); });
  killer.join();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_TRUE(watch.Ended());
  EXPECT_EQ(watch.ExitCode(), -1);
  EXPECT_TRUE(watch.KilledBySignal());
  // Reaped: no signal goes to a pid that may be someone else's now.
  EXPECT_FALSE(watch.Signal(SIGKILL));
  EXPECT_FALSE(watch.SetNice(5));
}

TEST_P(Watch, ExitStatus) {
  SpawnRequest req;
  req.program = FindOnPath("sh");
  req.argv = {"sh", "-c", "exit 42"};
  pid_t pid = SpawnProgram(req, nullptr);
  ASSERT_GT(pid, 0);
  CChildWatch watch(pid, GetParam());
  EXPECT_EQ(watch.Wait(-1), 1);
  EXPECT_EQ(watch.ExitCode(), 42);
  EXPECT_FALSE(watch.KilledBySignal());
  EXPECT_EQ(watch.Wait(-1), 1);
}

INSTANTIATE_TEST_SUITE_P(ProcessDescriptorOrPolling, Watch, ::testing::Values(true, false));

// Starts a sleeping child that gets the pid given, by telling the system
// the pid before it; 0 when the pid goes to another process every time or
// the system does not let the pid be chosen.
pid_t StartSleepAtPid(pid_t wanted) {
  constexpr int kTries = 50;
  for (int i = 0; i < kTries; ++i) {
    FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (!last) return 0;
    const bool told = std::fprintf(last, "%d", static_cast<int>(wanted - 1)) > 0;
    if (std::fclose(last) != 0 || !told) return 0;
    const pid_t pid = StartSleep();
    if (pid == wanted) return pid;
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  return 0;
}

// Someone else reaps the child and its pid goes to a new process: a signal
// of the child's watch does not reach the newcomer.
TEST(ChildWatch, ASignalNeverReachesALaterProcessWithTheChildsPid) {
  SpawnRequest req;
  req.program = FindOnPath("true");
  req.argv = {"true"};
  const pid_t pid = SpawnProgram(req, nullptr);
  ASSERT_GT(pid, 0);
  CChildWatch watch(pid);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  const pid_t newcomer = StartSleepAtPid(pid);
  if (newcomer == 0) GTEST_SKIP() << "the next pid cannot be chosen here";
  EXPECT_FALSE(watch.Signal(SIGKILL));
  EXPECT_EQ(waitpid(newcomer, nullptr, WNOHANG), 0) << "the newcomer was killed";
  kill(newcomer, SIGKILL);
  waitpid(newcomer, nullptr, 0);
}

TEST(SpawnProgram, Failures) {
  std::string error;
  SpawnRequest req;
  EXPECT_EQ(SpawnProgram(req, &error), -1);
  EXPECT_FALSE(error.empty());
  req.program = "/nonexistent/fq-tool";
  req.argv = {"fq-tool"};
  EXPECT_EQ(SpawnProgram(req, &error), -1);
  EXPECT_NE(error.find("/nonexistent/fq-tool"), std::string::npos) << error;
  req.program = FindOnPath("true");
  req.argv = {"true"};
  req.stdoutFd = 987;  // not open
  EXPECT_EQ(SpawnProgram(req, &error), -1);
  EXPECT_FALSE(error.empty());
}

}  // namespace

namespace {

// A write to a pipe nobody reads fails instead of ending the program.
TEST(ProcessLayer, BrokenPipeIsAnError) {
  struct sigaction sa;
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &sa), 0);
  EXPECT_EQ(sa.sa_handler, SIG_IGN);
  int r, w;
  ASSERT_TRUE(MakePipe(&r, &w, 0));
  CloseFd(r);
  EXPECT_EQ(WriteAll(w, "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  CloseFd(w);
}

// Children start with the default action for it again (head closing its
// input must end the writer).
TEST(ProcessLayer, ChildrenGetTheDefaultBrokenPipeAction) {
  SpawnRequest req;
  req.program = FindOnPath("sh");
  req.argv = {"sh", "-c", "grep SigIgn /proc/self/status"};
  int r, w;
  ASSERT_TRUE(MakePipe(&r, &w, 0));
  req.stdoutFd = w;
  pid_t pid = SpawnProgram(req, nullptr);
  CloseFd(w);
  ASSERT_GT(pid, 0);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ReadRetry(r, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  CloseFd(r);
  CChildWatch watch(pid);
  EXPECT_EQ(watch.Wait(-1), 1);
  // Bit 13 (SIGPIPE) of the ignored-signals mask is clear.
  ASSERT_EQ(out.rfind("SigIgn:\t", 0), 0u) << out;
  unsigned long long mask = strtoull(out.c_str() + 8, nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << out;
}

}  // namespace
