// The shipped codec definitions run against Debian's encoders: the command
// line each definition builds must be accepted by the real tool, and the
// output must be what the definition says.
#include "core/childprocess.h"
#include "core/codecdefs.h"
#include "core/encoder.h"
#include "core/encodertypes.h"
#include "core/prefs.h"
#include "platform/xml.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "support/testprefs.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct ToolEncoder : CEncoder {
  const char* GetName() override { return name.c_str(); }
};

std::vector<uint8_t> OneSecondOfSine() {
  std::vector<uint8_t> pcm(44100 * 4);
  for (int i = 0; i < 44100; ++i) {
    const int16_t v = static_cast<int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / 44100));
    for (int c = 0; c < 2; ++c) {
      pcm[static_cast<size_t>(i * 4 + c * 2)] = static_cast<uint8_t>(v & 0xff);
      pcm[static_cast<size_t>(i * 4 + c * 2 + 1)] = static_cast<uint8_t>((v >> 8) & 0xff);
    }
  }
  return pcm;
}

struct Case {
  const char* name;
  const char* encoder;
  const char* prefs;
  const char* codec;     // what ffprobe reports
  const char* ext;       // the extension the definition sets
  const char* expectIn;  // a text the command line must hold
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"lame_vbr", "LAME MP3", "", "mp3", "mp3", " -V2"},
    {"lame_cbr_mono", "LAME MP3", "audioenc.lame.mode=CBR;audioenc.lame.bitrate=160;audioenc.lame.stereo=Mono", "mp3",
     "mp3", " -b 160 --cbr -m m"},
    {"lame_abr", "LAME MP3", "audioenc.lame.mode=ABR;audioenc.lame.bitrate=96", "mp3", "mp3", " --abr 96"},
    {"lame_preset", "LAME MP3", "audioenc.lame.preset=Standard;audioenc.lame.mode=CBR", "mp3", "mp3",
     " --preset standard"},
    {"vorbis_quality", "OggVorbis", "audioenc.vorbis.quality=300", "vorbis", "ogg", " -q 3"},
    {"vorbis_bitrate", "OggVorbis", "audioenc.vorbis.mode=Average bitrate;audioenc.vorbis.bitrate=96", "vorbis", "ogg",
     " -b 96"},
    {"flac_best", "FLAC", "audioenc.flac.level=8;audioenc.flac.exhaustive=true", "flac", "flac", " -8 -e"},
    {"speex_wide", "Speex", "audioenc.speex.bandwidth=Wideband;audioenc.speex.vad=true", "speex", "spx",
     " --wideband --quality 8 --comp 3 --vad"},
    {"speex_bitrate", "Speex", "audioenc.speex.mode=Bitrate;audioenc.speex.bitrate=16", "speex", "spx",
     " --bitrate 16000"},
    {"wavpack_hybrid", "WavPack", "audioenc.wavpack.hybrid=true;audioenc.wavpack.correction=true", "wavpack", "wv",
     " -b256 -c"},
    {"musepack", "MusePack", "audioenc.musepack.profile=Radio", "musepack", "mpc", " --radio --overwrite"},
    {"ffmpeg_ac3", "FFmpeg", "overall.audio.format=AC3", "ac3", "ac3", " -b:a 128k -c:a ac3"},
    {"ffmpeg_aac", "FFmpeg", "overall.audio.format=LC-AAC", "aac", "m4a", " -c:a aac"},
    {"ffmpeg_default", "FFmpeg", "overall.audio.format=Default", "aac", "m4a", " -b:a 128k"},
};

class CodecTools : public ::testing::TestWithParam<Case> {};

std::string BuildFor(ToolEncoder& enc, TaskItem* task) {
  CXML& doc = CodecDefs();
  std::lock_guard<std::recursive_mutex> g(doc.Lock());
  std::string out;
  if (!doc.GotoPath(CodecDefPath(kAudioEncoderDefPath, enc.name.c_str()).c_str()) || !doc.GotoChild()) return out;
  enc.BuildCodecArgs(task, doc, out);
  return out;
}

// Runs a built command with the PCM on its input, the way the audio
// encoders feed their tools.
int RunWithPcm(const std::string& command, bool rawPcm) {
  signal(SIGPIPE, SIG_IGN);  // as the program does: a tool that quits early is a write error
  CChildProcess p(kCpStdin);
  if (!p.Spawn(command.c_str())) return -100;
  uint8_t header[44];
  MakeWavHeader(header, 44100, 2, 16, -1);
  std::vector<uint8_t> pcm = OneSecondOfSine();
  if (!rawPcm) p.Write(header, 44);
  for (size_t off = 0; off < pcm.size();) {
    const int n = p.Write(pcm.data() + off, static_cast<int>(pcm.size() - off));
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  p.CloseStdin();
  if (p.Wait(60000) != 1) return -101;
  int code = -102;
  p.IsRunning(&code);
  return code;
}

std::string Expand(std::string command, const std::string& dest) {
  const std::string macro = "$(DestFile)";
  for (size_t at; (at = command.find(macro)) != std::string::npos;) command.replace(at, macro.size(), dest);
  return command;
}

void LoadShipped() {
  // The shipped preference definitions: the templates read their keys and
  // compare their entry texts.
  ASSERT_EQ(LoadShippedPrefs(), 0);
  ASSERT_EQ(LoadCodecDefs(false, FQ_SOURCE_DIR "/data/fqcodecs.xml", 0), 0);
}

TEST_P(CodecTools, ToolAcceptsTheCommandLine) {
  const Case& c = GetParam();
  LoadShipped();
  ApplyPrefs(c.prefs);
  ToolEncoder enc;
  enc.name = c.encoder;
  const std::string cmd = BuildFor(enc, nullptr);
  ASSERT_FALSE(cmd.empty());
  EXPECT_NE(cmd.find(c.expectIn), std::string::npos) << cmd;
  EXPECT_EQ(enc.GetFileExt(nullptr), c.ext);
  if (ResolveToolPath(GetAppNameOf(cmd.c_str())).empty()) GTEST_SKIP() << "tool not installed: " << cmd;
  TempDir dir;
  const std::string out = dir.file(std::string("out.") + c.ext);
  ASSERT_EQ(RunWithPcm(Expand(cmd, out), enc.flags & kAefRawPcm), 0) << cmd;
  std::string probe;
  ASSERT_EQ(RunShell("ffprobe -v error -show_entries stream=codec_name -of default=nw=1 " + ShellQuote(out), &probe),
            0)
      << probe;
  EXPECT_NE(probe.find(std::string("codec_name=") + c.codec), std::string::npos) << probe << "\n" << cmd;
}

INSTANTIATE_TEST_SUITE_P(Shipped, CodecTools, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The tags a definition writes and the names the format stores them under.
struct TagRow {
  const char* encoder;
  const char* ext;
  const char* prefs;
  std::vector<std::pair<std::string, std::string>> names;  // task field -> stored name
};

// The tags ffprobe reads back from a file, names in lower case.
std::map<std::string, std::string> ReadTags(const std::string& file) {
  std::string probe;
  std::map<std::string, std::string> tags;
  if (RunShell("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " + ShellQuote(file), &probe) !=
      0)
    return tags;
  size_t pos = 0;
  while (pos < probe.size()) {
    size_t end = probe.find('\n', pos);
    if (end == std::string::npos) end = probe.size();
    const std::string line = probe.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("TAG:", 0) != 0) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(4, eq - 4);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    tags.emplace(key, line.substr(eq + 1));
  }
  return tags;
}

// Every shipped definition that writes tags, run by its installed tool the
// way the job runs it (built, then expanded once): the tags come back from
// the file exactly, also when they are empty or look like references.
TEST(CodecToolsTags, EveryTaggingDefinitionWritesItsTags) {
  LoadShipped();
  const TagRow rows[] = {
      // LAME writes its comment frame in a form Debian's ffprobe skips
      // ("Incorrect BOM value"); the other three are read back.
      {"LAME MP3", "mp3", "", {{"title", "title"}, {"artist", "artist"}, {"album", "album"}}},
      {"OggVorbis", "ogg", "", {{"title", "title"}, {"artist", "artist"}, {"album", "album"}, {"comment", "comment"}}},
      {"FAAC", "aac", "", {{"title", "title"}, {"artist", "artist"}, {"album", "album"}}},
      {"Speex", "spx", "", {{"title", "title"}, {"artist", "author"}, {"comment", "comment"}}},
      {"WavPack", "wv", "", {{"title", "title"}, {"artist", "artist"}, {"album", "album"}}},
      {"FLAC", "flac", "", {{"title", "title"}, {"artist", "artist"}, {"album", "album"}, {"comment", "comment"}}},
      {"FFmpeg", "m4a", "overall.audio.format=Default", {{"title", "title"}, {"artist", "artist"}, {"album", "album"}}},
  };
  struct Tags {
    const char* label;
    const char *title, *artist, *album, *comment;
  };
  const Tags sets[] = {
      {"quotes", "My \"Song\" -o /tmp/x", "Some One\\", "$(SourceFile) \" -y", "c $(UserInput)"},
      {"empty", "", "", "", ""},
  };
  int ran = 0;
  for (const TagRow& r : rows) {
    for (const Tags& t : sets) {
      ApplyPrefs(r.prefs);
      ToolEncoder enc;
      enc.name = r.encoder;
      TaskItem* task = NewTask("/media/in.wav");
      task->SetFlag(kTaskHasTags);
      ReplaceString(&task->title, t.title);
      ReplaceString(&task->artist, t.artist);
      ReplaceString(&task->album, t.album);
      ReplaceString(&task->comment, t.comment);
      const std::string built = BuildFor(enc, task);
      ASSERT_TRUE(enc.flags & kAefNoTagging) << r.encoder;
      if (ResolveToolPath(GetAppNameOf(built.c_str())).empty()) {
        FreeTask(task);
        continue;  // the tool is not installed here
      }
      TempDir dir;
      const std::string out = dir.file(std::string("tagged.") + r.ext);
      const std::string cmd = ExpandTaskMacros(nullptr, built.c_str(), task, {{"DestFile", {out}}});
      // The values as the task variables give them (quotes become single
      // quotes, missing titles and artists have their stand-in text).
      std::map<std::string, std::string> want;
      for (const auto& [field, stored] : r.names)
        want[stored] = GetTaskVariable(task, nullptr, field == "title" ? "Title" : field == "artist" ? "Artist"
                                                                          : field == "album"  ? "Album"
                                                                                              : "Comment");
      FreeTask(task);
      ASSERT_EQ(RunWithPcm(cmd, enc.flags & kAefRawPcm), 0) << r.encoder << " " << t.label << "\n" << cmd;
      ++ran;
      const std::map<std::string, std::string> got = ReadTags(out);
      for (const auto& [name, value] : want) {
        if (value.empty()) {
          // An empty tag may be stored empty or not at all.
          EXPECT_TRUE(!got.count(name) || got.at(name).empty()) << r.encoder << " " << name;
          continue;
        }
        ASSERT_TRUE(got.count(name)) << r.encoder << " " << t.label << ": no " << name << "\n" << cmd;
        EXPECT_EQ(got.at(name), value) << r.encoder << " " << t.label << " " << name << "\n" << cmd;
      }
    }
  }
  EXPECT_GE(ran, 12) << "the Debian encoders of scripts/packages are installed";
}

TEST(CodecToolsVersions, VersionProbesOfTheShippedDefinitions) {
  LoadShipped();
  const char* names[] = {"LAME MP3", "OggVorbis", "FLAC", "Speex", "WavPack", "FFmpeg"};
  for (const char* name : names) {
    std::string path, arg, begin, end;
    {
      CXML& doc = CodecDefs();
      std::lock_guard<std::recursive_mutex> g(doc.Lock());
      const std::string base = CodecDefPath(kAudioEncoderDefPath, name);
      ASSERT_TRUE(doc.GotoPath((base + "/path").c_str())) << name;
      path = GetCodecValue(doc);
      ASSERT_TRUE(doc.GotoPath((base + "/verinfo").c_str())) << name;
      arg = doc.Attr("arg", "");
      begin = doc.Attr("begin", "");
      end = doc.Attr("end", "");
    }
    const std::string v = CEncoder::RunTool(path.c_str(), arg.empty() ? nullptr : arg.c_str(),
                                            begin.empty() ? nullptr : begin.c_str(), end.empty() ? nullptr : end.c_str());
    EXPECT_FALSE(v.empty()) << name;
    EXPECT_EQ(v.rfind(end, 0), 0u) << name << ": " << v;
  }
}

TEST(CodecToolsLayout, EveryEncoderHasAPathAndEveryMuxerIsPresent) {
  LoadShipped();
  CXML& doc = CodecDefs();
  std::lock_guard<std::recursive_mutex> g(doc.Lock());
  ASSERT_TRUE(doc.GotoPath("/codecs/audio"));
  for (pugi::xml_node e = doc.Node().child("encoder"); e; e = e.next_sibling("encoder"))
    EXPECT_TRUE(e.select_node(".//path")) << e.attribute("name").value();
  // Every definition is named by an entry of the encoder list.
  std::set<std::string> entries;
  for (int i = 0; !GetPrefEnumText("overall.audio.encoder", i).empty(); ++i)
    entries.insert(GetPrefEnumText("overall.audio.encoder", i));
  for (pugi::xml_node e = doc.Node().child("encoder"); e; e = e.next_sibling("encoder"))
    EXPECT_TRUE(entries.count(e.attribute("name").value())) << e.attribute("name").value();
  const char* encoders[] = {"LAME MP3", "OggVorbis", "Nero AAC", "FAAC",     "Helix MP3", "Fraunhofer MP3",
                            "Speex",    "AMR",       "FLAC",     "WavPack",  "MusePack",  "FFmpeg"};
  for (const char* e : encoders) EXPECT_TRUE(doc.GotoPath(CodecDefPath(kAudioEncoderDefPath, e).c_str())) << e;
  for (int i = 0; i < 8; ++i) {
    const std::string m = GetPrefEnumText("overall.container.muxer", i);
    EXPECT_TRUE(doc.GotoPath(CodecDefPath(kMuxerDefPath, m.c_str()).c_str())) << m;
  }
}

}  // namespace

namespace {

// Every preference a shipped template names exists in the shipped
// definitions (an unknown key would silently drop its switch).
TEST(CodecToolsLayout, EveryTemplateKeyIsDefined) {
  LoadShipped();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(FQ_SOURCE_DIR "/data/fqcodecs.xml"));
  int checked = 0;
  for (const pugi::xpath_node& n : doc.select_nodes("//*[@key] | //*[@test]")) {
    const pugi::xml_node e = n.node();
    const char* key = e.attribute("key") ? e.attribute("key").value() : e.attribute("test").value();
    PrefNode* node = g_prefTree.FindNode(key);
    EXPECT_TRUE(node && node->IsLeaf()) << key;
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
