// The shipped definition file, values file and language file load into the
// real preference tree and string tables, and hold what the rest of the
// program relies on: types, defaults, ranges and the enumeration orders
// that code indexes by number.
#include "core/preftree.h"
#include "encoders/audioencoder.h"
#include "encoders/muxers.h"
#include "encoders/videoencoder.h"
#include "platform/stringtable.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The path starts at FQ_SOURCE_DIR, which the build has to supply. The result is a temporary at
// the call sites, so a pointer taken from it with c_str() is good only until the end of that
// statement's full expression.
std::string DataFile(const char* name) { return std::string(FQ_SOURCE_DIR) + "/data/" + name; }

// googletest builds a new fixture object for each test, so each test starts from a freshly loaded
// tree. Tests can therefore change values, as StartupKeys and LinuxValuesApply do, without
// affecting one another.
class Definitions : public ::testing::Test {
 protected:
  // LoadDefinitions returns 0 on success. A fatal failure here keeps googletest from running the
  // test body, so the tests need not check again that the definitions were loaded.
  void SetUp() override {
    ASSERT_EQ(0, tree_.LoadDefinitions(DataFile("fqcore.xml").c_str(), "FennoquillPrefs"))
        << "data/fqcore.xml does not load";
  }
  CPrefTree tree_;
};

// Walks every node below n, with its dotted key.
void Walk(const PrefNode& n, const std::string& prefix,
          const std::function<void(const PrefNode&, const std::string&)>& f) {
  // The root itself is not passed to f, and a node is passed before its children. The empty prefix
  // is handled apart so that a top-level key gets no leading dot: "overall" first, then
  // "overall.task", then "overall.task.mode".
  for (const PrefNode& c : n.children) {
    std::string key = prefix.empty() ? c.key : prefix + "." + c.key;
    f(c, key);
    if (c.IsGroup()) Walk(c, key, f);
  }
}

// Problems are collected in a list and asserted once at the end, so a single run names every bad
// key instead of stopping at the first.
TEST_F(Definitions, EveryNodeIsWellFormed) {
  int leaves = 0;
  std::vector<std::string> bad;
  Walk(tree_.Root(), "", [&](const PrefNode& n, const std::string& key) {
    if (n.type == kPrefNone) bad.push_back(key + ": no type");
    if (n.key.empty()) bad.push_back(key + ": empty key");
    // Groups need only a type and a key. The label, default, range and buffer rules below hold for
    // leaves.
    if (!n.IsLeaf()) return;
    ++leaves;
    if (n.text.empty()) bad.push_back(key + ": no label");
    // The default of an enum is an index into its entries, so with 3 entries 0 to 2 are accepted
    // and 3 is reported. The empty list is tested first, so that it is reported as such and not
    // also as an index out of range.
    if (n.type == kPrefEnum) {
      if (n.enumList.empty()) bad.push_back(key + ": enum without entries");
      else if (n.defInt < 0 || n.defInt >= static_cast<int>(n.enumList.size()))
        bad.push_back(key + ": default entry out of range");
      for (const std::string& e : n.enumList)
        if (e.empty()) bad.push_back(key + ": empty entry");
    } else if (!n.enumList.empty()) {
      bad.push_back(key + ": entries on a non-enum");
    }
    // A max of 0 means that no range is given. Min 5 with max 3 is reported, while min 5 with max
    // 0 passes.
    if ((n.type == kPrefInt || n.type == kPrefFloat) && n.max != 0 && n.min > n.max)
      bad.push_back(key + ": min above max");
    // Both ends of the range are allowed: with 0 to 100, a default of 100 passes and 101 is
    // reported. Only integers are checked here, not floats.
    if (n.type == kPrefInt && n.max != 0 && (n.defInt < n.min || n.defInt > n.max))
      bad.push_back(key + ": default outside its range");
    if (n.type == kPrefBool && n.defInt != 0 && n.defInt != 1) bad.push_back(key + ": bool default");
    // For text types max is the room for the text rather than a numeric limit, so 0 is an error
    // here although it means "no range" for numbers.
    if (n.IsText() && n.max <= 0) bad.push_back(key + ": no buffer");
    // The size is in bytes, and a default that exactly fills max still passes. A negative max
    // turns into a huge number in the cast, so such a key is reported only by the check above.
    if (n.IsText() && n.defText.size() > static_cast<size_t>(n.max)) bad.push_back(key + ": default cut");
  });
  // An empty or half-loaded tree would produce no complaints at all, so the walk must also prove
  // that it visited more than 600 leaves.
  EXPECT_GT(leaves, 600);
  EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
}

TEST_F(Definitions, TopLevelGroups) {
  for (const char* g : {"overall", "audioenc", "videoenc", "audiosrc", "videosrc", "audiofilter", "videofilter",
                        "muxer"}) {
    // The lookup gives null for an unknown key, so the fatal check has to come before the node is
    // used.
    PrefNode* n = tree_.FindNode(g);
    ASSERT_NE(nullptr, n) << g;
    EXPECT_EQ(kPrefNode, n->type) << g;
    EXPECT_FALSE(n->desc.empty()) << g;
  }
}

// Types and defaults of the keys read during start-up and by the core.
TEST_F(Definitions, StartupKeys) {
  struct Row {
    const char* key;
    int type;
    // GetAsString supplies the text to compare with, so an enum is written as its entry's text, a
    // bool as "false", and a float with six decimals as in "1.000000".
    const char* value;  // the default in text form
  };
  const Row rows[] = {
      {"overall.ui.mode", kPrefEnum, "Normal"},
      {"overall.ui.noWelcome", kPrefInt, "0"},
      {"overall.ui.lastLoadedPlugin", kPrefString, ""},
      {"overall.ui.dataDir", kPrefString, ""},
      {"overall.ui.language", kPrefEnum, "Auto"},
      {"overall.ui.caption", kPrefString, ""},
      {"overall.ui.console", kPrefBool, "false"},
      {"overall.ui.param", kPrefString, ""},
      {"overall.task.mode", kPrefEnum, "Transcode"},
      {"overall.task.destdir", kPrefDir, ""},
      {"overall.task.tempdir", kPrefDir, ""},
      {"overall.generic.logging", kPrefBool, "false"},
      {"overall.generic.logfile", kPrefFile, "fennoquill.log"},
      {"overall.generic.fileTypes", kPrefString, ""},
      {"overall.generic.ignoredBuild", kPrefInt, "0"},
      {"overall.generic.autoRevert", kPrefEnum, "Never"},
      {"overall.generic.priority", kPrefEnum, "Below normal"},
      {"overall.plugin.onclose", kPrefInt, "0"},
      {"overall.httpd.enabled", kPrefBool, "false"},
      {"overall.presets.languages", kPrefString, "English"},
      {"overall.streaming.cacheDir", kPrefDir, ""},
      {"overall.streaming.port", kPrefInt, "8081"},
      {"videosrc.avisynth.path", kPrefString, ""},
      {"overall.audio.encAffinity", kPrefInt, "0"},
      {"overall.video.format", kPrefEnum, "H.264"},
      {"overall.container.format", kPrefEnum, "MP4"},
      {"overall.audio.format", kPrefEnum, "LC-AAC"},
      {"overall.task.overwrite", kPrefEnum, "Ask"},
      {"videofilter.eq.contrast", kPrefInt, "50"},
      {"videofilter.eq.saturation", kPrefInt, "100"},
      {"videofilter.eq.gammaRed", kPrefFloat, "1.000000"},
      {"audiofilter.channels.channel3", kPrefInt, "3"},
  };
  // This loop has to run before the SetFromText call further down. Once "overall.ui.dataDir" holds
  // ".", it would no longer match its empty default.
  for (const Row& r : rows) {
    PrefNode* n = tree_.FindNode(r.key);
    ASSERT_NE(nullptr, n) << r.key;
    EXPECT_EQ(r.type, n->type) << r.key;
    EXPECT_TRUE(tree_.IsDefault(r.key)) << r.key;
    EXPECT_EQ(r.value, tree_.GetAsString(r.key)) << r.key;
  }
  // The run-time list of file types needs room for every extension.
  EXPECT_GE(tree_.FindNode("overall.generic.fileTypes")->max, 1024);
  // "." must survive a load from a values file unchanged.
  EXPECT_TRUE(tree_.SetFromText("overall.ui.dataDir", "."));
  EXPECT_EQ(".", tree_.GetString("overall.ui.dataDir"));
}

// Enumerations whose entries the code names by index or compares as text.
TEST_F(Definitions, EnumerationOrders) {
  // A row pins one entry to its position. An entry inserted ahead of "FFmpeg" in
  // "overall.audio.encoder" would move it from 12 to 13 and fail that row. Not every entry is
  // listed, so a swap between two unlisted ones does not show up here.
  struct Row {
    const char* key;
    int index;
    const char* text;
  };
  const Row rows[] = {
      {"overall.ui.mode", 0, "Simple"},       {"overall.ui.mode", 3, "Skinned"},
      {"overall.ui.language", 1, "English"},  {"overall.ui.language", 2, "Chinese"},
      {"overall.task.mode", 1, "Benchmark"},  {"overall.task.mode", 2, "Demux"},
      {"overall.task.mode", 3, "Split"},      {"overall.task.mode", 5, "Streaming"},
      {"overall.audio.encoder", 0, "LAME MP3"}, {"overall.audio.encoder", 12, "FFmpeg"},
      {"overall.audio.encoder", 13, "MEncoder"}, {"overall.audio.encoder", 21, "PCM"},
      {"overall.audio.encoder", 23, "CLI"},   {"overall.audio.format", 0, "Default"},
      {"overall.audio.format", 2, "Vorbis"},  {"overall.audio.format", 4, "HE-AAC"},
      {"overall.audio.format", 5, "HE-AAC V2"},
      {"overall.video.encoder", 0, "x264"},   {"overall.video.encoder", 3, "Xvid"},
      {"overall.video.encoder", 7, "MEncoder"}, {"overall.video.encoder", 8, "FFmpeg"},
      {"overall.video.encoder", 12, "Frame Dumper"},
      {"overall.video.format", 0, "XviD"},    {"overall.video.format", 1, "H.264"},
      {"overall.video.format", 5, "Flash Video"}, {"overall.video.format", 6, "Theora"},
      {"overall.video.format", 9, "WMV 9"},   {"overall.video.format", 21, "AMV"},
      {"overall.video.format", 24, "WebM"},
      {"overall.video.source", 1, "MEncoder"}, {"overall.video.source", 4, "AviSynth"},
      {"overall.video.source", 11, "MPlayer"},
      {"overall.audio.source", 1, "MPlayer"}, {"overall.audio.source", 13, "CD Audio"},
      {"overall.container.format", 2, "AVI"}, {"overall.container.format", 3, "MP4"},
      {"overall.container.format", 4, "Matroska"}, {"overall.container.format", 7, "MPEG TS"},
      {"overall.container.format", 8, "M2TS"}, {"overall.container.format", 12, "3GP"},
      {"overall.container.format", 13, "3GP2"}, {"overall.container.format", 20, "PMP"},
      {"overall.container.muxer", 0, "MP4Box"}, {"overall.container.muxer", 1, "Matroska"},
      {"overall.container.muxer", 4, "FFmpeg"}, {"overall.container.muxer", 6, "MP4Creator"},
      {"overall.container.muxer", 7, "VCD"},
      {"overall.container.external", 2, "Auto"},
      {"videofilter.thumb.format", 3, "JPEG"},
  };
  for (const Row& r : rows) {
    // The texts are compared with EXPECT_STREQ because both sides are C strings, and a plain
    // equality check would compare pointers.
    const char* t = tree_.GetEnumText(r.key, r.index);
    ASSERT_NE(nullptr, t) << r.key << " " << r.index;
    EXPECT_STREQ(r.text, t) << r.key << " " << r.index;
  }
  // Sizes the factories and maps rely on.
  EXPECT_EQ(25u, tree_.FindNode("overall.audio.encoder")->enumList.size());
  // With 25 entries the last index is 24, which is the "WebM" row above. The row and the size
  // together show that nothing was added behind it. Appending an entry means changing the size
  // here too.
  EXPECT_EQ(25u, tree_.FindNode("overall.video.format")->enumList.size());
  EXPECT_EQ(13u, tree_.FindNode("overall.video.encoder")->enumList.size());
  EXPECT_EQ(21u, tree_.FindNode("overall.container.format")->enumList.size());
  EXPECT_EQ(8u, tree_.FindNode("overall.container.muxer")->enumList.size());
  // The loop below runs over indices 0 to 7, and EXPECT_STREQ counts two null pointers as equal.
  // The two size checks are what establish that both lists really have eight entries to compare.
  EXPECT_EQ(8u, tree_.FindNode("overall.container.remuxer")->enumList.size());
  // The remuxer is chosen from the muxer's own list.
  for (int i = 0; i < 8; ++i)
    EXPECT_STREQ(tree_.GetEnumText("overall.container.muxer", i), tree_.GetEnumText("overall.container.remuxer", i));
}

// The families' descriptor tables name their rows as the enum entries of
// the preference that selects them, index for index.
TEST_F(Definitions, FamilyTablesNameTheEnumEntries) {
  // The table parameter is auto so that one lambda serves all three families whatever their table
  // types are. A fatal assertion inside it leaves only the lambda, so a failure in one family does
  // not keep the next from being checked.
  auto check = [&](const char* key, auto table) {
    const PrefNode* n = tree_.FindNode(key);
    ASSERT_NE(n, nullptr) << key;
    // The loop below visits only the table's rows, so an enum entry without a row would go
    // unnoticed if the sizes were not compared first. Each row is looked up by its own index
    // field, not by its place in the table.
    ASSERT_EQ(n->enumList.size(), table.size()) << key;
    for (const auto& row : table) EXPECT_STREQ(tree_.GetEnumText(key, row.index), row.name) << key << " " << row.index;
  };
  check("overall.audio.encoder", AudioEncoderTable());
  check("overall.video.encoder", VideoEncoderTable());
  check("overall.container.muxer", MuxerTable());
}

// Every audio format a format list of an encoder or muxer names is an entry
// of overall.audio.format, so that list checks can succeed.
TEST_F(Definitions, FormatNamesMatchTheFormatLists) {
  // These lists are written out by hand, so a format name newly used by an encoder or muxer has to
  // be added here to be covered. The check runs one way only: an entry such as "Default" may exist
  // in the enum without being listed.
  const char* audio[] = {"MP3", "Vorbis", "LC-AAC", "HE-AAC", "HE-AAC V2", "WMA 7", "WMA 8", "WMA 9", "AC3", "MP2",
                         "AMR", "ALAC", "FLAC", "PCM", "ADPCM", "Sonic", "Sonic LS", "MusePack", "Speex", "APE",
                         "WavPack", "TTA", "OptimFROG"};
  const char* video[] = {"XviD", "H.264", "MPEG1", "MPEG2", "MPEG4", "Flash Video", "Theora", "WebM", "WMV 8",
                         "WMV 9", "RealVideo", "Dirac Video", "H.263", "H.263+", "MS-MPEG4-V2", "DV Video",
                         "Motion JPEG", "Lossless JPEG", "Huffyuv", "Snow", "AMV", "Raw Video"};
  const char* containers[] = {"AVI", "MP4", "Matroska", "MPEG1", "MPEG2", "MPEG TS", "M2TS", "FLV", "F4V", "ASF",
                              "3GP", "3GP2", "MOV", "OGG", "MJPEG", "RealMedia", "DV", "NUT", "PMP"};
  // The comparison is exact, including case. The video format is spelt "XviD" while the encoder
  // entry checked in EnumerationOrders is "Xvid", and the two are not interchangeable.
  auto has = [&](const char* key, const char* text) {
    for (const std::string& e : tree_.FindNode(key)->enumList)
      if (e == text) return true;
    return false;
  };
  for (const char* a : audio) EXPECT_TRUE(has("overall.audio.format", a)) << a;
  for (const char* v : video) EXPECT_TRUE(has("overall.video.format", v)) << v;
  for (const char* c : containers) EXPECT_TRUE(has("overall.container.format", c)) << c;
}

TEST_F(Definitions, LinuxValuesApply) {
  PrefNode* vo = tree_.FindNode("overall.playback.vo");
  ASSERT_NE(nullptr, vo);
  // The values are loaded on top of the definitions that SetUp put in the tree, so keys the file
  // does not mention should keep their defaults.
  ASSERT_EQ(0, tree_.LoadValues(DataFile("wine.xml").c_str(), nullptr, nullptr));
  // Index -1 asks for the entry that is currently selected, unlike the explicit positions used in
  // EnumerationOrders.
  EXPECT_STREQ("OpenGL", tree_.GetEnumText("overall.playback.vo", -1));
  EXPECT_STREQ("Plain URL", tree_.GetEnumText("overall.ui.browserMode", -1));
  EXPECT_EQ("libxvidcore.so.4", tree_.GetString("videoenc.xvid.path"));
  // Everything else keeps its definition.
  EXPECT_TRUE(tree_.IsDefault("overall.task.mode"));
  EXPECT_TRUE(tree_.IsDefault("overall.video.format"));
}

// Every key of the values file must exist, or its value would be dropped.
TEST_F(Definitions, LinuxValuesNameKnownKeys) {
  // The file is searched as raw text because the loaded tree would hold no trace of a key it did
  // not know.
  std::string text;
  {
    FILE* f = fopen(DataFile("wine.xml").c_str(), "rb");
    ASSERT_NE(nullptr, f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  size_t pos = 0;
  int count = 0;
  while ((pos = text.find("key=\"", pos)) != std::string::npos) {
    // Five is the length of the pattern key=" and brings pos to the first character of the value.
    // It also makes the next search start past this match, without which the loop would never end.
    pos += 5;
    // The key runs up to the next quote. If the closing quote were missing, substr would stop at
    // the end of the text, and the overlong key would be reported as unknown.
    std::string key = text.substr(pos, text.find('"', pos) - pos);
    EXPECT_NE(nullptr, tree_.FindNode(key.c_str())) << key;
    ++count;
  }
  // If the pattern matched nothing, the loop would check nothing and the test would pass, so at
  // least one key is required.
  EXPECT_GT(count, 0);
}

TEST(LanguageFile, EverySectionLoads) {
  for (const char* section : {"fqcore", "fqgui", "plugins"}) {
    // The table and the language list are new for each section, so nothing left from the previous
    // one can satisfy the checks.
    CStringTable table;
    std::string languages;
    ASSERT_TRUE(table.Load(DataFile("lang.xml"), section, 1, &languages)) << section;
    EXPECT_GT(table.Size(), 0u) << section;
    EXPECT_EQ("English", table.LanguageName());
    EXPECT_EQ("fqres.res", table.ResourceFile());
    EXPECT_NE(std::string::npos, languages.find("English"));
  }
  CStringTable core;
  ASSERT_TRUE(core.Load(DataFile("lang.xml"), "fqcore", 0));
  EXPECT_TRUE(core.Has("inited"));
  EXPECT_TRUE(core.Has("TRANSCODE_DONE"));
}

TEST(LanguageFile, SecondLanguageFallsBackToEnglish) {
  CStringTable gui;
  ASSERT_TRUE(gui.Load(DataFile("lang.xml"), "fqgui", 2));
  // The id and the resource file must remain those of the second language even though single texts
  // may be taken from English.
  EXPECT_EQ(2, gui.LanguageId());
  EXPECT_EQ("fqres_zh.res", gui.ResourceFile());
  // A text the second language leaves out comes from English.
  ASSERT_NE(nullptr, gui.Get("copyright_info"));
}

// Texts used as formats take exactly the arguments their callers pass.
TEST(LanguageFile, FormatTextsFitTheirArguments) {
  CStringTable gui, core;
  ASSERT_TRUE(gui.Load(DataFile("lang.xml"), "fqgui", 1));
  ASSERT_TRUE(core.Load(DataFile("lang.xml"), "fqcore", 1));
  std::string out;
  ASSERT_NE(nullptr, gui.Get("ver_info"));
  EXPECT_TRUE(FormatChecked(out, gui.Get("ver_info"), {"Fennoquill", 0, 7, 5, 4772, "date", "time"}));
  // Only the passed values are looked for, not the whole sentence, so the wording can change
  // freely as long as the name, the build argument 4772 and the date still appear.
  EXPECT_NE(std::string::npos, out.find("Fennoquill"));
  EXPECT_NE(std::string::npos, out.find("4772"));
  EXPECT_NE(std::string::npos, out.find("date"));

  struct Row {
    // The rows only point to the tables, so core and gui must outlive them.
    CStringTable* table;
    const char* id;
    // The literals carry their C++ types: 600u is passed as unsigned and 45.5 as double, so a row
    // can mirror the types of a caller's arguments as well as their number.
    std::vector<FormatArg> args;
  };
  const std::vector<Row> rows = {
      {&core, "TRANSCODE_REPORT", {3, 120, 45.5, 600u, 2.6}},
      {&core, "OVERWRITE_CONFIRM", {"/a/b.mp4"}},
      {&core, "ERROR_DELETE", {"/a/b.mp4"}},
      {&core, "JOIN_TIP1", {"/a/1.avi", "/a/2.avi"}},
      {&core, "JOIN_TIP2", {"/a/1.avi", "/a/2.avi"}},
      {&core, "START_JOB", {"/a/1.avi"}},
      {&core, "FINISH_JOB", {"/a/1.avi"}},
      {&core, "httpd_starting", {8080}},
      {&core, "httpd_started", {8080}},
      {&core, "ERROR_MAKE_DIR", {"/a"}},
      {&core, "video_enc_no_audio", {"x264"}},
      {&gui, "split_into", {10, "secs"}},
      {&gui, "parallel_jobs", {2}},
      {&gui, "tray_info", {40, 2}},
      {&gui, "prompt_errcode", {9}},
      {&gui, "prompt_countdown", {15}},
      {&gui, "progress_1pass", {50}},
      {&gui, "progress_npass", {50, 1, 2}},
      {&gui, "progress_audio", {50}},
      {&gui, "progress_test", {50}},
      {&gui, "NO_ENCODER_VER", {"x264"}},
      {&gui, "screenshot_msg", {"/opt/fq/", "shot0001.png"}},
  };
  for (const Row& r : rows) {
    const char* f = r.table->Get(r.id);
    ASSERT_NE(nullptr, f) << r.id;
    // FormatChecked takes an initializer list; rebuild one of the right size.
    bool ok = false;
    const std::vector<FormatArg>& a = r.args;
    // The length of an initializer list is fixed at compile time, so each argument count needs its
    // own case.
    switch (a.size()) {
      case 1: ok = FormatChecked(out, f, {a[0]}); break;
      case 2: ok = FormatChecked(out, f, {a[0], a[1]}); break;
      case 3: ok = FormatChecked(out, f, {a[0], a[1], a[2]}); break;
      case 5: ok = FormatChecked(out, f, {a[0], a[1], a[2], a[3], a[4]}); break;
      // A row with no arguments, with four, or with more than five ends the test here. Adding such
      // a row means adding its case first.
      default: FAIL() << r.id;
    }
    EXPECT_TRUE(ok) << r.id << ": " << f;
  }
}

}  // namespace
