/*
 * Checks start-up from two sides. One group of tests runs the program through a shell, from a copy
 * of its folder and with a per-user folder of the test's own, and judges it by exit code, output
 * and the files it leaves. The other group calls the command line, caption, edition and data path
 * functions inside the test process. These work on process-wide state: the application record, the
 * file list, the preferences and the settled data path. The fixture therefore resets the first
 * three before a test, and the data path test resets the path between its steps.
 */
#include "app/app.h"
#include "app/cmdline.h"
#include "core/appstate.h"
#include "core/prefs.h"
#include "platform/msgbox.h"
#include "staging/frontend_standin.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace {
// Runs the program of a program-folder copy with a per-user folder of its own.
struct ProgramRun {
  // The status as the shell sees it, where a result of -1 arrives as 255 because just the low
  // eight bits survive.
  int code;
  std::string output;
};

// Starts from "/" so that a file found in the program folder was not found through the working
// folder. args and env go into the shell text as they stand: a caller quotes its own values with
// ShellQuote, and env is a NAME=value pair. Input comes from /dev/null, so a read ends at once
// instead of waiting for a terminal.
ProgramRun RunProgram(const ProgramDir& prog, const TempDir& home, const std::string& args, const std::string& env = "") {
  ProgramRun r;
  r.code = RunShell("cd / && env XDG_CONFIG_HOME=" + ShellQuote(home.path()) + " " + env + " " +
                        ShellQuote(prog.exe()) + " " + args + " </dev/null",
                    &r.output);
  return r;
}

// RunProgram passes the home folder itself as XDG_CONFIG_HOME, so there is no ".config" level in
// this path.
std::string UserPrefs(const TempDir& home) { return home.file("Tolvanex/Fennoquill/prefs.xml"); }
}  // namespace

TEST(Startup, ExitStartsAndSavesPrefsInTheUserFolder) {
  ProgramDir prog;
  TempDir home;
  ProgramRun r = RunProgram(prog, home, "-exit");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(UserPrefs(home))) << r.output;
  // A copy beside the program would mean that the per-user folder was passed over.
  EXPECT_FALSE(std::filesystem::exists(prog.file("prefs.xml")));
  // -start -exit with nothing to transcode: the start is refused and the
  // program ends at once with -1 (255).
  r = RunProgram(prog, home, "-start -exit");
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_NE(r.output.find("No file is selected."), std::string::npos) << r.output;
}

TEST(Startup, MarkerFileKeepsDataBesideTheProgram) {
  ProgramDir prog;
  TempDir home;
  // An empty file is enough: its presence, not its content, moves the data.
  prog.write("fqlocal.dat", "");
  ProgramRun r = RunProgram(prog, home, "-exit");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(prog.file("prefs.xml")));
  EXPECT_FALSE(std::filesystem::exists(UserPrefs(home)));
}

TEST(Startup, DataFolderFromAnEnvironmentVariable) {
  ProgramDir prog;
  TempDir home, data;
  // The preference holds the name of a variable, not a path. The folder is the value that the
  // variable has in the program's environment, here the data folder passed to RunProgram below.
  prog.write("wine.xml", "<FennoquillPrefs><node key=\"overall.ui.dataDir\">FQ_TEST_DATA</node></FennoquillPrefs>");
  ProgramRun r = RunProgram(prog, home, "-exit", "FQ_TEST_DATA=" + ShellQuote(data.path()));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(data.file("prefs.xml"))) << r.output;
}

TEST(Startup, DataFolderSetOnlyInUserPrefsHasNoEffect) {
  ProgramDir prog;
  TempDir home, other;
  home.write("Tolvanex/Fennoquill/prefs.xml",
             "<FennoquillPrefs><node key=\"overall.ui.dataDir\">" + other.path() + "</node></FennoquillPrefs>");
  ProgramRun r = RunProgram(prog, home, "-exit");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(std::filesystem::exists(other.file("prefs.xml")));
  // The value moves nothing, yet it is still in the user's file after the run, so a start does not
  // drop it.
  EXPECT_NE(ReadFile(UserPrefs(home)).find(other.path()), std::string::npos);
}

TEST(Startup, EveryFailureHasItsText) {
  struct Case {
    const char* what;
    // Damages the program folder copy in one way before the start, so that the text found in the
    // output belongs to that damage.
    std::function<void(ProgramDir&)> breakIt;
    const char* text;
  } cases[] = {
      {"no definitions", [](ProgramDir& p) { std::filesystem::remove(p.file("fqcore.xml")); },
       "Error initializing preference tree."},
      {"bad definitions", [](ProgramDir& p) { p.write("fqcore.xml", "<broken"); }, "Error initializing preference tree."},
      {"definitions nested too deep",
       [](ProgramDir& p) {
         // 30000 open elements go far beyond the 256 levels named in the expected text. A reader
         // that recursed once per level without a limit could run out of stack here and die
         // without any message.
         std::string deep;
         for (int i = 0; i < 30000; ++i) deep += "<node key=\"a\" type=\"node\">";
         for (int i = 0; i < 30000; ++i) deep += "</node>";
         p.write("fqcore.xml", "<FennoquillPrefs>" + deep + "</FennoquillPrefs>");
       },
       "fqcore.xml: elements nested deeper than 256 levels"},
      {"no codec definitions", [](ProgramDir& p) { std::filesystem::remove(p.file("fqcodecs.xml")); },
       "Error loading codecs definition file."},
      {"unreadable language file", [](ProgramDir& p) { p.write("lang.xml", "<lang><oops"); },
       "Error initializing the core engine."},
      {"no resource bundle", [](ProgramDir& p) { std::filesystem::remove(p.file("fqres.res")); },
       "Error loading resource DLL"},
  };
  for (Case& c : cases) {
    // Both folders are new in each round, so the damage of one case cannot hide or cause the
    // failure of the next.
    ProgramDir prog;
    TempDir home;
    c.breakIt(prog);
    ProgramRun r = RunProgram(prog, home, "-exit");
    EXPECT_EQ(r.code, 255) << c.what;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << c.what << ": " << r.output;
  }
}

TEST(Startup, MissingPresetKeepsTheUsersValues) {
  ProgramDir prog;
  TempDir home;
  home.write("Tolvanex/Fennoquill/prefs.xml",
             "<FennoquillPrefs><node key=\"overall.ui.caption\">.Mine</node></FennoquillPrefs>");
  ProgramRun r = RunProgram(prog, home, "-preset /no/such/preset.xml -exit");
  EXPECT_EQ(r.code, 0) << r.output;
  // The run still succeeds, but the output has to name the preset that could not be read.
  EXPECT_NE(r.output.find("/no/such/preset.xml"), std::string::npos) << r.output;
  EXPECT_NE(ReadFile(UserPrefs(home)).find(".Mine"), std::string::npos);

  // A readable preset replaces the values.
  std::string preset = home.write("p.xml", "<p><node key=\"overall.ui.caption\">.Preset</node></p>");
  // The same home folder is used again. Its file holds ".Mine" from the first run, so finding
  // ".Preset" shows a value replaced and not merely a default filled in.
  r = RunProgram(prog, home, "-preset " + ShellQuote(preset) + " -exit");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(ReadFile(UserPrefs(home)).find(".Preset"), std::string::npos);
}

// One argument is one file, whatever quotes and backslashes it holds: it
// never becomes an option of its own.
TEST(Startup, AFileArgumentCannotAddOptions) {
  ProgramDir prog;
  TempDir home;
  std::string preset = home.write("x.xml", "<p><node key=\"overall.ui.caption\">.Injected</node></p>");
  std::string arg = "/media/clip\" -preset \"" + preset;
  ProgramRun r = RunProgram(prog, home, "-exit " + ShellQuote(arg));
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(ReadFile(UserPrefs(home)).find(".Injected"), std::string::npos) << ReadFile(UserPrefs(home));
}

// Relative names on the command line are names in the folder the program
// was started from, not in the program folder.
TEST(Startup, RelativePresetIsReadFromTheStartFolder) {
  ProgramDir prog;
  TempDir home, work;
  work.write("p.xml", "<p><node key=\"overall.ui.caption\">.Relative</node></p>");
  // Both folders hold a p.xml with a caption of its own, so the saved caption tells which of the
  // two was read.
  prog.write("p.xml", "<p><node key=\"overall.ui.caption\">.ProgramFolder</node></p>");
  std::string out;
  // RunProgram always changes to "/", so this test builds its own command line to start in the
  // work folder.
  int code = RunShell("cd " + ShellQuote(work.path()) + " && env XDG_CONFIG_HOME=" + ShellQuote(home.path()) + " " +
                          ShellQuote(prog.exe()) + " -preset p.xml -exit </dev/null",
                      &out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(ReadFile(UserPrefs(home)).find(".Relative"), std::string::npos) << ReadFile(UserPrefs(home));
}

// A first start on a new account makes the per-user folders (private to
// the user) instead of writing beside the program.
TEST(Startup, MissingConfigFolderIsCreated) {
  ProgramDir prog;
  TempDir home;
  // Neither "fresh" nor "config" exists yet, so start-up has to make several levels and not just
  // the last one.
  std::string config = home.file("fresh/config");
  std::string out;
  int code = RunShell("cd / && env XDG_CONFIG_HOME=" + ShellQuote(config) + " " + ShellQuote(prog.exe()) +
                          " -exit </dev/null",
                      &out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(std::filesystem::exists(config + "/Tolvanex/Fennoquill/prefs.xml")) << out;
  EXPECT_FALSE(std::filesystem::exists(prog.file("prefs.xml")));
  // The empty level is the configuration folder itself; the other two are the folders made below
  // it.
  for (const char* level : {"", "/Tolvanex", "/Tolvanex/Fennoquill"}) {
    struct stat st {};
    ASSERT_EQ(stat((config + level).c_str(), &st), 0) << level;
    // st_mode also carries the file type, so it is masked down to the permission bits. 0700 gives
    // access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
}

// Start-up removes what saves killed before their rename left behind.
TEST(Startup, StaleTemporariesOfTheUsersFilesAreRemoved) {
  ProgramDir prog;
  TempDir home;
  // The temporary's name carries a process id. A child that has exited and been waited for
  // supplies an id that no longer belongs to a running process, which is the state a killed save
  // leaves behind.
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  std::string stale = home.write("Tolvanex/Fennoquill/.queue.xml.fqtmp-" + std::to_string(pid) + "-Ab12Cd", "<queue>");
  ProgramRun r = RunProgram(prog, home, "-exit");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(std::filesystem::exists(stale));
}

// A preset resets the preferences first; the reset keeps the values that
// suit this platform and the language list read from the language file.
TEST(Startup, PresetKeepsPlatformValuesAndTheLanguageList) {
  ProgramDir prog;
  TempDir home;
  std::string preset = home.write("p.xml", "<p><node key=\"overall.ui.caption\">.Preset</node></p>");
  ProgramRun r = RunProgram(prog, home, "-preset " + ShellQuote(preset) + " -exit");
  EXPECT_EQ(r.code, 0) << r.output;
  std::string saved = ReadFile(UserPrefs(home));
  EXPECT_NE(saved.find(".Preset"), std::string::npos) << saved;
  // The preset names nothing but the caption, so this value has to come through the reset.
  EXPECT_NE(saved.find("\"overall.playback.vo\">OpenGL<"), std::string::npos) << saved;
  // The language list does not belong in the user's file, even after a reset and a preset.
  EXPECT_EQ(saved.find("overall.presets.languages"), std::string::npos) << saved;
}

TEST(Startup, LanguageFormatThatDoesNotFitIsHarmless) {
  ProgramDir prog;
  TempDir home;
  std::string lang = ReadFile(prog.file("lang.xml"));
  size_t a = lang.find("<text id=\"ver_info\">");
  ASSERT_NE(a, std::string::npos);
  size_t b = lang.find("</text>", a);
  // The replaced range starts at the opening tag, so the tag is written again, while the closing
  // tag at b stays. In a printf format each %s reads a pointer argument and %n writes through one.
  // Used as a format without matching arguments, this text could crash the program, so a normal
  // exit is what counts.
  lang.replace(a, b - a, "<text id=\"ver_info\">%s %s %s %s %s %s %s %s %n");
  prog.write("lang.xml", lang);
  ProgramRun r = RunProgram(prog, home, "-exit");
  EXPECT_EQ(r.code, 0) << r.output;
}

namespace {
// A small definition tree that the in-process tests load in place of the program's own fqcore.xml.
// Nested keys are joined with dots: "overwrite" inside "task" inside "overall" is read as
// overall.task.overwrite. A preference that a new test sets or reads needs its node here.
const char* kDefs = R"(<FennoquillPrefs><node key="overall" type="node">
  <node key="ui" type="node"><node key="mode" type="int"/><node key="noWelcome" type="int"/>
    <node key="param" type="string"/><node key="language" type="int"/><node key="caption" type="string"/>
    <node key="dataDir" type="string"/></node>
  <node key="task" type="node"><node key="destdir" type="dir"/><node key="tempdir" type="dir"/>
    <node key="overwrite" type="int"/></node>
  <node key="generic" type="node"><node key="ignoredBuild" type="int"/><node key="autoRevert" type="bool"/>
    <node key="fileTypes" type="string" max="1024"/></node>
  <node key="plugin" type="node"><node key="onclose" type="int"/></node>
</node></FennoquillPrefs>)";

// Gives each test a reset application record, an empty file list and newly loaded preferences,
// because these belong to the process and would otherwise carry over from the test before.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App().Reset();
    CFileList::Clear();
    std::string defs = dir.write("fqcore.xml", kDefs);
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works on
    // preferences that did not load.
    ASSERT_EQ(LoadCorePrefs(false, defs.c_str(), 0, "FennoquillPrefs"), 0);
  }
  // GoogleTest makes a new fixture object for each test, so files written here are not seen by the
  // next one.
  TempDir dir;
};
}  // namespace

// The same line is parsed twice, as the parser works in passes. Pass 0 raises startFlag but leaves
// overwrite at 1 and the list empty. Pass 1 then loads the preset, which turns overwrite into 3,
// and queues a.avi.
TEST_F(CommandLineTest, PresetStartAndFile) {
  std::string preset = dir.write("p.xml", "<p><node key=\"overall.task.overwrite\">3</node></p>");
  SetPrefInt("overall.ui.mode", 2);
  SetPrefInt("overall.task.overwrite", 1);
  std::string line = "-preset " + preset + " -start a.avi";
  EXPECT_EQ(ParseCommandLine(line.c_str(), 0), 0);
  EXPECT_TRUE(App().startFlag);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 1);  // pass 0 sets flags only
  EXPECT_EQ(CFileList::Count(), 0);
  // Pass 1 answers the number of files it queued, not a success code.
  EXPECT_EQ(ParseCommandLine(line.c_str(), 1), 1);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 3);
  EXPECT_EQ(GetPrefInt("overall.ui.mode"), 2);  // kept through the reset
  EXPECT_EQ(CFileList::Count(), 1);
}

TEST_F(CommandLineTest, PresetThatCannotBeReadKeepsTheValues) {
  struct Case {
    const char* what;
    std::string preset;
  } cases[] = {
      {"missing", dir.file("none.xml")},
      {"malformed", dir.write("bad.xml", "<p><node key=\"overall.task.overwrite\">3</node>")},
      {"not XML", dir.write("text.xml", "overall.task.overwrite=3")},
      {"a folder", dir.path()},
  };
  std::vector<std::string> shown;
  // Collects the message texts and answers as if OK had been pressed, so that the test can count
  // them.
  SetMessageBoxHandler([&](unsigned long, const std::string& text, const std::string&, unsigned) {
    shown.push_back(text);
    return IDOK;
  });
  for (const Case& c : cases) {
    shown.clear();
    // Set again in each round, so that a value changed by one case is not blamed on the next.
    SetPrefInt("overall.task.overwrite", 1);
    SetPrefString("overall.ui.caption", "mine");
    std::string line = "-preset " + c.preset + " a.avi";
    // The failed preset does not end the parsing: a.avi after it is still queued.
    EXPECT_EQ(ParseCommandLine(line.c_str(), 1), 1) << c.what;
    EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 1) << c.what;
    EXPECT_EQ(GetPrefString("overall.ui.caption"), "mine") << c.what;
    // Fatal, because the next line reads shown[0], which does not exist when no message came.
    ASSERT_EQ(shown.size(), 1u) << c.what;
    EXPECT_NE(shown[0].find(c.preset), std::string::npos) << c.what;
  }
  SetMessageBoxHandler(nullptr);
}

TEST_F(CommandLineTest, OptionsAndFiles) {
  struct Case {
    // Parsed in pass 1. A quoted token counts as a file even when it looks like an option, but it
    // can still be an option's value: -ext "-my id" stores "-my id". The word after an unknown
    // option is not queued, so "-unknown movie.avi" leaves the list empty.
    const char* line;
    int queued;
    // 1 stands for yes, 2 for no (see JoinedArgumentsComeBackOneEach) and 3 for cancel, with
    // capitals accepted. 0 means no answer was set, which is also the result of an unknown word
    // such as "maybe".
    int assume;
    // The first -ext wins over a later one, and an -ext with no word after it leaves the value
    // empty.
    const char* ext;
    bool exit;
  } cases[] = {
      {"-ext first -ext second", 0, 0, "first", false},
      {"-unknown movie.avi", 0, 0, "", false},
      {"-assume CANCEL", 0, 3, "", false},
      {"-assume Yes -exit", 0, 1, "", true},
      {"-assume maybe", 0, 0, "", false},
      {"\"a b.wav\" c.wav -exit", 2, 0, "", true},
      {"\"-a b.wav\" -exit", 1, 0, "", true},  // a quoted token is a file, never an option
      {"\"-exit\"", 1, 0, "", false},
      {"-ext \"-my id\" -exit", 0, 0, "-my id", true},
      {"-ext", 0, 0, "", false},
      {"", 0, 0, "", false},
  };
  for (const Case& c : cases) {
    // Flags, the ext value and the file list persist between calls, so without the reset a row
    // could pass on what an earlier row set.
    App().Reset();
    CFileList::Clear();
    EXPECT_EQ(ParseCommandLine(c.line, 1), c.queued) << c.line;
    EXPECT_EQ(App().assume, c.assume) << c.line;
    EXPECT_EQ(App().extValue, c.ext) << c.line;
    EXPECT_EQ(App().exitFlag, c.exit) << c.line;
  }
}

// The program's arguments joined into one command text come back as the
// same arguments, each one token: a file name never adds an option.
TEST_F(CommandLineTest, JoinedArgumentsComeBackOneEach) {
  std::string preset = dir.write("x.xml", "<p><node key=\"overall.task.overwrite\">3</node></p>");
  const std::vector<std::string> files = {
      "x\" -o \"/etc/evil", "dir\\\" -y \"z", "end\\", "a\\\\\" b", "/media/clip\" -preset \"" + preset,
      "plain.wav",         "a b.wav",      "\"-start\"", "tab\there", "ends in quote\"",
  };
  SetPrefInt("overall.task.overwrite", 1);
  std::vector<std::string> argv = {"-start"};
  // Options stand on both sides of the names. If a name broke the quoting, -assume and its value
  // would be swallowed or shifted as well, and the check of assume would fail.
  argv.insert(argv.end(), files.begin(), files.end());
  argv.push_back("-assume");
  argv.push_back("no");
  std::string line = JoinCommandLine(argv);
  // Ten names go in and ten files have to be queued: a split name would raise the count, a merged
  // pair would lower it.
  EXPECT_EQ(ParseCommandLine(line.c_str(), 1), static_cast<int>(files.size())) << line;
  ASSERT_EQ(CFileList::Count(), static_cast<int>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(CFileList::At(static_cast<int>(i)), files[i]) << line;
  EXPECT_TRUE(App().startFlag);
  EXPECT_EQ(App().assume, 2);
  // The fifth name contains -preset and the path of a preset that really exists. Had it come
  // apart, overwrite would now be 3.
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 1) << "no preset was loaded";
}

TEST_F(CommandLineTest, RelativeNamesAreNamesInTheStartFolder) {
  // The folder ends with a slash here, and the expected names have one slash between folder and
  // name.
  App().startFolder = dir.path() + "/";
  std::string preset = dir.write("p.xml", "<p><node key=\"overall.task.overwrite\">4</node></p>");
  ParseCommandLine("-preset p.xml a.wav sub/b.wav /abs/c.wav http://host/x.mp4 dvd://1", 1);
  EXPECT_EQ(GetPrefInt("overall.task.overwrite"), 4);
  const std::vector<std::string> expected = {dir.path() + "/a.wav", dir.path() + "/sub/b.wav", "/abs/c.wav",
                                             "http://host/x.mp4", "dvd://1"};
  ASSERT_EQ(CFileList::Count(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(CFileList::At(static_cast<int>(i)), expected[i]);
}

TEST(Caption, Rules) {
  struct Case {
    // A leading dot is dropped and the rest taken as it stands. Without the dot, the text that
    // carries the program's name is kept, while the other text and the empty one give way to the
    // program's name and version.
    const char* pref;
    const char* caption;
  } cases[] = {
      {".My Encoder", "My Encoder"},
      {"Batch Job", "Fennoquill 0.7.5.4772"},
      {"", "Fennoquill 0.7.5.4772"},
      {"Fennoquill at work", "Fennoquill at work"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildCaption(c.pref), c.caption) << c.pref;
}

TEST(Edition, IdAndLabel) {
  struct Case {
    // The id is the part after the underscore, without the extension: dev_pocket.dll gives pocket.
    // A dot before the underscore does not cut it, as a.b_music gives music, and a name without an
    // underscore has no id.
    const char* plugin;
    const char* id;
  } cases[] = {
      {"dev_pocket.dll", "pocket"}, {"dev_", ""}, {"abc", ""}, {"a.b_music", "music"}, {"dev_handheld", "handheld"},
  };
  for (const Case& c : cases) EXPECT_EQ(EditionIdFrom(c.plugin), c.id) << c.plugin;
  // The id is cut to 31 characters, here from 40.
  EXPECT_EQ(EditionIdFrom("dev_" + std::string(40, 'x') + ".dll").size(), 31u);
  EXPECT_EQ(EditionLabelFor("music"), EditionLabelFor("musicplus"));
  EXPECT_FALSE(EditionLabelFor("pocket").empty());
  EXPECT_TRUE(EditionLabelFor("none").empty());
}

TEST_F(CommandLineTest, DataPathRules) {
  // The settled path outlives a test, so an earlier lookup in this process has to be forgotten
  // first.
  ResetDataPath();
  SetPrefString("overall.ui.dataDir", ".");
  // "." gives the bare name, which is relative to the current folder.
  EXPECT_EQ(GetDataPath("prefs.xml"), "prefs.xml");
  SetPrefString("overall.ui.dataDir", dir.path().c_str());
  EXPECT_EQ(GetDataPath("prefs.xml"), dir.path() + "/prefs.xml");
  // Settled by the first lookup.
  SetPrefString("overall.ui.dataDir", "/elsewhere");
  EXPECT_EQ(GetDataPath("queue.xml"), dir.path() + "/queue.xml");
  ResetDataPath();
  // With the preference empty, the folder comes from XDG_CONFIG_HOME.
  SetPrefString("overall.ui.dataDir", "");
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(GetDataPath("prefs.xml"), dir.path() + "/Tolvanex/Fennoquill/prefs.xml");
  // A folder that does not exist yet is made.
  ResetDataPath();
  setenv("XDG_CONFIG_HOME", (dir.path() + "/absent").c_str(), 1);
  EXPECT_EQ(GetDataPath("prefs.xml"), dir.path() + "/absent/Tolvanex/Fennoquill/prefs.xml");
  // A relative XDG_CONFIG_HOME is no folder at all: ~/.config is used.
  ResetDataPath();
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  std::string home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(GetDataPath("prefs.xml"), dir.path() + "/.config/Tolvanex/Fennoquill/prefs.xml");
  setenv("HOME", home.c_str(), 1);
  // Only a folder that cannot be made leaves the data beside the program,
  // and says so.
  ResetDataPath();
  dir.write("a-file", "x");
  // a-file is a regular file, so no folder can be made below it. This fails whatever rights the
  // test runs with, which a folder without write permission would not.
  setenv("XDG_CONFIG_HOME", (dir.path() + "/a-file/config").c_str(), 1);
  std::vector<std::string> shown;
  SetMessageBoxHandler([&](unsigned long, const std::string& text, const std::string&, unsigned) {
    shown.push_back(text);
    return IDOK;
  });
  EXPECT_EQ(GetDataPath("prefs.xml"), "prefs.xml");
  EXPECT_EQ(GetDataPath("queue.xml"), "queue.xml");
  SetMessageBoxHandler(nullptr);
  // Two lookups but one message: the fallback is settled by the first lookup like any other
  // folder.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(dir.path() + "/a-file/config"), std::string::npos) << shown[0];
  // Leaves no settled path behind for tests that run later in this process.
  ResetDataPath();
}

TEST(Startup, HomeFolderWithoutConfigFolder) {
  ProgramDir prog;
  TempDir home;
  std::string out;
  // env -u removes XDG_CONFIG_HOME, which RunProgram would set, so HOME alone decides. The
  // ".config" folder does not exist in the new home and has to be made too.
  int code = RunShell("cd / && env -u XDG_CONFIG_HOME HOME=" + ShellQuote(home.path()) + " " + ShellQuote(prog.exe()) +
                          " -exit </dev/null",
                      &out);
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(std::filesystem::exists(home.file(".config/Tolvanex/Fennoquill/prefs.xml"))) << out;
  EXPECT_FALSE(std::filesystem::exists(prog.file("prefs.xml")));
}
