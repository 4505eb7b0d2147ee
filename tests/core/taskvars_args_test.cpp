// Task variables in command lines: whatever a value holds, it reaches the
// program as exactly its text, in one argument, through the real splitter.
#include "core/childprocess.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

class MacroArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadTestPrefs(kQueueTestPrefs), 0);
    ClearQueue();
  }
  void TearDown() override { ClearQueue(); }
  TaskItem* Task(const char* source) {
    TaskItem* t = NewTask(source);
    AppendTask(t);
    return t;
  }
  static void Set(char** field, const std::string& v) { ReplaceString(field, v.c_str()); }
};

Args Split(const std::string& line) { return SplitCommandLine(line.c_str()); }

// The values that once split an argument: a value ending in backslashes
// next to another reference inside one pair of quotes.
TEST_F(MacroArgs, AdjacentReferencesStayOneArgument) {
  const struct {
    const char* genre;
    const char* subtitle;
  } rows[] = {
      {"x\\", "\" -y"},
      {"x\\", ""},
      {"x\\\\", "\\\" -y \\"},
      {"", "\" -y"},
      {"a\"", "\\"},
      {"\\", "\\"},
  };
  for (const auto& r : rows) {
    TaskItem* t = Task("/m/in.wav");
    Set(&t->genre, r.genre);
    Set(&t->subtitle, r.subtitle);
    const std::string line = ExpandTaskMacros(nullptr, "prog -i \"$(Genre)$(SubtitleFile)\" -o out", t);
    EXPECT_EQ(Split(line), (Args{"prog", "-i", std::string(r.genre) + r.subtitle, "-o", "out"}))
        << r.genre << " | " << r.subtitle << "\n" << line;
    ClearQueue();
  }
}

// The property on random values and templates: each quoted argument of a
// template comes back as its pieces put together, with each reference
// replaced by the variable's value as GetTaskVariable gives it.
TEST_F(MacroArgs, RandomValuesReachTheProgramExactly) {
  std::mt19937 rng(20240611);
  const std::string alphabet = "\\\\\\\"\"  \t$()ab=:-\\";
  auto value = [&] {
    std::string v;
    const int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) v += alphabet[rng() % alphabet.size()];
    return v;
  };
  const char* names[] = {"Genre", "SubtitleFile", "Comment", "Title", "SourceFile", "AudioFile", "Album"};
  const std::string literals = "abz=:-.";
  for (int round = 0; round < 3000; ++round) {
    TaskItem* t = Task(("/m/" + value()).c_str());
    Set(&t->genre, value());
    Set(&t->subtitle, value());
    Set(&t->comment, value());
    Set(&t->title, value());
    Set(&t->album, value());
    Set(&t->audioFile, value());
    t->SetFlag(kTaskExtAudio);
    std::string tmpl = "prog";
    Args expected{"prog"};
    const int tokens = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < tokens; ++k) {
      std::string piece, arg;
      const int parts = 1 + static_cast<int>(rng() % 4);
      for (int p = 0; p < parts; ++p) {
        if (rng() % 3 == 0) {
          const char c = literals[rng() % literals.size()];
          piece += c;
          arg += c;
        } else {
          const char* name = names[rng() % (sizeof names / sizeof names[0])];
          piece += std::string("$(") + name + ")";
          arg += GetTaskVariable(t, nullptr, name);
        }
      }
      tmpl += " \"" + piece + "\"";
      expected.push_back(arg);
    }
    const std::string line = ExpandTaskMacros(nullptr, tmpl.c_str(), t);
    ASSERT_EQ(Split(line), expected) << "template: " << tmpl << "\nline: " << line;
    ClearQueue();
  }
}

// A group of files stays one argument per file, whatever their names end
// in and whatever stands next to the list.
TEST_F(MacroArgs, GroupedSourcesNextToOtherValues) {
  TaskItem* a = Task("/v/a\\");
  TaskItem* b = Task("/v/b \"2\"\\");
  a->group = b->group = 3;
  Set(&a->genre, "\\");
  const std::string line = ExpandTaskMacros(nullptr, "-i \"$(SourceFile)$(Genre)\" \"$(Genre)$(SourceFile)\"", a);
  EXPECT_EQ(Split(line), (Args{"-i", "/v/a\\", "/v/b \"2\"\\\\", "\\/v/a\\", "/v/b \"2\"\\"})) << line;
}

}  // namespace
