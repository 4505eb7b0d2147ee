// Every preference key and every text id the program's sources use must be
// defined by the shipped data files, so that the files stay complete as the
// program grows. The sources are scanned as text; the matching is kept
// simple on purpose:
//
// Preference keys (checked against data/fqcore.xml, loaded into the tree):
//  A. every string literal in the C++ sources whose text starts with the
//     name of a top-level preference group followed by '.' ("overall.",
//     "videoenc." ...). This catches keys in switch tables and binding
//     tables as well as in calls;
//  B. every dotted literal passed as the first argument to one of the flat
//     preference functions (GetPrefInt, GetPrefString, GetPrefFloat,
//     GetPrefEnumText, GetPrefSize, GetPrefValue, GetPrefInfo, SetPrefInt,
//     SetPrefFloat, SetPrefString, SetPrefText, SetPrefDefault, ResetPref),
//     whatever its first component, so a misspelt group is caught too;
//  C. the key and test attributes of data/fqcodecs.xml (the templates'
//     arg, if, ifnot, path and number elements).
//  A literal names a key when the tree finds it as it stands, or with "%d"
//  replaced by 1 (a key formatted with a number), or with 1 appended (a
//  prefix the code completes with a number), or, when it ends in '.', the
//  group before the dot (a prefix of a page path). Literals holding "%s"
//  cannot be checked and are skipped, and so are the few literals below
//  that look like keys but are not.
//
// Text ids (checked against the sections of data/lang.xml):
//  D. the literal first argument of CoreText, LogId and LogIdFormat: section
//     "fqcore";
//  E. the literal first argument of the front end's text lookups (GuiText,
//     GetGuiString, GuiString, GetGuiText) and of GuiStrings().Get/GetOrId:
//     section "fqgui";
//  F. in the resource bundle sources (resources/), every quoted caption
//     starting with '_' followed by a lower-case letter: the localisation
//     looks the rest up in "fqgui".
#include "core/preftree.h"
#include "platform/stringtable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kSourceDirs[] = {"core", "platform", "sources",   "encoders", "server",
                                   "gui",  "app",      "staging",   "resources", "htdocs"};

// Literals that have the shape of a key but are something else.
const char* const kNotKeys[] = {
    "muxer.tsmuxer.meta",  // the suffix of the tsMuxeR meta file's name
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct SourceFile {
  std::string name;  // relative to the source folder
  std::string text;
  bool code;      // C++ source or header
  bool resource;  // below resources/
};

std::vector<SourceFile> ReadSources() {
  std::vector<SourceFile> files;
  const fs::path root(FQ_SOURCE_DIR);
  auto add = [&](const fs::path& p, bool resource) {
    std::string ext = p.extension().string();
    bool code = ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp";
    if (!code && !resource) return;
    files.push_back({fs::relative(p, root).string(), Slurp(p), code, resource});
  };
  for (const char* dir : kSourceDirs) {
    fs::path d = root / dir;
    if (!fs::is_directory(d)) continue;
    for (const auto& e : fs::recursive_directory_iterator(d))
      if (e.is_regular_file()) add(e.path(), std::string(dir) == "resources");
  }
  return files;
}

// The text of every string literal of a C++ text (comments skipped,
// escapes kept as written), with its line.
struct Literal {
  std::string text;
  int line;
};

std::vector<Literal> StringLiterals(const std::string& s) {
  std::vector<Literal> out;
  int line = 1;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\n') ++line;
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      ++line;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      if (end == std::string::npos) break;
      for (size_t j = i; j < end; ++j)
        if (s[j] == '\n') ++line;
      i = end + 1;
    } else if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"') {
      // A raw string: skip it whole (raw texts hold XML and scripts, not keys).
      size_t open = s.find('(', i);
      if (open == std::string::npos) break;
      std::string delim = ")" + s.substr(i + 2, open - i - 2) + "\"";
      size_t end = s.find(delim, open);
      if (end == std::string::npos) break;
      for (size_t j = i; j < end; ++j)
        if (s[j] == '\n') ++line;
      i = end + delim.size() - 1;
    } else if (c == '\'') {
      // A character literal.
      size_t j = i + 1;
      while (j < s.size() && s[j] != '\'') j += (s[j] == '\\') ? 2 : 1;
      i = j;
    } else if (c == '"') {
      std::string t;
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"' && s[j] != '\n') {
        if (s[j] == '\\' && j + 1 < s.size()) t += s[j++];
        t += s[j++];
      }
      out.push_back({t, line});
      i = j;
    }
  }
  return out;
}

// The text with its comments blanked out (line breaks kept, so positions
// still give the right line); string and character literals stay.
std::string StripComments(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"') {
      size_t open = s.find('(', i);
      if (open == std::string::npos) break;
      std::string delim = ")" + s.substr(i + 2, open - i - 2) + "\"";
      size_t end = s.find(delim, open);
      if (end == std::string::npos) break;
      i = end + delim.size() - 1;
    } else if (c == '"' || c == '\'') {
      for (++i; i < s.size() && s[i] != c && s[i] != '\n'; ++i)
        if (s[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      for (; i < s.size() && s[i] != '\n'; ++i) out[i] = ' ';
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      end = end == std::string::npos ? s.size() : end + 2;
      for (; i < end; ++i)
        if (s[i] != '\n') out[i] = ' ';
      --i;
    }
  }
  return out;
}

int LineOf(const std::string& s, size_t pos) {
  int n = 1;
  for (size_t i = 0; i < pos && i < s.size(); ++i)
    if (s[i] == '\n') ++n;
  return n;
}

class Keys {
 public:
  Keys() { loaded_ = tree_.LoadDefinitions((std::string(FQ_SOURCE_DIR) + "/data/fqcore.xml").c_str(), "x") == 0; }
  bool Loaded() const { return loaded_; }

  // The top-level groups of the definitions.
  std::set<std::string> Groups() {
    std::set<std::string> g;
    for (const PrefNode& n : tree_.Root().children) g.insert(n.key);
    return g;
  }

  // Whether a literal names a node by the rules at the top of this file.
  bool Names(std::string key) {
    for (const char* k : kNotKeys)
      if (key == k) return true;
    if (Find(key)) return true;
    size_t pct = key.find("%d");
    if (pct != std::string::npos) {
      key.replace(pct, 2, "1");
      return Find(key);
    }
    if (!key.empty() && key.back() == '.') return Find(key.substr(0, key.size() - 1));
    return Find(key + "1");
  }

 private:
  bool Find(const std::string& k) { return tree_.FindNode(k.c_str()) != nullptr; }
  CPrefTree tree_;
  bool loaded_ = false;
};

// The problems found in one text; kept apart from the file walk so that the
// matching itself can be tried on small texts.
struct Scan {
  std::vector<std::string> missing;  // "file:line: key"
};

bool IsDottedKey(const std::string& t) {
  static const std::regex re(R"re(^[a-z]+\.[A-Za-z0-9_.%]+$)re");
  return std::regex_match(t, re);
}

void ScanCodeForPrefs(const std::string& name, const std::string& source, Keys& keys,
                      const std::set<std::string>& groups, std::vector<std::string>& missing) {
  const std::string text = StripComments(source);
  std::set<std::string> reported;
  auto report = [&](int line, const std::string& key) {
    std::string m = name + ":" + std::to_string(line) + ": " + key;
    if (reported.insert(m).second) missing.push_back(m);
  };
  // A: literals starting with a group name.
  for (const Literal& l : StringLiterals(text)) {
    size_t dot = l.text.find('.');
    if (dot == std::string::npos || !groups.count(l.text.substr(0, dot))) continue;
    if (!IsDottedKey(l.text) && l.text.back() != '.') continue;
    if (l.text.find("%s") != std::string::npos) continue;
    if (!keys.Names(l.text)) report(l.line, l.text);
  }
  // B: literals handed to the flat preference functions.
  static const std::regex call(
      R"re(\b(?:GetPrefInt|GetPrefString|GetPrefFloat|GetPrefEnumText|GetPrefSize|GetPrefValue|GetPrefInfo|SetPrefInt|SetPrefFloat|SetPrefString|SetPrefText|SetPrefDefault|ResetPref)\s*\(\s*"([^"]*)")re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
    std::string key = (*it)[1];
    if (!IsDottedKey(key) || key.find("%s") != std::string::npos) continue;
    if (!keys.Names(key)) report(LineOf(text, static_cast<size_t>(it->position(1))), key);
  }
}

void ScanForTexts(const SourceFile& f, const CStringTable& core, const CStringTable& gui,
                  std::vector<std::string>& missing) {
  const std::string text = f.code ? StripComments(f.text) : f.text;
  auto check = [&](const std::regex& re, const CStringTable& table, const char* section) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
      std::string id = (*it)[1];
      if (!table.Has(id.c_str()))
        missing.push_back(f.name + ":" + std::to_string(LineOf(text, static_cast<size_t>(it->position(1)))) +
                          ": " + id + " (" + section + ")");
    }
  };
  if (f.code) {
    static const std::regex coreCall(R"re(\b(?:CoreText|LogId|LogIdFormat)\s*\(\s*"([A-Za-z][A-Za-z0-9_]*)")re");
    static const std::regex guiCall(
        R"re(\b(?:GuiText|GetGuiString|GuiString|GetGuiText)\s*\(\s*"([A-Za-z][A-Za-z0-9_]*)"|GuiStrings\(\)\s*\.\s*(?:Get|GetOrId|Has)\s*\(\s*"([A-Za-z][A-Za-z0-9_]*)")re");
    check(coreCall, core, "fqcore");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), guiCall); it != std::sregex_iterator(); ++it) {
      std::string id = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      if (!gui.Has(id.c_str()))
        missing.push_back(f.name + ":" + std::to_string(LineOf(text, static_cast<size_t>(it->position(0)))) +
                          ": " + id + " (fqgui)");
    }
  }
  if (f.resource) {
    static const std::regex caption(R"re("_([a-z][a-z0-9_]*)")re");
    check(caption, gui, "fqgui");
  }
}

class DataKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(keys_.Loaded()) << "data/fqcore.xml does not load";
    std::string lang = std::string(FQ_SOURCE_DIR) + "/data/lang.xml";
    ASSERT_TRUE(core_.Load(lang, "fqcore", 1));
    ASSERT_TRUE(gui_.Load(lang, "fqgui", 1));
    groups_ = keys_.Groups();
    ASSERT_FALSE(groups_.empty());
  }
  Keys keys_;
  CStringTable core_, gui_;
  std::set<std::string> groups_;
};

TEST_F(DataKeys, EveryPreferenceKeyOfTheSourcesIsDefined) {
  std::vector<std::string> missing;
  int scanned = 0;
  for (const SourceFile& f : ReadSources()) {
    if (!f.code) continue;
    ++scanned;
    ScanCodeForPrefs(f.name, f.text, keys_, groups_, missing);
  }
  EXPECT_GT(scanned, 0);
  EXPECT_TRUE(missing.empty()) << "preference keys the definitions lack:\n" << ::testing::PrintToString(missing);
}

TEST_F(DataKeys, EveryKeyOfTheCodecDefinitionsIsDefined) {
  fs::path codecs = fs::path(FQ_SOURCE_DIR) / "data" / "fqcodecs.xml";
  if (!fs::exists(codecs)) GTEST_SKIP() << "no codec definitions yet";
  std::string text = Slurp(codecs);
  static const std::regex attr(R"re(\b(?:key|test)\s*=\s*"([^"]*)")re");
  std::vector<std::string> missing;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), attr); it != std::sregex_iterator(); ++it) {
    std::string key = (*it)[1];
    if (!keys_.Names(key))
      missing.push_back("fqcodecs.xml:" + std::to_string(LineOf(text, static_cast<size_t>(it->position(1)))) +
                        ": " + key);
  }
  EXPECT_TRUE(missing.empty()) << "keys the definitions lack:\n" << ::testing::PrintToString(missing);
}

TEST_F(DataKeys, EveryTextIdOfTheSourcesIsDefined) {
  std::vector<std::string> missing;
  for (const SourceFile& f : ReadSources()) ScanForTexts(f, core_, gui_, missing);
  EXPECT_TRUE(missing.empty()) << "text ids the language file lacks:\n" << ::testing::PrintToString(missing);
}

// The matching itself, on small texts: what it must catch and what it must
// leave alone.
TEST_F(DataKeys, TheScanCatchesMissingKeysAndOnlyThose) {
  struct Row {
    const char* text;
    int missing;
  } rows[] = {
      {R"(int m = GetPrefInt("overall.task.mode");)", 0},
      {R"(int m = GetPrefInt("overall.task.nosuchkey");)", 1},
      {R"(int m = GetPrefInt("overal.task.mode");)", 1},  // misspelt group, caught by the call
      {R"(const Row t[] = {{"videoenc.x264.me", "--me dia|--me hex"}};)", 0},
      {R"(const Row t[] = {{"videoenc.x264.nosuch", "--x"}};)", 1},  // a table row
      {R"(std::string k = StrPrintf("overall.audio.delay%d", n);)", 0},
      {R"(std::string k = StrPrintf("overall.audio.nodelay%d", n);)", 1},
      {R"(std::string k = std::string("audiofilter.channels.channel") + n;)", 0},
      {R"(OpenPrefPage("videoenc.x264");)", 0},  // a group
      {R"(url += "?path=audiosrc.";)", 0},       // not starting with a group
      {R"(std::string f = "audiosrc.";)", 0},    // a prefix
      {R"(std::string f = "videoenc.%s.path";)", 0},
      {R"(// GetPrefInt("overall.nothing.here") in a comment)", 0},
      {R"(const char* meta = "muxer.tsmuxer.meta";)", 0},
      {R"(Open("prefs.xml"); Load("fqcore.xml");)", 0},
      {R"(tree.GetInt("overall.nothing");)", 1},
  };
  for (const Row& r : rows) {
    std::vector<std::string> missing;
    ScanCodeForPrefs("t.cpp", r.text, keys_, groups_, missing);
    EXPECT_EQ(r.missing, static_cast<int>(missing.size())) << r.text << "\n" << ::testing::PrintToString(missing);
  }

  struct TextRow {
    const char* text;
    bool resource;
    int missing;
  } texts[] = {
      {R"(log.LogId("inited");)", false, 0},
      {R"(log.LogIdFormat("START_JOB", path);)", false, 0},
      {R"(Notify(2, CoreText("NO_SUCH_TEXT"), 0);)", false, 1},
      {R"(SetText(GuiText("menu_exit"));)", false, 0},
      {R"(SetText(GuiText("menu_nothing"));)", false, 1},
      {R"(std::string t = GuiStrings().GetOrId("ver_info");)", false, 0},
      {R"(CONTROL "_enable_audio" 1164)", true, 0},
      {R"(CONTROL "_no_such_caption" 1164)", true, 1},
      {R"(CONTROL "_enable_audio" 1164)", false, 0},  // captions count only in the resources
  };
  for (const TextRow& r : texts) {
    std::vector<std::string> missing;
    ScanForTexts({"t", r.text, !r.resource, r.resource}, core_, gui_, missing);
    EXPECT_EQ(r.missing, static_cast<int>(missing.size())) << r.text << "\n" << ::testing::PrintToString(missing);
  }
}

}  // namespace
