// The child-process runner against real programs.
#include "core/childprocess.h"
#include "platform/process.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

namespace {

// Starts real programs through CChildProcess and RunProcessAndWait and checks what comes back:
// pipe data, exit codes, signals, priorities, descriptors and working folders. A typical test
// builds the object from flag bits, starts a command with Spawn or Create, exchanges data over the
// pipes, then calls Wait and asks IsRunning for the exit code. The helpers read /proc, so what a
// child really holds can be compared with the descriptors the parent's object reports. Tests that
// look at a live child's state first wait for it, by an echoed line or by polling.
std::string Prog(const char* name) { return std::string(FQ_TEST_BIN_DIR) + "/programs/" + name; }

// Everything the child writes to standard output.
std::string ReadRest(CChildProcess& p) {
  std::string out;
  char buf[65536];
  // Read returns a positive count while data comes and -1 at the end, so the loop stops on an
  // error just as it does at the end.
  int n;
  while ((n = p.Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The same for a bare descriptor. On a pipe it returns only once every copy of the write end is
// closed, so a caller holding one must close it first.
std::string ReadRestFd(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ReadRetry(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// The state letter of /proc/PID/stat.
char ProcState(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain blanks or a ')', so the last one
  // is the only sure mark. In "12 (sleep) S 1" it is at index 9 and the state at 11.
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Polls until the process shows the wanted state (changes are not instant).
bool WaitForState(pid_t pid, char want) {
  // 400 tries with 5 ms between them: about two seconds at least before giving up.
  for (int i = 0; i < 400; ++i) {
    if (ProcState(pid) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::string LinkOf(const std::string& path) {
  std::error_code ec;
  // The error_code form does not throw, so a descriptor that vanished after it was listed gives an
  // empty text.
  auto target = std::filesystem::read_symlink(path, ec);
  return ec ? "" : target.string();
}

// Both ends of a pipe share one inode, and /proc shows either end as "pipe:[inode]". The name made
// from the parent's end therefore equals the link of the child's end.
std::string PipeName(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "";
  return "pipe:[" + std::to_string(st.st_ino) + "]";
}

// The descriptors a process holds, with what each one points to.
std::map<int, std::string> FdsOf(pid_t pid) {
  std::map<int, std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  // With an error code a process that is already gone gives an empty map instead of an exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out[atoi(e.path().filename().c_str())] = LinkOf(e.path().string());
  return out;
}

TEST(ChildProcess, PipesBothWaysWithLargeData) {
  CChildProcess p(kCpStdin | kCpStdout);
  ASSERT_TRUE(p.Spawn("cat")) << p.LastError();
  // Just over 3 MiB, far more than the pipes hold, so both directions must move at the same time.
  std::string data(3 * 1024 * 1024 + 17, '\0');
  // Each byte depends on its position, so a lost or swapped block shows. The low bits of i * 131
  // repeat every 256 bytes; the shifted part changes every 512, making byte 0 a 0 and byte 512 a
  // 1.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  // cat stops reading once its output pipe is full. Writing everything before the first read would
  // leave parent and child waiting for each other.
  std::thread writer([&] {
    EXPECT_EQ(p.Write(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
    // Gives cat its end of input; without it cat would not exit and ReadRest below would not
    // return.
    p.CloseStdin();
  });
  std::string got = ReadRest(p);
  writer.join();
  EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
  EXPECT_EQ(p.Wait(-1), 1);
  // -2 is neither an exit code nor the -1 of a killed child, so a value left unset is noticed.
  int code = -2;
  EXPECT_FALSE(p.IsRunning(&code));
  EXPECT_EQ(code, 0);
}

TEST(ChildProcess, LargeOutputAndErrorPipes) {
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  ASSERT_TRUE(p.Spawn("sh -c \"yes 0123456789 | head -c 2000000\""));
  EXPECT_EQ(p.ReadAll(), 2000000);
  EXPECT_EQ(std::string(p.Buffer(), 11), "0123456789\n");
  EXPECT_EQ(p.Wait(-1), 1);

  CChildProcess e(kCpStderr);
  // 300000 zero bytes and the five of "done\n" make the 300005 expected below. Only the error
  // stream is piped here, and the child is started by Create.
  ASSERT_TRUE(e.Create("sh -c \"head -c 300000 /dev/zero >&2; echo done >&2\""));
  char buf[70000];
  size_t total = 0;
  int n;
  while ((n = e.ReadStderr(buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
  EXPECT_EQ(total, 300005u);
  EXPECT_EQ(e.Wait(-1), 1);
}

TEST(ChildProcess, ErrorIntoOutputPipe) {
  // Both streams of the child share one pipe, so the two lines arrive in the order they were
  // written.
  CChildProcess p(kCpStdout | kCpStderrToStdout | kCpGrowBuffer);
  ASSERT_TRUE(p.Spawn("sh -c \"echo out; echo err >&2\""));
  p.ReadAll();
  EXPECT_STREQ(p.Buffer(), "out\nerr\n");
}

TEST(ChildProcess, ReadAllGrowsTheBuffer) {
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  ASSERT_TRUE(p.Spawn("sh -c \"yes abcdefghi | head -c 1000\""));
  EXPECT_EQ(p.ReadAll(), 1000);
  // The 1000 bytes and the closing null checked on the next line fit into 1024.
  EXPECT_EQ(p.BufferSize(), 1024);
  EXPECT_EQ(p.Buffer()[1000], '\0');
  EXPECT_EQ(strlen(p.Buffer()), 1000u);

  // Without the grow flag a given buffer is filled and reading stops.
  CChildProcess fixed(kCpStdout);
  // Before a start there is nothing to read from, which is -1 and not an empty result of 0.
  EXPECT_EQ(fixed.ReadAll(), -1);
  ASSERT_TRUE(fixed.Spawn("sh -c \"yes abcdefghi | head -c 1000\""));
  // One byte of the 100 is kept for the closing null, so ReadAll stops at 99 though the child has
  // more to give.
  fixed.AllocBuffer(100);
  EXPECT_EQ(fixed.ReadAll(), 99);
  EXPECT_EQ(fixed.BufferSize(), 100);
}

TEST(ChildProcess, ReadFullAndEndOfData) {
  CChildProcess p(kCpStdout);
  ASSERT_TRUE(p.Spawn("printf 0123456789"));
  char buf[16] = {0};
  EXPECT_EQ(p.ReadFull(buf, 0), 0);
  EXPECT_EQ(p.ReadFull(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Ten are asked for and six are left: the short count is returned first, and only the next call
  // reports the end as -1.
  EXPECT_EQ(p.ReadFull(buf, 10), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(p.ReadFull(buf, 10), -1);
  EXPECT_EQ(p.Read(buf, 10), -1);
  p.CloseStdout();
  EXPECT_EQ(p.Read(buf, 10), -1);
}

TEST(ChildProcess, ExitCodesAndSignals) {
  // An ordinary end gives the exit status; death by a signal gives -1 whichever signal it was. $$
  // is the shell's own process id, so the shell itself dies.
  struct Case {
    const char* command;
    int code;
  };
  const Case cases[] = {
      {"sh -c \"exit 0\"", 0},
      {"sh -c \"exit 7\"", 7},
      {"sh -c \"exit 255\"", 255},
      {"sh -c \"kill -TERM $$\"", -1},
      {"sh -c \"kill -KILL $$\"", -1},
      {"sh -c \"kill -PIPE $$\"", -1},
  };
  for (const Case& c : cases) {
    CChildProcess p(0);
    ASSERT_TRUE(p.Spawn(c.command)) << c.command;
    EXPECT_EQ(p.Wait(-1), 1) << c.command;
    int code = -2;
    EXPECT_FALSE(p.IsRunning(&code));
    EXPECT_EQ(code, c.code) << c.command;
    // The same command once more through the one-call form, which must report the same code as the
    // object.
    EXPECT_EQ(RunProcessAndWait(c.command, nullptr, 0), c.code) << c.command;
  }
  EXPECT_EQ(RunProcessAndWait("sh -c \"echo hidden\"", nullptr, kCpNoStdHandles), 0);
}

TEST(ChildProcess, WaitWithTimeOutAndKill) {
  CChildProcess p(0);
  // Wait answers -1 without a child, 0 while it still runs when the time is up, and 1 once it has
  // ended. A time of 0 only looks, and -1 waits without limit.
  EXPECT_EQ(p.Wait(0), -1);
  EXPECT_FALSE(p.Terminate());
  ASSERT_TRUE(p.Spawn("sleep 30"));
  EXPECT_EQ(p.Wait(0), 0);
  EXPECT_TRUE(p.IsRunning());
  EXPECT_EQ(p.Wait(30), 0);
  EXPECT_TRUE(p.Terminate());
  EXPECT_EQ(p.Wait(-1), 1);
  int code = 0;
  EXPECT_FALSE(p.IsRunning(&code));
  EXPECT_EQ(code, -1);  // killed is never success
  EXPECT_FALSE(p.Terminate());
}

TEST(ChildProcess, WaitWithoutLimitEndsWhenAnotherThreadKills) {
  CChildProcess p(kCpStdout);
  ASSERT_TRUE(p.Spawn("sleep 30"));
  std::atomic<int> result{-2};
  // Wait and Read are both blocked in other threads when Terminate is called, so neither may hold
  // something that Terminate needs.
  std::thread waiter([&] { result = p.Wait(-1); });
  std::atomic<int> readResult{-2};
  std::thread reader([&] {
    char c;
    readResult = p.Read(&c, 1);
  });
  // Gives both threads time to get into their calls; the -2 checked next shows that Wait has not
  // returned early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), -2);
  std::thread killer([&] { EXPECT_TRUE(p.Terminate()); });
  killer.join();
  waiter.join();
  reader.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(readResult.load(), -1);  // the end of the killed child's output
}

TEST(ChildProcess, RunProcessAndWaitStopsWhenAsked) {
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  // The sleep would end by itself with code 0 after 30 seconds. The -1 shows that the flag, set
  // after 100 ms, ended the call instead.
  EXPECT_EQ(RunProcessAndWait("sleep 30", nullptr, 0, &stop, nullptr), -1);
  stopper.join();
}

TEST(ChildProcess, CloseTerminatesARunningChild) {
  // Kept outside the block because the process is looked up again after the object is destroyed.
  pid_t pid;
  {
    CChildProcess p(kCpStdin);
    ASSERT_TRUE(p.Spawn("sleep 30"));
    pid = p.Pid();
    ASSERT_GT(pid, 0);
    // Signal 0 is not delivered, it only asks whether the process exists. A zombie still counts as
    // existing, so the ESRCH after the block proves that the child was reaped too.
    EXPECT_EQ(kill(pid, 0), 0);
  }
  // Reaped, not left as a zombie.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, OneObjectRunsProgramsOneAfterAnother) {
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  // No Wait or close between the rounds: Spawn itself has to cope with the earlier child, and each
  // ReadAll has to fill the buffer from its beginning again.
  for (int i = 0; i < 3; ++i) {
    std::string cmd = "printf " + std::to_string(i);
    ASSERT_TRUE(p.Spawn(cmd.c_str()));
    EXPECT_EQ(p.ReadAll(), 1);
    EXPECT_EQ(p.Buffer()[0], '0' + i);
  }
}

TEST(ChildProcess, SuspendAndResume) {
  CChildProcess p(0);
  ASSERT_TRUE(p.Spawn(kStoppableSleep));
  ASSERT_TRUE(WaitForState(p.Pid(), 'S'));
  // The argument tells whether to resume: false stops the child, which /proc shows as 'T', and
  // true lets it go on.
  EXPECT_TRUE(p.Suspend(false));
  EXPECT_TRUE(WaitForState(p.Pid(), 'T'));
  EXPECT_EQ(p.Wait(20), 0);  // a stopped child has not ended
  EXPECT_TRUE(p.Suspend(true));
  EXPECT_TRUE(WaitForState(p.Pid(), 'S'));
  p.Suspend(false);
  EXPECT_TRUE(p.Terminate());  // a stopped child can still be killed
  EXPECT_FALSE(p.Suspend(true));
}

TEST(ChildProcess, PriorityClassesAsNiceValues) {
  // Priority class and the nice value it becomes. Nice runs the other way: 19 is the lowest
  // priority and -15 the highest in this table.
  const std::pair<uint32_t, int> classes[] = {{0x40, 19}, {0x4000, 10}, {0x20, 0},
                                              {0x8000, -5}, {0x80, -10}, {0x100, -15}};
  CChildProcess p(0);
  ASSERT_TRUE(p.Spawn("sleep 30"));
  errno = 0;
  int own = getpriority(PRIO_PROCESS, 0);
  for (const auto& [cls, nice] : classes) {
    bool raise = nice < own;
    bool ok = p.SetPriority(cls);
    if (raise && geteuid() != 0) {
      EXPECT_FALSE(ok) << std::hex << cls;  // not allowed: reported, not hidden
      continue;
    }
    EXPECT_TRUE(ok) << std::hex << cls;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(p.Pid())), nice) << std::hex << cls;
  }
  // A value outside the table is refused rather than rounded to a near class.
  EXPECT_FALSE(p.SetPriority(0x1234));
}

TEST(ChildProcess, PriorityAndAffinityReadBackFromTheChild) {
  cpu_set_t own;
  ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
  int cpu = -1;
  // Takes the first processor this process may use itself. The search ends at 64 because
  // SetAffinity gets a 64-bit mask.
  for (int i = 0; i < 64 && cpu < 0; ++i)
    if (CPU_ISSET(i, &own)) cpu = i;
  ASSERT_GE(cpu, 0);

  CChildProcess p(kCpStdin | kCpStdout | kCpGrowBuffer);
  // The shell waits in read until a line comes, so both settings are in place before nice and grep
  // start. Those two inherit them from the shell and print them.
  ASSERT_TRUE(p.Spawn("sh -c \"read x; nice; grep Cpus_allowed_list /proc/self/status\""));
  EXPECT_TRUE(p.SetPriority(0x4000));
  EXPECT_TRUE(p.SetAffinity(uint64_t{1} << cpu));
  // An empty mask is refused and leaves the earlier one in force, as the output checked below
  // shows.
  EXPECT_FALSE(p.SetAffinity(0));
  // With a length of 0 Write takes the length from the text itself, here the three bytes of
  // "go\n".
  EXPECT_EQ(p.Write("go\n", 0), 3);
  p.ReadAll();
  EXPECT_EQ(std::string(p.Buffer()), "10\nCpus_allowed_list:\t" + std::to_string(cpu) + "\n");
}

TEST(ChildProcess, WriteToEndedChildFailsWithoutEndingTheProgram) {
  CChildProcess p(kCpStdin);
  ASSERT_TRUE(p.Spawn("true"));
  // Once the child has ended nobody reads the pipe. Such a write raises SIGPIPE, which by default
  // ends the writing process; here it has to come back as -1.
  ASSERT_EQ(p.Wait(-1), 1);
  std::string block(200000, 'x');
  EXPECT_EQ(p.Write(block.data(), static_cast<int>(block.size())), -1);
  EXPECT_EQ(p.Write("x", 1), -1);
}

TEST(ChildProcess, StandardHandlesWithoutPipes) {
  const std::string null = "/dev/null";
  {
    CChildProcess p(kCpNoStdHandles);
    ASSERT_TRUE(p.Spawn("sleep 30"));
    // Read right after Spawn, so the test counts on the descriptors being connected by the time
    // Spawn returns.
    auto fds = FdsOf(p.Pid());
    EXPECT_EQ(fds[0], null);
    EXPECT_EQ(fds[1], null);
    EXPECT_EQ(fds[2], null);
  }
  {
    // No stdin pipe: the child reads nothing rather than the terminal.
    CChildProcess p(kCpStdout | kCpGrowBuffer);
    ASSERT_TRUE(p.Spawn("cat"));
    // ReadAll gives 0 for a child that wrote nothing, where a single Read at the end of the data
    // gives -1.
    EXPECT_EQ(p.ReadAll(), 0);
    EXPECT_EQ(p.Wait(-1), 1);
  }
  {
    // An argument "NUL" is the null device.
    CChildProcess p(kCpStdout | kCpGrowBuffer);
    // The word after the -c text becomes $0. As the null device it swallows the x and cat prints
    // nothing; as an ordinary file name it would give back "x\n", two bytes.
    ASSERT_TRUE(p.Spawn("sh -c \"echo x > $0; cat $0\" NUL"));
    EXPECT_EQ(p.ReadAll(), 0);
    EXPECT_EQ(p.Wait(-1), 1);
    int code = -2;
    p.IsRunning(&code);
    EXPECT_EQ(code, 0);
  }
}

TEST(ChildProcess, WorkingFolderWithABlankIsTheChildsOnly) {
  TempDir dir;
  std::string folder = dir.file("a folder with blanks");
  std::filesystem::create_directories(folder);
  char before[PATH_MAX];
  ASSERT_TRUE(getcwd(before, sizeof before));
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  ASSERT_TRUE(p.Spawn("pwd", folder.c_str()));
  p.ReadAll();
  // canonical resolves symbolic links in the temporary path, since pwd prints the path with its
  // links resolved.
  EXPECT_EQ(std::string(p.Buffer()), std::filesystem::canonical(folder).string() + "\n");
  char after[PATH_MAX];
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);
  // Two layers of quotes: splitting the line turns \" into a plain quote, and the shell then uses
  // those quotes to keep the folder name one word. Seen from inside the folder, ../ leads back to
  // it.
  EXPECT_EQ(RunProcessAndWait("sh -c \"test -d ../\\\"a folder with blanks\\\"\"", folder.c_str(), 0), 0);

  CChildProcess missing(kCpStdout);
  EXPECT_FALSE(missing.Spawn("pwd", dir.file("not there").c_str()));
  EXPECT_NE(missing.LastError().find("not there"), std::string::npos) << missing.LastError();
}

TEST(ChildProcess, QuotedProgramPathWithBlanks) {
  TempDir dir;
  // Prints each argument on a line of its own in brackets, so the places where the line was split
  // can be seen.
  std::string script = dir.write("my tools/show args.sh", "#!/bin/sh\nfor a; do echo \"[$a]\"; done\n");
  chmod(script.c_str(), 0755);
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  std::string cmd = Q(script) + " one --out=\"a b\" " + Q("x\"y");
  ASSERT_TRUE(p.Create(cmd.c_str())) << p.LastError();
  // Create adds this flag itself; the constructor was not given it.
  EXPECT_TRUE(p.Flags() & kCpWin32Handles);
  p.ReadAll();
  EXPECT_STREQ(p.Buffer(), "[one]\n[--out=a b]\n[x\"y]\n");
}

TEST(ChildProcess, EnvironmentAddsToTheProgramsOwn) {
  std::vector<std::string> env = {"FQ_TEST_VALUE=a b", "HOME=/fq-home"};
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  // Splitting leaves the $ names alone and the child's shell fills them in. The last one yields
  // "path" only if PATH is set and not empty, so the given list is added to the inherited
  // variables and HOME is replaced.
  ASSERT_TRUE(p.Spawn("sh -c \"echo $FQ_TEST_VALUE:$HOME:${PATH:+path}\"", nullptr, &env));
  p.ReadAll();
  EXPECT_STREQ(p.Buffer(), "a b:/fq-home:path\n");
}

TEST(ChildProcess, InheritedPipeAtItsNumber) {
  int r, w;
  ASSERT_TRUE(CreatePipePair(&r, &w, 0));
  CChildProcess p(0);
  // Must come before Spawn. The descriptor keeps its number in the child, which is why the command
  // line can name it.
  p.InheritFd(w);
  std::string cmd = Q(Prog("proc_fdwrite")) + " " + std::to_string(w) + " through-the-pipe";
  ASSERT_TRUE(p.Spawn(cmd.c_str())) << p.LastError();
  // Our copy of the write end has to go, or ReadRestFd would wait for an end that never comes.
  CloseFd(w);
  EXPECT_EQ(ReadRestFd(r), "through-the-pipe");
  EXPECT_EQ(p.Wait(-1), 1);
  int code = -2;
  p.IsRunning(&code);
  EXPECT_EQ(code, 0);

  // The next start does not hand it down again.
  int r2, w2;
  ASSERT_TRUE(CreatePipePair(&r2, &w2, 0));
  // This pipe was not passed to InheritFd, so the helper cannot write to that number and ends with
  // 3 instead of 0.
  cmd = Q(Prog("proc_fdwrite")) + " " + std::to_string(w2) + " x";
  ASSERT_TRUE(p.Spawn(cmd.c_str()));
  EXPECT_EQ(p.Wait(-1), 1);
  p.IsRunning(&code);
  EXPECT_EQ(code, 3);
  CloseFd(r);
  CloseFd(r2);
  CloseFd(w2);
}

// Even a descriptor some library opened without close-on-exec, numbered
// below a handed-down one, stays out of the child.
TEST(ChildProcess, ChildGetsExactlyTheNamedDescriptors) {
  int stray = open("/dev/null", O_RDONLY);  // deliberately inheritable
  ASSERT_GE(stray, 3);
  int r, w;
  ASSERT_TRUE(CreatePipePair(&r, &w, 0));
  int stray2 = open("/dev/null", O_RDONLY);
  // Makes sure that the stray lies below the handed-down number, the case a child closing only
  // what is above its highest wanted descriptor would miss.
  ASSERT_GT(w, stray);
  CChildProcess p(kCpStdin | kCpStdout);
  p.InheritFd(w);
  ASSERT_TRUE(p.Spawn("cat"));
  char echo[3];
  ASSERT_EQ(p.Write("ok\n", 3), 3);  // past its start-up once it echoes
  ASSERT_EQ(p.ReadFull(echo, 3), 3);
  auto fds = FdsOf(p.Pid());
  std::set<int> numbers;
  for (auto& [fd, target] : fds) numbers.insert(fd);
  // Besides the strays this rules out the read end r and the parent's own ends of the child's
  // pipes.
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, w}));
  // The number alone could belong to some other file; the inode shows that it is the same pipe.
  EXPECT_EQ(fds[w], PipeName(w));
  EXPECT_EQ(fds[0], PipeName(p.StdinFd()));
  EXPECT_EQ(fds[1], PipeName(p.StdoutFd()));
  close(stray);
  close(stray2);
  CloseFd(r);
  CloseFd(w);
}

// What each start path connects a child's standard descriptors to.
TEST(ChildProcess, StandardDescriptorsOfEachStartPath) {
  const std::string null = "/dev/null";
  // The test program's own output and error, to recognise them when a child has inherited them.
  const std::string out = LinkOf("/proc/self/fd/1"), err = LinkOf("/proc/self/fd/2");
  {
    CChildProcess p(kCpStdin);
    ASSERT_TRUE(p.Spawn("sleep 30"));
    auto fds = FdsOf(p.Pid());
    EXPECT_EQ(fds[0], PipeName(p.StdinFd()));
    EXPECT_EQ(fds[1], out);
    EXPECT_EQ(fds[2], err);
  }
  {
    // Given standard handles: a missing output is empty, a missing error
    // is the program's own.
    CChildProcess p(kCpStdin);
    ASSERT_TRUE(p.Create("sleep 30"));
    auto fds = FdsOf(p.Pid());
    EXPECT_EQ(fds[0], PipeName(p.StdinFd()));
    EXPECT_EQ(fds[1], null);
    EXPECT_EQ(fds[2], err);
  }
  {
    CChildProcess p(0);
    // With no flags at all Create connects only the input to the null device and leaves output and
    // error as they are, unlike the case above where a pipe was asked for.
    ASSERT_TRUE(p.Create("sleep 30"));
    auto fds = FdsOf(p.Pid());
    EXPECT_EQ(fds[0], null);
    EXPECT_EQ(fds[1], out);
    EXPECT_EQ(fds[2], err);
  }
  {
    // A shown child keeps the standard handles; its pipe just ends.
    CChildProcess p(kCpShow | kCpStdout);
    ASSERT_TRUE(p.Create("sleep 30"));
    auto fds = FdsOf(p.Pid());
    EXPECT_EQ(fds[1], out);
    char c;
    EXPECT_EQ(p.Read(&c, 1), -1);
    EXPECT_EQ(p.Window(), 0u);
  }
}

// Signals the starting thread blocks are not blocked in the child.
TEST(ChildProcess, ChildStartsWithNoBlockedSignals) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // A blocked signal mask survives fork and exec. If it reached the shell, SIGTERM would stay
  // pending and the shell would go on to exit 0; the -1 shows that the signal struck.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
  int code = RunProcessAndWait("sh -c \"kill -TERM $$; exit 0\"", nullptr, 0);
  // Restored before the check, so later tests run with the old mask whatever the result.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(code, -1);
}

TEST(ChildProcess, PipeSizes) {
  int r, w;
  ASSERT_TRUE(CreatePipePair(&r, &w, 1 << 20));
  EXPECT_EQ(fcntl(w, F_GETPIPE_SZ), 1 << 20);
  EXPECT_TRUE(fcntl(r, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(w, F_GETFD) & FD_CLOEXEC);
  CloseFd(r);
  CloseFd(w);
  // CloseFd also sets the variable to -1, so a number that may be reused is not kept.
  EXPECT_EQ(r, -1);

  CChildProcess p(kCpStdout | kCpStderr);
  ASSERT_TRUE(p.Spawn("sleep 30"));
  // Spawn makes its pipes 16 KiB large and Create, further down, 64 KiB.
  EXPECT_EQ(fcntl(p.StdoutFd(), F_GETPIPE_SZ), 16384);
  EXPECT_EQ(fcntl(p.StderrFd(), F_GETPIPE_SZ), 16384);
  CChildProcess c(kCpStdin | kCpStderr);
  ASSERT_TRUE(c.Create("sleep 30"));
  EXPECT_EQ(fcntl(c.StdinFd(), F_GETPIPE_SZ), 65536);
  EXPECT_EQ(fcntl(c.StderrFd(), F_GETPIPE_SZ), 65536);
}

// Many children started at once from several threads: each holds exactly
// its own pipe ends, and each reader sees the end of its own child's data.
TEST(ChildProcess, ParallelStartsHoldOnlyTheirOwnPipes) {
  constexpr int kThreads = 8, kRounds = 6;
  std::atomic<int> failures{0}, started{0};
  std::atomic<bool> release{false};
  auto work = [&](int id) {
    for (int round = 0; round < kRounds; ++round) {
      CChildProcess p(kCpStdin | kCpStdout);
      if (!p.Spawn("cat")) {
        ++failures;
        // A failed start is not added to started, so the count the other threads wait for may not
        // be reached; the guard thread below frees them.
        continue;
      }
      // Once cat echoes a line it is past its own start-up (which opens
      // and closes files of its own).
      char echo[6];
      if (p.Write("ready\n", 6) != 6 || p.ReadFull(echo, 6) != 6) ++failures;
      // Wait until many starts have happened around this one.
      ++started;
      // Holds the children of a round alive together: round 0 waits for 8 starts in all, round 1
      // for 16. A write end leaked into a neighbour would then be there to find.
      while (!release && started < kThreads * (round + 1))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      auto fds = FdsOf(p.Pid());
      bool ok = fds.size() == 3 && fds.count(0) && fds.count(1) && fds.count(2);
      // The child's ends are other ends of our pipes: same pipe inode.
      ok = ok && fds[0] == PipeName(p.StdinFd()) && fds[1] == PipeName(p.StdoutFd());
      if (!ok) {
        ++failures;
        std::string list;
        for (auto& [fd, target] : fds) list += std::to_string(fd) + "->" + target + " ";
        ADD_FAILURE() << "child " << p.Pid() << " holds " << list;
        p.Terminate();  // it may hold another reader's pipe open
        continue;
      }
      std::string msg = "worker " + std::to_string(id) + " round " + std::to_string(round);
      if (p.Write(msg.data(), static_cast<int>(msg.size())) != static_cast<int>(msg.size())) ++failures;
      // cat sees its end of input only if no other child holds a copy of this write end; a leak
      // would leave ReadRest waiting.
      p.CloseStdin();
      if (ReadRest(p) != msg) ++failures;
      if (p.Wait(-1) != 1) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(work, i);
  std::atomic<bool> done{false};
  std::thread guard([&] {
    // Never let a failed start hold the others for long.
    for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    release = true;
  });
  for (auto& t : threads) t.join();
  done = true;
  guard.join();
  EXPECT_EQ(failures.load(), 0);
}

// Working folders are the children's own: threads starting children in
// different folders at the same moment each get their own.
TEST(ChildProcess, ParallelStartsInDifferentFolders) {
  TempDir dir;
  constexpr int kThreads = 6, kRounds = 8;
  std::vector<std::string> folders;
  for (int i = 0; i < kThreads; ++i) {
    // Quotes and blanks in the folder name also put both quoting layers below to the test.
    folders.push_back(dir.file("work \"" + std::to_string(i) + "\" dir"));
    std::filesystem::create_directories(folders.back());
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      std::string real = std::filesystem::canonical(folders[i]).string();
      // Quoted from the inside out: ShellQuote protects the path from the shell, then Q makes the
      // whole script one argument for the splitter, which is undone first.
      std::string cmd = "sh -c " + Q("test \"$(pwd -P)\" = " + ShellQuote(real));
      for (int round = 0; round < kRounds; ++round)
        if (RunProcessAndWait(cmd.c_str(), folders[i].c_str(), 0) != 0) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// The program's own descriptor 0, 1, 2 and current folder are untouched by
// starts, whatever the pipes.
TEST(ChildProcess, StartsLeaveTheProgramAlone) {
  std::string before[3];
  // Remembers what each number points to, so a descriptor that was replaced and not put back shows
  // as a different link.
  for (int fd = 0; fd < 3; ++fd) before[fd] = LinkOf("/proc/self/fd/" + std::to_string(fd));
  TempDir dir;
  for (int i = 0; i < 5; ++i) {
    CChildProcess p(kCpStdin | kCpStdout | kCpStderr);
    // Each object is destroyed at the end of its round while cat still waits for input, so closing
    // a running child is covered as well.
    ASSERT_TRUE(p.Spawn("cat", dir.path().c_str()));
  }
  for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(LinkOf("/proc/self/fd/" + std::to_string(fd)), before[fd]);
}

}  // namespace
