/*
 * Checks file, path, message-box and text helpers, partly on real files in temporary folders and
 * partly through tables of literal inputs with expected answers. The atomic-save tests share
 * helpers that list leftover temporary names, age a file and supply the pid of an ended process.
 * Saves are expected to pass through a temporary file beside the target, named with a dot, the
 * target's name, ".fqtmp-", and then the writer's pid and a suffix. The umask and the assumed
 * message-box answer belong to the whole process, so tests that change them put them back.
 */
#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/text.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <vector>

TEST(Files, HelpersOnRealFiles) {
  TempDir dir;
  std::string f = dir.write("a b/c.txt", std::string(3000, 'x'));
  EXPECT_TRUE(FileExist(f));
  EXPECT_FALSE(IsDirectory(f));
  EXPECT_TRUE(IsDirectory(dir.file("a b")));
  EXPECT_EQ(GetFileBytes(f), 3000);
  // Whole kilobytes of 1024 bytes, rounded down: 3000 / 1024 is 2.93, which gives 2.
  EXPECT_EQ(GetFileKB(f), 2);
  EXPECT_EQ(GetFileBytes(dir.file("none")), -1);
  EXPECT_TRUE(MakeDir(dir.file("x/y/z")));
  EXPECT_TRUE(IsDirectory(dir.file("x/y/z")));
  std::string text;
  ASSERT_TRUE(LoadTextFile(f, text));
  EXPECT_EQ(text.size(), 3000u);
  ASSERT_TRUE(SaveTextFile(f, "new"));
  ASSERT_TRUE(LoadTextFile(f, text));
  // Loading replaces the string's earlier 3000 characters instead of appending to them.
  EXPECT_EQ(text, "new");
  EXPECT_TRUE(RemoveFile(f));
  EXPECT_FALSE(FileExist(f));
  EXPECT_FALSE(LoadTextFile(f, text));
  // Saving doesn't create a missing parent folder, so it fails here.
  EXPECT_FALSE(SaveTextFile(dir.file("none/f.txt"), "x"));
}

// A capture device path counts as a network path too, a drive letter's colon does not make one,
// and null answers false to both questions.
TEST(Files, PathKinds) {
  struct Case {
    const char* path;
    bool network, capture;
  } cases[] = {
      {"http://host/a.mp4", true, false}, {"/home/a.mp4", false, false}, {"dshow://video=cam", true, true},
      {"C:\\a.avi", false, false},        {nullptr, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNetworkPath(c.path), c.network) << (c.path ? c.path : "null");
    EXPECT_EQ(IsCapDevicePath(c.path), c.capture) << (c.path ? c.path : "null");
  }
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  // A trailing backslash already separates the parts, so no slash is added.
  EXPECT_EQ(JoinPath("C:\\a\\", "b"), "C:\\a\\b");
  EXPECT_EQ(FileNameOf("C:\\a\\b.wav"), "b.wav");
  EXPECT_EQ(FolderOf("/x/y/b.wav"), "/x/y/");
  EXPECT_EQ(GetAppPath().back(), '/');
}

// Assume 0 takes the default button, so MB_DEFBUTTON2 turns yes into no. Values 1, 2 and 3 stand
// for agreeing, no and cancel, but a box with only OK answers IDOK even for 2.
TEST(MessageBox, AnswersFollowAssume) {
  struct Case {
    int assume;
    unsigned style;
    int answer;
  } cases[] = {
      {0, MB_YESNO, IDYES},       {2, MB_YESNO, IDNO},         {0, MB_YESNO | MB_DEFBUTTON2, IDNO},
      {3, MB_YESNOCANCEL, IDCANCEL}, {1, MB_OKCANCEL, IDOK},    {3, MB_OKCANCEL, IDCANCEL},
      {2, MB_OK, IDOK},
  };
  for (const Case& c : cases) {
    SetAssumeAnswer(c.assume);
    EXPECT_EQ(MessageBoxText(0, "question", "title", c.style), c.answer) << c.assume << " " << c.style;
  }
  SetAssumeAnswer(0);
}

TEST(Text, NumberHelpers) {
  int v[4] = {0};
  // The result is the count of numbers found, which may be below the array's capacity of 4.
  EXPECT_EQ(ParseIntTokens("640x480, -3", v, 4), 3);
  EXPECT_EQ(v[0], 640);
  EXPECT_EQ(v[1], 480);
  EXPECT_EQ(v[2], -3);
  EXPECT_EQ(hex2int("0x1F"), 31u);
  // Parsing stops at the first character that is not a hex digit, leaving ff.
  EXPECT_EQ(hex2int("ffz"), 255u);
  // 3725 is 1 * 3600 + 2 * 60 + 5; below one hour the hour field is dropped, and the leading field
  // is not padded.
  EXPECT_EQ(Int2TimeStr(3725), "1:02:05");
  EXPECT_EQ(Int2TimeStr(65), "1:05");
  EXPECT_EQ(strncmp2("ABCx", "abcy", 3), 0);
  EXPECT_NE(strncmp2("ABCx", "abcy", 4), 0);
  // The value doesn't fit in 32 bits, so a narrower intermediate would show up here.
  EXPECT_EQ(ParseInt64("  5000000000x"), 5000000000LL);
}

namespace {
// The names of this program's temporary files of one saved file, found in
// its folder.
std::vector<std::string> TempNamesOf(const TempDir& dir, const std::string& name) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (n.rfind("." + name + ".fqtmp-", 0) == 0) out.push_back(n);
  }
  return out;
}

void SetMtimeDaysAgo(const std::string& path, int days) {
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= days * 86400;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The pid of a process that has ended and been reaped.
pid_t DeadPid() {
  // The child leaves through _exit so that it runs none of the test program's exit handlers.
  // Without waitpid it would stay a zombie, and its pid would still exist.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}
}  // namespace

// A symbolic link planted where a save would put its temporary file never
// makes the save write through it.
TEST(AtomicSave, PlantedLinksAreNeverFollowed) {
  TempDir dir, elsewhere;
  std::string victim = elsewhere.write("victim.txt", "precious");
  std::string file = dir.write("prefs.xml", "old");
  // Every name an earlier writer would have picked for this process.
  for (int serial = 0; serial < 64; ++serial) {
    std::string planted = file + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(serial);
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
  }
  ASSERT_TRUE(SaveTextFile(file, "new"));
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(ReadFile(file), "new");

  // The temporary file is a new regular file of the writer's own pattern,
  // beside the saved file.
  std::string seen;
  struct stat st {};
  // The callback runs while the temporary file still exists, so its name and type must be captured
  // here. lstat would report a link as a link instead of following it.
  ASSERT_TRUE(WriteFileAtomic(file, "newer", [&](const std::string& tmp) {
    seen = tmp;
    lstat(tmp.c_str(), &st);
  }));
  EXPECT_EQ(FolderOf(seen), FolderOf(file));
  EXPECT_EQ(FileNameOf(seen).rfind(".prefs.xml.fqtmp-", 0), 0u) << seen;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(FileExist(seen));
  EXPECT_TRUE(TempNamesOf(dir, "prefs.xml").empty());
}

// An existing file's mode survives whatever the umask: 0640 stays 0640 under 077. A new file gets
// 0666 less the umask, so 022 gives 0644.
TEST(AtomicSave, NewFileTakesTheOldModeOrTheUmask) {
  TempDir dir;
  struct Case {
    const char* what;
    bool existing;
    mode_t oldMode, mask, expected;
  } cases[] = {
      {"kept private", true, 0600, 022, 0600},
      {"kept group-readable", true, 0640, 077, 0640},
      {"new with umask 022", false, 0, 022, 0644},
      {"new with umask 077", false, 0, 077, 0600},
  };
  for (const Case& c : cases) {
    std::string file = dir.file("f.xml");
    // Without this, the previous case's file would make a "new" case an existing one.
    std::filesystem::remove(file);
    if (c.existing) {
      dir.write("f.xml", "old");
      chmod(file.c_str(), c.oldMode);
    }
    mode_t before = umask(c.mask);
    bool ok = SaveTextFile(file, "new");
    // Restored before the assertion, which would leave the test on failure with the umask still
    // changed.
    umask(before);
    ASSERT_TRUE(ok) << c.what;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.what;
  }
}

// A save killed between writing and renaming leaves a temporary file; the
// next save of that file removes it once its writer is gone or it is old,
// and leaves everything else alone.
TEST(AtomicSave, StaleTemporariesOfTheFileAreRemoved) {
  TempDir dir;
  std::string file = dir.write("queue.xml", "old");
  // Fresh, but its writer has ended, which is enough for removal.
  std::string dead = dir.write(".queue.xml.fqtmp-" + std::to_string(DeadPid()) + "-a1B2c3", "half");
  std::string live = dir.write(".queue.xml.fqtmp-" + std::to_string(getpid()) + "-d4E5f6", "being written");
  // Its writer is this running process, so only its age of two days can get it removed.
  std::string old = dir.write(".queue.xml.fqtmp-" + std::to_string(getpid()) + "-g7H8i9", "forgotten");
  SetMtimeDaysAgo(old, 2);
  std::string otherFile = dir.write(".prefs.xml.fqtmp-" + std::to_string(DeadPid()) + "-j1K2l3", "another file's");
  // Shares the prefix but has no pid after it, so it must not be taken for a temporary file.
  std::string userFile = dir.write(".queue.xml.fqtmp-notes", "not ours");
  ASSERT_TRUE(SaveTextFile(file, "new"));
  EXPECT_FALSE(FileExist(dead));
  EXPECT_FALSE(FileExist(old));
  EXPECT_TRUE(FileExist(live));
  EXPECT_TRUE(FileExist(otherFile));
  EXPECT_TRUE(FileExist(userFile));

  // The same removal on its own, as start-up runs it.
  std::string dead2 = dir.write(".queue.xml.fqtmp-" + std::to_string(DeadPid()) + "-m4N5o6", "half");
  RemoveStaleTemporaries(file);
  EXPECT_FALSE(FileExist(dead2));
  EXPECT_TRUE(FileExist(live));
}

TEST(Files, MakeDirCreatesMissingLevelsWithTheMode) {
  TempDir dir;
  mode_t before = umask(022);
  ASSERT_TRUE(MakeDir(dir.file("a/b/c"), 0700));
  umask(before);
  for (const char* level : {"a", "a/b", "a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.file(level).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
  // An existing folder keeps its mode.
  chmod(dir.file("a").c_str(), 0750);
  ASSERT_TRUE(MakeDir(dir.file("a/d"), 0700));
  struct stat st {};
  stat(dir.file("a").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // A regular file standing where a parent folder is needed makes the call fail.
  dir.write("file", "x");
  EXPECT_FALSE(MakeDir(dir.file("file/sub"), 0700));
}
