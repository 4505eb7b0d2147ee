// Source analysis into the task: generated files of every container the
// encoders here write, analysed with the installed tools and compared with
// what ffprobe reports; the probe choices, the figures it derives, the
// analysed flag and the analysis mutex, with tools that fail or count their
// runs.
#include "core/engine/analyze.h"

#include "core/childprocess.h"
#include "core/context.h"
#include "core/encodertypes.h"
#include "core/engine/coreservices.h"
#include "core/prefs.h"
#include "core/queuefile.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "core/transcodecontext.h"
#include "platform/files.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kDurationToleranceMs = 50;

// Tests that queue tasks and point the program at a tool folder.
class AnalyzeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LoadCorePrefs(false, FQ_SOURCE_DIR "/data/fqcore.xml", 0, "FennoquillPrefs"), 0);
    SetAppPathForTesting(FQ_PROG_DIR "/");
  }
  void TearDown() override {
    for (TaskItem* t : tasks_) t->contexts[0] = nullptr;
    ClearQueue();
    g_coreContext.callback = nullptr;
    SetAppPathForTesting("");
  }
  TaskItem* Task(const std::string& path) {
    TaskItem* t = NewTask(path.c_str());
    EXPECT_NE(t, nullptr);
    AppendTask(t);
    tasks_.push_back(t);
    return t;
  }
  // A program folder of shell scripts in place of the tools: the shipped
  // mp4info stand-in, and a player that notes its runs and finds nothing,
  // until a test puts others there.
  std::string ToolDir() {
    std::filesystem::create_directories(tools_.file("tools"));
    Shipped("tools/mp4info");
    CountingTool("codecs/mplayer", "");
    SetAppPathForTesting(tools_.path() + "/");
    return tools_.path();
  }
  // A program of the built program folder, copied in.
  void Shipped(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(tools_.file(path)).parent_path());
    std::filesystem::copy_file(std::string(FQ_PROG_DIR "/") + path, tools_.file(path),
                               std::filesystem::copy_options::overwrite_existing);
  }
  // A tool (a path such as "tools/mediainfo") that runs the script.
  void Tool(const std::string& path, const std::string& script) {
    const std::string p = tools_.write(path, "#!/bin/sh\n" + script);
    chmod(p.c_str(), 0755);
  }
  // A tool that notes each run and prints the text.
  void CountingTool(const std::string& path, const std::string& text) {
    const std::string name = std::filesystem::path(path).filename();
    tools_.write("out-" + name, text);
    Tool(path, "echo run >> " + ShellQuote(tools_.file("runs-" + name)) + "\ncat " +
                   ShellQuote(tools_.file("out-" + name)) + "\n");
  }
  int Runs(const std::string& name) const {
    const std::string s = ReadFile(tools_.file("runs-" + name));
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
  }

  TempDir media_;
  TempDir tools_;
  std::vector<TaskItem*> tasks_;
};

std::string MakeClip(const TempDir& dir, const std::string& name, const std::string& args) {
  const std::string out = dir.file(name);
  std::string log;
  EXPECT_EQ(RunShell("ffmpeg -nostdin -v error -y " + args + " " + ShellQuote(out), &log), 0) << name << ": " << log;
  return out;
}

json FFprobe(const std::string& file) {
  std::string out;
  RunShell("ffprobe -v error -print_format json -show_format -show_streams " + ShellQuote(file) + " 2>/dev/null", &out);
  return json::parse(out, nullptr, false);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The tags ffprobe sees: the container's, then those of the streams (Ogg
// keeps its comments with the stream); names in lower case.
std::map<std::string, std::string> ProbeTags(const json& probe) {
  std::map<std::string, std::string> tags;
  auto take = [&tags](const json& holder) {
    if (!holder.contains("tags")) return;
    for (auto it = holder["tags"].begin(); it != holder["tags"].end(); ++it)
      tags.emplace(Lower(it.key()), it.value().get<std::string>());
  };
  take(probe["format"]);
  for (const json& s : probe["streams"]) take(s);
  return tags;
}

// ffprobe's codec names and the format names of the media-information tool.
const std::map<std::string, std::string> kFormatOfCodec = {
    {"h264", "AVC"},         {"aac", "AAC LC"},         {"mp3", "MPEG Audio"}, {"mp2", "MPEG Audio"},
    {"flac", "FLAC"},        {"vorbis", "Vorbis"},      {"pcm_s16le", "PCM"},  {"mpeg2video", "MPEG Video"},
    {"mpeg4", "MPEG-4 Visual"}};

double Rate(const std::string& text) {
  int num = 0, den = 0;
  return sscanf(text.c_str(), "%d/%d", &num, &den) == 2 && den ? static_cast<double>(num) / den : 0;
}

const char* const kTags =
    "-metadata title=Song -metadata artist=Singer -metadata album=Record -metadata genre=Rock -metadata date=2003 "
    "-metadata track=7 -metadata comment=Nice";
const char* const kVideo = "-f lavfi -i testsrc=size=176x144:rate=25";
const char* const kSmallVideo = "-f lavfi -i testsrc=size=160x120:rate=25";

// Every container the encoders here write, analysed as it comes.
TEST_F(AnalyzeTest, GeneratedFilesMatchFFprobe) {
  const std::string srt = media_.write("s.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
  const struct {
    const char* name;
    std::string args;
    bool text;
  } rows[] = {
      {"a.mp3", std::string("-f lavfi -i sine=sample_rate=44100 -t 2 -ac 2 -c:a libmp3lame -b:a 128k ") + kTags, false},
      {"a.flac", std::string("-f lavfi -i sine=sample_rate=48000 -t 2 -c:a flac ") + kTags, false},
      {"a.ogg", std::string("-f lavfi -i sine=sample_rate=22050 -t 2 -c:a libvorbis ") + kTags, false},
      {"v.mp4", std::string(kVideo) + " -f lavfi -i sine=sample_rate=44100 -t 2 -c:v libx264 -c:a aac " + kTags, false},
      {"two.mkv",
       std::string(kSmallVideo) +
           " -f lavfi -i sine=sample_rate=44100 -f lavfi -i sine=frequency=880:sample_rate=48000 -i " +
           ShellQuote(srt) +
           " -t 2 -map 0 -map 1 -map 2 -map 3 -c:v libx264 -c:a:0 aac -ac:a:0 2 -c:a:1 libvorbis -c:s srt"
           " -metadata title='A \"quoted\" title; $(rm -rf x)' -metadata artist=Art",
       true},
      // MPlayer decodes mono MPEG audio to two channels and says so, so the
      // MPEG audio of these two is stereo.
      {"v.ts", std::string(kSmallVideo) + " -f lavfi -i sine=sample_rate=48000 -t 2 -ac 2 -c:v mpeg2video -c:a mp2",
       false},
      {"v.avi",
       std::string(kSmallVideo) + " -f lavfi -i sine=sample_rate=44100 -t 2 -ac 2 -c:v mpeg4 -c:a libmp3lame", false},
      {"a.wav", "-f lavfi -i sine=sample_rate=44100 -t 2 -ac 2 -c:a pcm_s16le", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = MakeClip(media_, r.name, r.args);
    const json probe = FFprobe(file);
    ASSERT_TRUE(probe.is_object());
    TaskItem* t = Task(file);
    ASSERT_EQ(AnalyzeTask(t, false), 0);
    EXPECT_TRUE(t->HasFlag(kTaskAnalysed));

    EXPECT_NEAR(t->durationMs, std::stod(probe["format"]["duration"].get<std::string>()) * 1000, kDurationToleranceMs);
    EXPECT_EQ(t->sizeKB, GetFileBytes(file) / 1024);
    EXPECT_EQ(t->targetSizeKB, t->sizeKB / 2);
    EXPECT_GT(t->containerBitrate, 0);
    EXPECT_EQ(t->HasFlag(kTaskHasText), r.text);
    EXPECT_FALSE(t->HasFlag(kTaskKeepDest));

    const AudioStreamInfo* a = t->audioStreams;
    const VideoStreamInfo* v = t->videoStreams;
    int audio = 0, video = 0;
    for (const json& s : probe["streams"]) {
      const std::string type = s["codec_type"];
      const std::string codec = s["codec_name"];
      if (type == "audio") {
        ++audio;
        ASSERT_NE(a, nullptr) << "audio stream " << audio;
        ASSERT_NE(a->codec, nullptr);
        EXPECT_EQ(a->codec, kFormatOfCodec.at(codec));
        EXPECT_EQ(a->sampleRate, std::stoi(s["sample_rate"].get<std::string>()));
        EXPECT_EQ(a->channels, s["channels"].get<int>());
        a = a->next;
      } else if (type == "video") {
        ++video;
        ASSERT_NE(v, nullptr) << "video stream " << video;
        ASSERT_NE(v->format, nullptr);
        EXPECT_EQ(v->format, kFormatOfCodec.at(codec));
        EXPECT_EQ(v->width, s["width"].get<int>());
        EXPECT_EQ(v->height, s["height"].get<int>());
        ASSERT_GT(v->fpsDen, 0);
        EXPECT_NEAR(static_cast<double>(v->fpsNum) / v->fpsDen, Rate(s["r_frame_rate"]), 0.01);
        EXPECT_EQ(v->scanMode, 'p');
        v = v->next;
      }
    }
    EXPECT_EQ(CountAudioStreams(t), audio);
    EXPECT_EQ(CountVideoStreams(t), video);
    EXPECT_EQ((t->categories & kCatAudio) != 0, audio > 0);
    EXPECT_EQ((t->categories & kCatVideo) != 0, video > 0);
    if (t->videoStreams) {
      EXPECT_EQ(t->cropWidth, t->videoStreams->width);
      EXPECT_EQ(t->cropHeight, t->videoStreams->height);
    }

    // The tags as ffprobe reads them, as text and exactly.
    const std::map<std::string, std::string> tags = ProbeTags(probe);
    const struct {
      const char* key;
      char* TaskItem::*field;
    } texts[] = {{"title", &TaskItem::title},
                 {"artist", &TaskItem::artist},
                 {"album", &TaskItem::album},
                 {"genre", &TaskItem::genre},
                 {"comment", &TaskItem::comment}};
    for (const auto& f : texts) {
      auto it = tags.find(f.key);
      if (it != tags.end()) {
        EXPECT_STREQ(t->*f.field, it->second.c_str()) << f.key;
      }
    }
    if (tags.count("date")) {
      EXPECT_EQ(t->year, std::stoi(tags.at("date")));
    }
    if (tags.count("track")) {
      EXPECT_EQ(t->trackNumber, std::stoi(tags.at("track")));
    }
    EXPECT_EQ(t->HasFlag(kTaskHasTags), tags.count("title") > 0);
  }
}

// A tag read from a file is text: a command line quotes it as one argument
// and a file name keeps it inside its folder, whatever it holds.
TEST_F(AnalyzeTest, TagsFromAFileStayText) {
  const std::string title = "../../etc/x \"q\" $(Artist) \\";
  const std::string file = MakeClip(media_, "t.mp3",
                                    "-f lavfi -i sine -t 1 -c:a libmp3lame -metadata title=" + ShellQuote(title) +
                                        " -metadata artist=" + ShellQuote("-rf"));
  TaskItem* t = Task(file);
  ASSERT_EQ(AnalyzeTask(t, false), 0);
  ASSERT_STREQ(t->title, title.c_str());
  const std::vector<std::string> args =
      SplitCommandLine(ExpandTaskMacros(nullptr, "tool --title \"$(Title)\" --artist \"$(Artist)\" end", t).c_str());
  ASSERT_EQ(args.size(), 6u);
  // The tag variables turn double quotes into single ones.
  EXPECT_EQ(args[2], "../../etc/x 'q' $(Artist) \\");
  EXPECT_EQ(args[4], "-rf");
  EXPECT_EQ(args[5], "end");
  const std::string name = ExpandTaskMacrosForPath(nullptr, "$(Title).mp3", t);
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_EQ(name.find(".."), std::string::npos) << name;
}

TEST_F(AnalyzeTest, FilesNoToolReadsFail) {
  const struct {
    const char* name;
    std::string content;  // empty: the file does not exist
  } rows[] = {
      {"missing.mkv", ""},
      {"junk.mkv", std::string(5000, '\x5a')},
      {"empty.mp4", std::string(1, '\0')},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = r.content.empty() ? media_.file(r.name) : media_.write(r.name, r.content);
    TaskItem* t = Task(file);
    EXPECT_EQ(AnalyzeTask(t, false), -1);
    EXPECT_TRUE(t->HasFlag(kTaskAnalysed)) << "not probed again in this run";
    EXPECT_EQ(t->sizeKB, static_cast<int>(std::max<int64_t>(GetFileBytes(file), 0) / 1024));
    EXPECT_EQ(t->audioStreams, nullptr);
    EXPECT_EQ(t->videoStreams, nullptr);
    EXPECT_EQ(AnalyzeTask(t, false), 0) << "an analysed task answers at once";
  }
  EXPECT_EQ(AnalyzeTask(nullptr, false), -1);
  TaskItem* none = Task("");
  EXPECT_EQ(AnalyzeTask(none, false), -1);
}

// A media-information tool that writes garbage leaves the file to the
// fallback probes: for an MPEG-4 file the mp4info track list.
TEST_F(AnalyzeTest, GarbageReportFallsBackToTheTrackList) {
  const std::string file =
      MakeClip(media_, "v.mp4", std::string(kVideo) + " -f lavfi -i sine -t 1 -c:v libx264 -c:a aac");
  ToolDir();
  CountingTool("tools/mediainfo", "<<< this is no report");
  TaskItem* t = Task(file);
  // The default first context would copy without a muxer: use a muxer.
  CTranscodeContext ctx(0);
  ctx.muxerIndex = kMuxerFFmpeg;
  t->contexts[0] = &ctx;
  ASSERT_EQ(AnalyzeTask(t, false), 0);
  EXPECT_EQ(Runs("mediainfo"), 1);
  ASSERT_NE(t->videoStreams, nullptr);
  EXPECT_EQ(t->videoStreams->width, 176);
  ASSERT_NE(t->videoStreams->profile, nullptr);
  EXPECT_EQ(std::string(t->videoStreams->profile).rfind("H264", 0), 0u);
  ASSERT_NE(t->audioStreams, nullptr);
  EXPECT_EQ(t->audioStreams->sampleRate, 44100);
  EXPECT_NEAR(t->durationMs, 1000, kDurationToleranceMs);
}

// The track list is not read when the first context copies its video with
// MEncoder and has no muxer.
TEST_F(AnalyzeTest, TrackListSkippedForACopyWithoutMuxer) {
  ToolDir();
  CountingTool("tools/mediainfo", "");
  CountingTool("tools/mp4info", "x\nTrack\n1\taudio\tAAC, 1.000 secs, 64 kbps, 8000 Hz\n");
  const struct {
    int muxer;
    int runs;
  } rows[] = {{-1, 0}, {kMuxerMp4box, 1}};
  int expected = 0;
  for (const auto& r : rows) {
    TaskItem* t = Task(media_.write("m" + std::to_string(r.muxer) + ".m4a", "x"));
    CTranscodeContext ctx(0);
    ASSERT_EQ(ctx.videoEncoderIndex, kVideoEncMencoder);
    ctx.muxerIndex = r.muxer;
    t->contexts[0] = &ctx;
    EXPECT_EQ(AnalyzeTask(t, false), r.runs ? 0 : -1) << r.muxer;
    t->contexts[0] = nullptr;
    expected += r.runs;
    EXPECT_EQ(Runs("mp4info"), expected) << r.muxer;
  }
  // No context at all: the track list is read.
  TaskItem* t = Task(media_.write("plain.3gp", "x"));
  EXPECT_EQ(AnalyzeTask(t, true), 0);
  EXPECT_EQ(Runs("mp4info"), expected + 1);
  // Files outside the MPEG-4 family never reach it.
  TaskItem* mkv = Task(media_.write("plain.mkv", "x"));
  EXPECT_EQ(AnalyzeTask(mkv, false), -1);
  EXPECT_EQ(Runs("mp4info"), expected + 1);
  EXPECT_EQ(Runs("mediainfo"), 4);
}

// Which probes run for a file, by its kind and by what the report found.
TEST_F(AnalyzeTest, ProbesChosenByKindAndReport) {
  ToolDir();
  CountingTool("tools/mp4info", "");
  const std::string report =
      "<Mediainfo><File><track type=\"Video\"><CodecID>avc1</CodecID></track></File></Mediainfo>";
  const std::string dfsc =
      "<Mediainfo><File><track type=\"Video\"><CodecID>DFSC</CodecID></track></File></Mediainfo>";
  const struct {
    const char* name;
    const std::string* output;  // null: the tool writes garbage
    bool skipPlayer;
    int player, trackList;
  } rows[] = {
      // A report with streams: the player adds to it, but not for
      // QuickTime, nor for a DFSC video stream.
      {"a.mkv", &report, false, 1, 0},
      {"b.mkv", &report, true, 1, 0},
      {"c.mov", &report, false, 0, 0},
      {"d.mkv", &dfsc, false, 0, 0},
      // No report: the player, and the track list for the MPEG-4 family.
      {"e.mkv", nullptr, false, 1, 0},
      {"f.mkv", nullptr, true, 0, 0},
      {"g.mp4", nullptr, false, 1, 1},
      {"h.mp4", nullptr, true, 0, 1},
      // Monkey's Audio has a probe of its own.
      {"i.ape", nullptr, false, 0, 0},
  };
  int player = 0, trackList = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CountingTool("tools/mediainfo", r.output ? *r.output : std::string("<<< garbage"));
    TaskItem* t = Task(media_.write(r.name, "x"));
    AnalyzeTask(t, r.skipPlayer);
    player += r.player;
    trackList += r.trackList;
    EXPECT_EQ(Runs("mplayer"), player);
    EXPECT_EQ(Runs("mp4info"), trackList);
  }
}

// A report that cannot be read leaves the file to the MPlayer prober.
TEST_F(AnalyzeTest, GarbageReportFallsBackToThePlayer) {
  const std::string file = MakeClip(
      media_, "v.mkv", std::string(kSmallVideo) + " -f lavfi -i sine=sample_rate=48000 -t 1 -c:v libx264 -c:a flac");
  ToolDir();
  Shipped("codecs/mplayer");
  CountingTool("tools/mediainfo", "<<< this is no report");
  TaskItem* t = Task(file);
  ASSERT_EQ(AnalyzeTask(t, false), 0);
  ASSERT_NE(t->videoStreams, nullptr);
  EXPECT_EQ(t->videoStreams->width, 160);
  EXPECT_EQ(t->videoStreams->height, 120);
  ASSERT_NE(t->audioStreams, nullptr);
  EXPECT_EQ(t->audioStreams->sampleRate, 48000);
  EXPECT_NEAR(t->durationMs, 1000, 100);
  // Without the player the file is not described.
  TaskItem* skipped = Task(file);
  EXPECT_EQ(AnalyzeTask(skipped, true), -1);
}

TEST_F(AnalyzeTest, KindsThatNeedNoAnalysis) {
  ToolDir();
  CountingTool("tools/mediainfo", "");
  const struct {
    const char* name;
    unsigned categories;
  } rows[] = {{"list.m3u", kCatPlaylist}, {"list.lst", kCatPlaylist}, {"notes.txt", kCatText}};
  for (const auto& r : rows) {
    TaskItem* t = Task(media_.file(r.name));
    EXPECT_EQ(AnalyzeTask(t, false), 0) << r.name;
    EXPECT_TRUE(t->HasFlag(kTaskAnalysed)) << r.name;
    EXPECT_EQ(t->categories, r.categories) << r.name;
  }
  EXPECT_EQ(Runs("mediainfo"), 0);
}

// The report of a canned file: 10 s, one audio stream of 128 kbit/s and one
// video stream of 600 kbit/s, no overall bitrate.
const char* const kTenSecondReport =
    "<Mediainfo><File>"
    "<track type=\"General\"><Duration_String>10s 0ms</Duration_String></track>"
    "<track type=\"Video\"><BitRate_String>600 Kbps</BitRate_String><Width_String>320 pixel</Width_String>"
    "<Height_String>240 pixel</Height_String></track>"
    "<track type=\"Audio\"><BitRate_String>128 Kbps</BitRate_String></track>"
    "</File></Mediainfo>";

TEST_F(AnalyzeTest, ContainerFiguresFromTheReport) {
  ToolDir();
  CountingTool("tools/mediainfo", kTenSecondReport);
  TaskItem* t = Task(media_.write("a.mkv", std::string(3000, 'x')));
  t->sizeKB = 1000;
  ASSERT_EQ(AnalyzeTask(t, false), 0);
  EXPECT_EQ(t->durationMs, 10000);
  EXPECT_EQ(t->containerBitrate, 819200);
  EXPECT_EQ(t->overhead, 1113);
  EXPECT_EQ(t->targetSizeKB, 500);
  EXPECT_EQ(t->cropWidth, 320);
  EXPECT_EQ(t->cropHeight, 240);
  // A second call probes nothing.
  EXPECT_EQ(AnalyzeTask(t, false), 0);
  EXPECT_EQ(Runs("mediainfo"), 1);
  // The size of the file when the task has none; a crop size is kept.
  TaskItem* u = Task(media_.write("b.mkv", std::string(3000, 'x')));
  u->cropWidth = 100;
  ASSERT_EQ(AnalyzeTask(u, false), 0);
  EXPECT_EQ(u->sizeKB, 2);
  EXPECT_EQ(u->targetSizeKB, 1);
  EXPECT_EQ(u->cropWidth, 100);
  EXPECT_EQ(u->cropHeight, 240);
}

TEST(ContainerFigures, ArithmeticInWideTypes) {
  const struct {
    int sizeKB, durationMs, containerBitrate, video, audio;
    int wantBitrate, wantOverhead;
  } rows[] = {
      {1000, 10000, 0, 600000, 128000, 819200, 1113},
      // Streams without known bitrates: the whole bitrate is overhead
      // (819200 × 10000 does not fit 32 bits).
      {1000, 10000, 0, 0, 0, 819200, 10000},
      // 1 KB in 2 s: sizeKB × 8 / durationMs alone would give 0.
      {1, 2000, 0, 0, 0, 4096, 10000},
      // 4 GB in one second is kept within the field.
      {4000000, 1000, 0, 0, 0, INT_MAX, 10000},
      // Streams that add up to more than the container: a negative overhead.
      {1000, 10000, 500000, 600000, 0, 500000, -2000},
      // Nothing without a duration.
      {1000, 0, 0, 600000, 0, 0, 0},
  };
  for (const auto& r : rows) {
    TaskItem t;
    t.sizeKB = r.sizeKB;
    t.durationMs = r.durationMs;
    t.containerBitrate = r.containerBitrate;
    AppendVideoStream(&t)->bitrate = r.video;
    AppendAudioStream(&t)->bitrate = r.audio;
    SetContainerFigures(&t);
    EXPECT_EQ(t.containerBitrate, r.wantBitrate) << r.sizeKB << " KB in " << r.durationMs << " ms";
    EXPECT_EQ(t.overhead, r.wantOverhead) << r.sizeKB << " KB in " << r.durationMs << " ms";
    FreeTask(&t);
  }
}

std::vector<std::pair<int, std::string>> g_statuses;
int RecordStatus(int code, const void* data, intptr_t) {
  if (code == kNotifyStatus) g_statuses.emplace_back(code, data ? static_cast<const char*>(data) : "(none)");
  return 0;
}

TEST_F(AnalyzeTest, StatusTextWhileAnalysing) {
  ToolDir();
  CountingTool("tools/mediainfo", kTenSecondReport);
  g_statuses.clear();
  g_coreContext.callback = RecordStatus;
  // A QuickTime file: no MPlayer refinement after the report.
  TaskItem* t = Task(media_.write("a.mov", "x"));
  ASSERT_EQ(AnalyzeTask(t, false), 0);
  ASSERT_EQ(g_statuses.size(), 2u);
  EXPECT_EQ(g_statuses[0].second, "analyze_stream");
  EXPECT_EQ(g_statuses[1].second, "(none)");
}

// One source is probed at a time, whichever threads analyse, and a task
// that two threads analyse at once is probed once.
TEST_F(AnalyzeTest, OneProbeAtATime) {
  const std::string dir = ToolDir();
  tools_.write("report.xml", kTenSecondReport);
  Tool("tools/mediainfo", "D=" + ShellQuote(dir) +
                        "\nmkdir \"$D/busy\" 2>/dev/null || echo overlap >> \"$D/overlaps\"\n"
                        "echo run >> \"$D/runs-mediainfo\"\nsleep 0.05\nrmdir \"$D/busy\" 2>/dev/null\n"
                        "cat \"$D/report.xml\"\n");
  constexpr int kTasks = 4;
  std::vector<TaskItem*> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(Task(media_.write("p" + std::to_string(i) + ".mkv", "x")));
  std::vector<int> results(kTasks * 2, 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTasks * 2; ++i)
    threads.emplace_back([&, i] { results[i] = AnalyzeTask(tasks[i % kTasks], false); });
  for (std::thread& th : threads) th.join();
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_EQ(Runs("mediainfo"), kTasks);
  EXPECT_FALSE(FileExist(dir + "/overlaps"));
}

// The text report that the web interface and the file details show is made
// only for the source of a queued task, with the file as one argument; the
// other tool numbers give nothing.
TEST_F(AnalyzeTest, MediaToolRunnerReportsOnlyQueuedSources) {
  ToolDir();
  Tool("tools/mediainfo", "echo run >> " + ShellQuote(tools_.file("runs-mediainfo")) +
                        "\nprintf 'General\\nFile : %s|%s\\n' \"$1\" \"$2\"\n");
  TaskItem* queued = Task("/media/queued \"one\" $(x).mkv");
  TaskItem* other = CopyTask(&g_queue.defaultTask, "/etc/passwd");
  EXPECT_EQ(RunMediaTool(0, 0, other), nullptr);
  EXPECT_EQ(RunMediaTool(0, 0, nullptr), nullptr);
  EXPECT_EQ(Runs("mediainfo"), 0);
  const char* report = RunMediaTool(0, 0, queued);
  ASSERT_NE(report, nullptr);
  EXPECT_STREQ(report, "General\nFile : /media/queued \"one\" $(x).mkv|\n");
  EXPECT_EQ(RunMediaTool(2, 0, queued), nullptr);
  EXPECT_EQ(RunMediaTool(1, 0, queued), nullptr);
  EXPECT_EQ(Runs("mediainfo"), 1);
  // A copy of a queued task's source is that source.
  TaskItem* copy = CopyTask(queued, nullptr);
  EXPECT_NE(RunMediaTool(0, 0, copy), nullptr);
  DeleteTaskCopy(copy);
  DeleteTaskCopy(other);
}

// The queue file keeps the text-stream flag apart from the stored
// destination, and an older file's flags read as they always did.
TEST_F(AnalyzeTest, QueueFileKeepsTheTextFlagApart) {
  TaskItem* t = Task("/media/a.mkv");
  AppendAudioStream(t)->sampleRate = 44100;
  t->SetFlag(kTaskAnalysed | kTaskHasText);
  const std::string file = media_.file("queue.xml");
  ASSERT_EQ(SaveQueueXml(file.c_str()), 1);
  const std::string saved = ReadFile(file);
  ClearQueue();
  tasks_.clear();
  TaskItem* back = LoadQueueXml(file);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->HasFlag(kTaskHasText));
  EXPECT_FALSE(back->HasFlag(kTaskKeepDest));
  ClearQueue();
  // An older file: 0x80 is the stored destination.
  const std::string flags = std::to_string(kTaskAnalysed | kTaskHasText);
  const size_t at = saved.find(flags);
  ASSERT_NE(at, std::string::npos) << saved;
  std::string old = saved;
  old.replace(at, flags.size(), std::to_string(kTaskAnalysed | kTaskKeepDest));
  const std::string oldFile = media_.write("old.xml", old);
  TaskItem* older = LoadQueueXml(oldFile);
  ASSERT_NE(older, nullptr);
  EXPECT_TRUE(older->HasFlag(kTaskKeepDest));
  EXPECT_FALSE(older->HasFlag(kTaskHasText));
}

}  // namespace
