// Splitting command lines, quoting arguments and finding tools.
#include "core/childprocess.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

namespace {

using Args = std::vector<std::string>;

// Follows a command line from text to started program. SplitCommandLine is held against fixed
// cases, and Q against SplitCommandLine as its inverse, with random texts and with a real child
// that prints the arguments it received. The ToolPath tests then cover the first argument: how
// ResolveToolPath turns a name, also one with backslashes and .exe, into a file in the program
// folder or on PATH, and which names it must refuse. Their fixture swaps the program folder for a
// temporary one and puts it back afterwards.
struct SplitCase {
  const char* text;
  Args expected;
};

TEST(SplitCommandLine, TrickyCases) {
  // Backslashes are special only in front of a quote. There each pair becomes one, and an odd one
  // left over makes the quote an ordinary character: \\\" gives \" in the argument, while "a\\"
  // ends the quoted part after a\. Elsewhere they stay as written, which keeps Windows paths
  // whole.
  const SplitCase cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"  lead and trail \t ", {"lead", "and", "trail"}},
      {"a\tb", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"--out=\"a b\"", {"--out=a b"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"a\"\"b\"", {"ab"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\\\"a", {"\"a"}},
      {"a\\\\b", {"a\\\\b"}},
      {"C:\\dir\\file.wav", {"C:\\dir\\file.wav"}},
      {"\"a\\\\\" b", {"a\\", "b"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"a\\\\\\\\\"", {"a\\\\"}},
      {"\"x\\\" y\"", {"x\" y"}},
      {"trailing\\", {"trailing\\"}},
      {"\"unterminated b", {"unterminated b"}},
      {"\"ünïcödé 名前\" x", {"ünïcödé 名前", "x"}},
      {"-metadata title=\"Ça va\"", {"-metadata", "title=Ça va"}},
      {"", {}},
      {"   ", {}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.expected) << "[" << c.text << "]";
  // A null line is treated like an empty one: no arguments, not one empty argument.
  EXPECT_TRUE(SplitCommandLine(nullptr).empty());
}

TEST(Quote, TrickyCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\", "\"a\\\\\""},
      {"a\\\"", "\"a\\\\\\\"\""},
      {"C:\\path\\x", "\"C:\\path\\x\""},
      {"名前", "\"名前\""},
  };
  for (const auto& [text, quoted] : cases) {
    EXPECT_EQ(Q(text), quoted) << text;
    EXPECT_EQ(SplitCommandLine(Q(text).c_str()), Args{text}) << text;
  }
}

// A file name that tries to close the quote and add an argument of its own
// stays one argument.
TEST(Quote, NameCannotAddArguments) {
  // Each name would break out of quotes that were simply put around it. In the third the last
  // backslash would escape the closing quote and swallow what follows.
  const char* names[] = {"x\" -o \"/etc/evil", "dir\\\" -y \"z", "end\\", "a\\\\\" b"};
  for (const char* name : names) {
    std::string line = "tool -i " + Q(name) + " -o " + Q("out.wav");
    EXPECT_EQ(SplitCommandLine(line.c_str()), (Args{"tool", "-i", name, "-o", "out.wav"})) << line;
  }
}

std::string RandomText(std::mt19937& rng) {
  static const char* pieces[] = {"\\", "\\", "\"", "\"", " ", "\t", "a", "Z", "-", "=", "é", "名", "\\\"", "\"\\",
                                 "'", "$", "*", "NUL"};
  // Of the 41 values of pick, 18 choose a piece from the list, which favours backslashes and
  // quotes, and the other 23 a random byte. Byte 0 is left out because it would end the C string
  // handed to the splitter.
  std::uniform_int_distribution<int> len(0, 12), pick(0, 40), byte(1, 255);
  std::string s;
  int n = len(rng);
  for (int i = 0; i < n; ++i) {
    int k = pick(rng);
    if (k < static_cast<int>(std::size(pieces)))
      s += pieces[k];
    else
      s += static_cast<char>(byte(rng));
  }
  return s;
}

TEST(Quote, RandomRoundTrip) {
  // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
  std::mt19937 rng(20261219);
  for (int i = 0; i < 3000; ++i) {
    std::string x = RandomText(rng);
    ASSERT_EQ(SplitCommandLine(Q(x).c_str()), Args{x}) << "Q=" << Q(x);
  }
}

TEST(Quote, RandomRoundTripOfSeveralArguments) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> count(1, 6), gap(1, 3), tab(0, 3);
  for (int i = 0; i < 1000; ++i) {
    Args args;
    std::string line;
    int n = count(rng);
    for (int k = 0; k < n; ++k) {
      args.push_back(RandomText(rng));
      // Separators go only between arguments: one to three characters, of which about one in four
      // is a tab.
      if (k) {
        int g = gap(rng);
        for (int j = 0; j < g; ++j) line += tab(rng) ? ' ' : '\t';
      }
      line += Q(args.back());
    }
    ASSERT_EQ(SplitCommandLine(line.c_str()), args) << line;
  }
}

// The arguments a real child receives are exactly the quoted texts.
TEST(Quote, ChildReceivesExactArguments) {
  std::mt19937 rng(99);
  const std::string prog = std::string(FQ_TEST_BIN_DIR) + "/programs/proc_args";
  for (int i = 0; i < 25; ++i) {
    Args args;
    std::string line = Q(prog);
    std::string expected;
    for (int k = 0; k < 4; ++k) {
      std::string a = RandomText(rng);
      // A start replaces an argument that is exactly "NUL" by the null device, so it would not
      // arrive unchanged.
      if (a == "NUL") a += "x";
      args.push_back(a);
      line += " " + Q(a);
      // The length in bytes comes first, as in "3:a b", so the limits of an argument stay clear
      // even if it contains a line break itself.
      expected += std::to_string(a.size()) + ":" + a + "\n";
    }
    CChildProcess p(kCpStdout | kCpGrowBuffer);
    ASSERT_TRUE(p.Spawn(line.c_str())) << p.LastError();
    ASSERT_EQ(p.ReadAll(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(p.Buffer()), expected);
    ASSERT_EQ(p.Wait(-1), 1);
  }
}

TEST(GetAppNameOf, FirstArgumentOrCmdForBatch) {
  EXPECT_EQ(GetAppNameOf("\"/opt/my tools/x\" -a"), "/opt/my tools/x");
  EXPECT_EQ(GetAppNameOf("lame --version"), "lame");
  // A batch file is reported as the command interpreter that would run it, also with the extension
  // in capitals.
  EXPECT_EQ(GetAppNameOf("run.BAT"), "cmd.exe");
  EXPECT_EQ(GetAppNameOf(""), "");
}

class ToolPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before it is changed, since TearDown has to hand the old program folder back to the
    // tests that follow.
    saved_ = GetAppPath();
    tool_ = dir_.write("codecs/fqtool", "#!/bin/sh\necho codec-tool \"$@\"\n");
    chmod(tool_.c_str(), 0755);
    other_ = dir_.write("tools/fqinfo", "#!/bin/sh\necho info\n");
    chmod(other_.c_str(), 0755);
    // Gets no execute permission, unlike the two scripts, so that a lookup which only checks for
    // existence is caught.
    plain_ = dir_.write("codecs/notexec", "data\n");
    SetAppPathForTesting(dir_.path());
  }
  void TearDown() override { SetAppPathForTesting(saved_); }

  TempDir dir_;
  std::string saved_, tool_, other_, plain_;
};

TEST_F(ToolPath, ProgramFolderThenPath) {
  const std::string sh = FindOnPath("sh");
  ASSERT_FALSE(sh.empty());
  // Backslashes and .exe are accepted and looked up below the program folder first. codecs\sh.exe
  // is not there, so its bare name is searched on PATH; a file that is missing in both places or
  // not executable gives an empty text.
  const std::pair<std::string, std::string> cases[] = {
      {"codecs\\fqtool.exe", tool_},
      {"codecs\\FQTOOL.EXE", ""},  // file names keep their case
      {"codecs/fqtool", tool_},
      {".\\tools\\fqinfo.exe", other_},
      {"./tools/fqinfo", other_},
      {"codecs\\sh.exe", sh},
      {"sh.exe", sh},
      {"sh", sh},
      {tool_, tool_},
      {"codecs\\notexec", ""},
      {"codecs\\fq-missing-tool.exe", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ResolveToolPath(in), out) << in;
}

// A path the user configured names that file and no other: only the
// program's own names (its codecs and tools folders, bare names) may be
// found on PATH instead.
TEST_F(ToolPath, ConfiguredPathIsNeverReplacedByANamesake) {
  const std::string sh = FindOnPath("sh");
  ASSERT_FALSE(sh.empty());
  // The folder part decides. elsewhere/sh is relative too, but lies in neither codecs nor tools,
  // so it gives nothing although PATH has an sh.
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/fq/sh", ""},
      {"/nonexistent/fq/sh.exe", ""},
      {"C:\\Program Files\\sh.exe", ""},
      {dir_.file("elsewhere/sh"), ""},
      {"elsewhere/sh", ""},
      {"..\\bin\\sh.exe", ""},
      {"tools\\sh.exe", sh},
      {".\\codecs\\sh.exe", sh},
      {"sh", sh},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ResolveToolPath(in), out) << in;

  // The same rule has to hold when a program is started, and the message must name the full path
  // that was asked for.
  CChildProcess p(kCpStdout);
  EXPECT_FALSE(p.Spawn("/nonexistent/fq/sh -c \"exit 0\""));
  EXPECT_NE(p.LastError().find("/nonexistent/fq/sh"), std::string::npos) << p.LastError();
  std::string why;
  EXPECT_EQ(RunProcessAndWait("/nonexistent/fq/sh -c true", nullptr, 0, nullptr, &why), -1);
  EXPECT_NE(why.find("/nonexistent/fq/sh"), std::string::npos) << why;
}

TEST_F(ToolPath, StartsToolsWrittenTheWindowsWay) {
  CChildProcess p(kCpStdout | kCpGrowBuffer);
  ASSERT_TRUE(p.Spawn("codecs\\fqtool.exe \"a b\" c")) << p.LastError();
  ASSERT_GT(p.ReadAll(), 0);
  // The script receives "a b" and c as two arguments; echo joins them with blanks, so the quotes
  // no longer show.
  EXPECT_STREQ(p.Buffer(), "codec-tool a b c\n");
}

TEST_F(ToolPath, MissingToolIsAnErrorNamingIt) {
  CChildProcess p(kCpStdout);
  EXPECT_FALSE(p.Spawn("codecs\\fq-missing-tool.exe -x"));
  EXPECT_NE(p.LastError().find("fq-missing-tool"), std::string::npos) << p.LastError();
  // A failed start leaves the object as if nothing had been started: no process id, and Wait
  // answers -1.
  EXPECT_EQ(p.Pid(), 0);
  EXPECT_EQ(p.Wait(0), -1);
  std::string why;
  EXPECT_EQ(RunProcessAndWait("fq-missing-tool.exe", nullptr, 0, nullptr, &why), -1);
  EXPECT_NE(why.find("fq-missing-tool"), std::string::npos) << why;
}

TEST(ToolPathLame, VersionThroughCodecsPath) {
  // Needs the real lame encoder. Without the fixture the program folder is the real one, and the
  // lookup may end on PATH.
  ASSERT_FALSE(ResolveToolPath("lame").empty()) << "lame (scripts/packages/tools.txt) is not installed";
  // Both streams go into one pipe, so the version text is found whichever of them lame writes it
  // to.
  CChildProcess p(kCpStdout | kCpStderrToStdout | kCpGrowBuffer);
  ASSERT_TRUE(p.Create("codecs\\lame.exe --version")) << p.LastError();
  ASSERT_GT(p.ReadAll(), 0);
  EXPECT_NE(std::string(p.Buffer()).find("LAME"), std::string::npos) << p.Buffer();
  ASSERT_EQ(p.Wait(-1), 1);
  int code = -2;
  EXPECT_FALSE(p.IsRunning(&code));
  EXPECT_EQ(code, 0);
}

}  // namespace
