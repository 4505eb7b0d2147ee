// Macro expansion into command lines: whatever the task's fields hold, every
// value reaches the program as exactly its text, in the one argument its
// quoted reference stands in (a group's files: one argument each), through
// the real command-line splitter. Also through a codec template, whose
// lines the job expands once.
//
// Input: [mode byte] then NUL-separated task fields: source, title, artist,
// album, comment, genre, subtitle, audio file, second source (a second
// source puts a second task into the first one's group). The mode's low
// seven bits pick a template; bit 7 builds the line from a codec template
// first.
#include "core/childprocess.h"
#include "core/encoder.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "platform/xml.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Command-line templates: each word becomes one quoted argument.
const char* const kTemplates[] = {
    "-i $(SourceFile) -t $(Title)",
    "-i $(Genre)$(SubtitleFile) -y",
    "$(Artist)$(Album)$(Comment) x$(Genre)=$(AudioFile)",
    "--meta=$(Title)$(Title) $(SubtitleFile)$(SourceFile)$(Genre)",
    "$(Comment) : $(Genre)$(Artist) $(Album)",
};
constexpr size_t kTemplateCount = sizeof kTemplates / sizeof kTemplates[0];

// A codec template and the words of its line: literals, and references
// whose values the expansion puts in.
const char kCodecTemplate[] =
    "<codecs><audio><encoder name=\"f\"><arg>-x</arg><var name=\"Title\" prefix=\"--tt \"/>"
    "<var name=\"Genre\" prefix=\"-g=\"/><var name=\"SubtitleFile\"/><var name=\"Comment\" postfix=\"/c\"/>"
    "<var name=\"SourceFile\" prefix=\"-i \"/></encoder></audio></codecs>";
const char* const kCodecWords[] = {"-x", "--tt", "$(Title)", "-g=$(Genre)", "$(SubtitleFile)", "$(Comment)/c",
                                   "-i", "$(SourceFile)"};

struct FuzzEncoder : CEncoder {
  const char* GetName() override { return "fuzz"; }
};

// The arguments one word must come back as: its literal text with every
// reference replaced by the variable's value; the files of SourceFile end
// one argument and start the next.
Args Expected(TaskItem* task, const std::string& word, const std::vector<std::string>& files) {
  Args out{""};
  size_t p = 0;
  while (p < word.size()) {
    const size_t ref = word.find("$(", p);
    if (ref == std::string::npos) {
      out.back() += word.substr(p);
      break;
    }
    out.back() += word.substr(p, ref - p);
    const size_t close = word.find(')', ref);
    const std::string name = word.substr(ref + 2, close - ref - 2);
    if (name == "SourceFile") {
      for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) out.push_back("");
        out.back() += files[i];
      }
    } else {
      out.back() += GetTaskVariable(task, nullptr, name.c_str());
    }
    p = close + 1;
  }
  return out;
}

std::vector<std::string> Words(const char* text) {
  std::vector<std::string> words;
  std::string w;
  for (const char* p = text;; ++p) {
    if (*p == ' ' || !*p) {
      if (!w.empty()) words.push_back(w);
      w.clear();
      if (!*p) break;
    } else {
      w += *p;
    }
  }
  return words;
}

void Check(const std::string& line, const Args& expected) {
  if (SplitCommandLine(line.c_str()) != expected) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<std::string> fields;
  std::string cur;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      fields.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(data[i]);
    }
  }
  fields.push_back(cur);
  fields.resize(9);

  ClearQueue();
  TaskItem* task = NewTask(fields[0].c_str());
  if (!task) return 0;
  AppendTask(task);
  ReplaceString(&task->title, fields[1].c_str());
  ReplaceString(&task->artist, fields[2].c_str());
  ReplaceString(&task->album, fields[3].c_str());
  ReplaceString(&task->comment, fields[4].c_str());
  ReplaceString(&task->genre, fields[5].c_str());
  ReplaceString(&task->subtitle, fields[6].c_str());
  if (!fields[7].empty()) {
    ReplaceString(&task->audioFile, fields[7].c_str());
    task->SetFlag(kTaskExtAudio);
  }
  std::vector<std::string> files;
  if (!fields[0].empty()) files.push_back(fields[0]);
  if (!fields[8].empty()) {
    if (TaskItem* second = NewTask(fields[8].c_str())) {
      AppendTask(second);
      task->group = second->group = 1;
      if (!files.empty()) files.push_back(fields[8]);
    }
  }

  Args expected;
  std::string line;
  if (mode & 0x80) {
    expected.push_back("enc");
    for (const char* w : kCodecWords) {
      Args a = Expected(task, w, files);
      expected.insert(expected.end(), a.begin(), a.end());
    }
    CXML doc;
    if (!doc.Read(kCodecTemplate, sizeof kCodecTemplate - 1) || !doc.GotoPath("/codecs/audio/encoder") ||
        !doc.GotoChild())
      __builtin_trap();
    FuzzEncoder enc;
    std::string built = "enc";
    enc.BuildCodecArgs(task, doc, built);
    line = ExpandTaskMacros(nullptr, built.c_str(), task);
  } else {
    std::string tmpl = "prog";
    expected.push_back("prog");
    for (const std::string& w : Words(kTemplates[(mode & 0x7f) % kTemplateCount])) {
      tmpl += " \"" + w + "\"";
      Args a = Expected(task, w, files);
      expected.insert(expected.end(), a.begin(), a.end());
    }
    line = ExpandTaskMacros(nullptr, tmpl.c_str(), task);
  }
  Check(line, expected);
  ClearQueue();
  return 0;
}
