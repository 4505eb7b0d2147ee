// The media analysis tools: the report texts, the media-information XML
// report and the mp4info track list read into a task, the tools run as
// they are installed (Debian's mediainfo, our mp4info on ffprobe) and as
// tools that fail or write garbage.
#include "sources/mediatool.h"

#include "core/task.h"
#include "platform/files.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A pool task that is freed with the object.
struct ScopedTask {
  // Owned by the object. Pass get() on rather than copying a ScopedTask, since each copy would
  // free the same task, and use no stream or string read through it after the scope ends.
  TaskItem* t;
  explicit ScopedTask(const char* path = "/media/clip.mkv") : t(NewTask(path)) {}
  ~ScopedTask() { FreeTask(t); }
  TaskItem* operator->() const { return t; }
  TaskItem* get() const { return t; }
};

// A program folder whose tools/ holds shell scripts in place of the tools;
// the program looks there while the object lives.
class FakeTools : public TempDir {
 public:
  // TempDir is a base class, so path() is ready here. The slash at the end is needed because the
  // application path is given as a folder prefix, as InstalledTools does too.
  FakeTools() { SetAppPathForTesting(path() + "/"); }
  // Runs before the TempDir base is destroyed, so the path is reset while the folder object still
  // exists.
  ~FakeTools() { SetAppPathForTesting(""); }
  void Tool(const std::string& name, const std::string& script) {
    const std::string p = write("tools/" + name, "#!/bin/sh\n" + script);
    // Without the execute bit the shell could not start the script by its name.
    chmod(p.c_str(), 0755);
  }
  // A tool that notes each run in a file and then prints text.
  void CountingTool(const std::string& name, const std::string& text) {
    // The text goes through a file instead of an echo in the script, so quotes, percent signs and
    // line ends in it reach the caller unchanged.
    write("out-" + name, text);
    // The log is appended to, not overwritten: one line for each run is what Runs counts.
    Tool(name, "echo run >> " + ShellQuote(file("runs-" + name)) + "\ncat " + ShellQuote(file("out-" + name)) + "\n");
  }
  // A tool that has not been started has no log yet. NetworkPathsRunNothing relies on that
  // counting as 0.
  int Runs(const std::string& name) const {
    const std::string s = ReadFile(file("runs-" + name));
    int n = 0;
    // Steps past each match before searching again: "run\nrun\n" matches at 0 and 4 and gives 2.
    for (size_t p = 0; (p = s.find("run", p)) != std::string::npos; p += 3) ++n;
    return n;
  }
};

// The program folder of the build: the shipped mp4info stand-in, and
// Debian's mediainfo on PATH.
class InstalledTools : public ::testing::Test {
 protected:
  void SetUp() override { SetAppPathForTesting(FQ_PROG_DIR "/"); }
  // Puts the path back after each test, so a test that sets none does not inherit the build
  // folder.
  void TearDown() override { SetAppPathForTesting(""); }
};

// Makes a media file with ffmpeg and returns its path, even when ffmpeg failed. The arguments go
// into the shell command as they are, so a caller must quote file names inside them; only the
// output name is quoted here.
std::string MakeClip(const TempDir& dir, const std::string& name, const std::string& args) {
  const std::string out = dir.file(name);
  std::string log;
  // -nostdin keeps ffmpeg from reading the test's input and -y from asking about an existing file.
  // The check is an EXPECT because an ASSERT returns without a value, which a function returning a
  // string cannot do.
  EXPECT_EQ(RunShell("ffmpeg -nostdin -v error -y " + args + " " + ShellQuote(out), &log), 0) << log;
  return out;
}

// What ffprobe says about a file.
nlohmann::json FFprobe(const std::string& file) {
  std::string out;
  // The error output is dropped so that only JSON reaches the parser.
  RunShell("ffprobe -v error -print_format json -show_format -show_streams " + ShellQuote(file) + " 2>/dev/null", &out);
  // With exceptions turned off, unparsable output gives a discarded value instead of a throw. A
  // caller must therefore test is_object() before reading fields.
  return nlohmann::json::parse(out, nullptr, false);
}

// A media-information report as Debian's tool writes it (--output=OLDXML
// --language=raw), with the tracks given.
std::string Report(const std::string& tracks) {
  // Supplies only the declaration and the outer elements. The tracks are inserted unescaped, so
  // they must already be valid XML.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Mediainfo version=\"23.04\">\n<File>\n" + tracks +
         "</File>\n</Mediainfo>\n";
}

// The report Debian's mediainfo writes for a Matroska file with H.264
// video, AAC and Vorbis audio and a subtitle track (trimmed).
const char* const kMatroskaTracks = R"(<track type="General">
<Format_String>Matroska</Format_String>
<Duration_String>2s 23ms</Duration_String>
<OverallBitRate_String>145 Kbps</OverallBitRate_String>
<Movie>A &quot;quoted&quot; title / with a slash</Movie>
<ARTIST>Art</ARTIST>
</track>
<track type="Video">
<ID_String>1</ID_String>
<Format_String>AVC</Format_String>
<Format_Profile>High@L1.1</Format_Profile>
<CodecID>V_MPEG4/ISO/AVC</CodecID>
<Duration_String>2s 0ms</Duration_String>
<Width_String>160 pixel</Width_String>
<Height_String>120 pixel</Height_String>
<DisplayAspectRatio_String>4:3</DisplayAspectRatio_String>
<FrameRate_String>25.000 fps</FrameRate_String>
<ScanType_String>Progressive</ScanType_String>
</track>
<track type="Audio" typeorder="1">
<ID_String>2</ID_String>
<Format_String>AAC LC</Format_String>
<Duration_String>2s 23ms</Duration_String>
<Channel_s__String>2 channel</Channel_s__String>
<SamplingRate_String>44.1 KHz</SamplingRate_String>
</track>
<track type="Audio" typeorder="2">
<ID_String>3</ID_String>
<Format_String>Vorbis</Format_String>
<Duration_String>2s 3ms</Duration_String>
<BitRate_String>80.0 Kbps</BitRate_String>
<Channel_s__String>1 channel</Channel_s__String>
<SamplingRate_String>48.0 KHz</SamplingRate_String>
</track>
<track type="Text">
<ID_String>4</ID_String>
<Format_String>UTF-8</Format_String>
</track>
)";

// ---- report texts ----

TEST(MediaTool, DurationTexts) {
  // Each number is scaled by its unit and the parts are added up: "1h 23mn 45s 120ms" is 3600000 +
  // 1380000 + 45000 + 120 = 5025120. Minutes are written "mn", which must not be taken for "ms".
  const struct {
    const char* text;
    int ms;
  } rows[] = {
      {"2h 5mn", 7500000},
      {"450ms", 450},
      {"1mn 30s", 90000},
      {"2s 23ms", 2023},
      {"1h 23mn 45s 120ms", 5025120},
      {"1s 920ms", 1920},
      {"", 0},
      {"unknown", 0},
      {"12x 3s", 3000},                // a number with another unit adds nothing
      {"99999999h", INT_MAX},          // kept within the field
  };
  for (const auto& r : rows) EXPECT_EQ(ParseDurationText(r.text), r.ms) << r.text;
  // An absent text counts as no duration, so null needs no check before the call.
  EXPECT_EQ(ParseDurationText(nullptr), 0);
}

TEST(MediaTool, BitrateTexts) {
  // Results are in bits per second, with K as 1000 and M as 1000000. In "1 411 Kbps" the blank is
  // followed by three digits, so the number is 1411. Values too large for an int stop at INT_MAX
  // instead of wrapping.
  const struct {
    const char* text;
    int bitrate;
  } rows[] = {
      {"1411Kbps", 1411000},
      {"1 411 Kbps", 1411000},  // digit groups are one number
      {"1.5 Mbps", 1500000},
      {"145 Kbps", 145000},
      {"705.6 Kbps", 705600},   // not 705599: whole bits, not single precision
      {"44.8 Kbps", 44800},
      {"128000", 128000},
      {"2 channel", 2},         // a blank before fewer than three digits ends it
      {"Kbps", 0},
      {"", 0},
      {"99999999 Mbps", INT_MAX},
  };
  for (const auto& r : rows) EXPECT_EQ(ParseBitrateText(r.text), r.bitrate) << r.text;
  EXPECT_EQ(ParseBitrateText(nullptr), 0);
}

// ---- the XML report ----

TEST(MediaInfoXml, MatroskaReportFillsTheTask) {
  ScopedTask t;
  ASSERT_TRUE(ReadMediaInfoXml(Report(kMatroskaTracks), t.get()));
  // The overall duration and the longest stream agree here, both 2023 ms, so this does not show
  // which one wins; the Durations test does.
  EXPECT_EQ(t->durationMs, 2023);
  EXPECT_EQ(t->containerBitrate, 145000);
  EXPECT_STREQ(t->containerFormat, "Matroska");
  // Tag texts arrive exactly as the file holds them.
  EXPECT_STREQ(t->title, "A \"quoted\" title / with a slash");
  EXPECT_STREQ(t->artist, "Art");
  EXPECT_TRUE(t->HasFlag(kTaskHasTags));

  // An ASSERT, because the lines below read through the head of the list and would crash on an
  // empty one.
  ASSERT_EQ(CountVideoStreams(t.get()), 1);
  const VideoStreamInfo* v = t->videoStreams;
  EXPECT_EQ(v->id, 0) << "the first video stream of an empty list keeps id 0";
  EXPECT_STREQ(v->format, "AVC");
  EXPECT_STREQ(v->codec, "V_MPEG4/ISO/AVC");
  EXPECT_STREQ(v->profile, "High@L1.1");
  EXPECT_EQ(v->duration, 2000);
  EXPECT_EQ(v->width, 160);
  EXPECT_EQ(v->height, 120);
  // The rate is kept as a fraction: "25.000 fps" becomes 25/1.
  EXPECT_EQ(v->fpsNum, 25);
  EXPECT_EQ(v->fpsDen, 1);
  EXPECT_EQ(v->darNum, 4);
  EXPECT_EQ(v->darDen, 3);
  // Pixel aspect is the display aspect times height over width: 4 * 120 / 160 / 3 = 1.
  EXPECT_DOUBLE_EQ(v->pixelAspect, 1.0);
  EXPECT_EQ(v->scanMode, 'p');

  // Audio streams keep the ids of the report, 2 and 3, while the first video stream above went
  // from 1 to 0. They are listed in the order of the report.
  ASSERT_EQ(CountAudioStreams(t.get()), 2);
  const AudioStreamInfo* a = t->audioStreams;
  EXPECT_EQ(a->id, 2);
  EXPECT_STREQ(a->codec, "AAC LC");
  EXPECT_EQ(a->sampleRate, 44100);
  EXPECT_EQ(a->channels, 2);
  EXPECT_EQ(a->duration, 2023);
  a = a->next;
  EXPECT_EQ(a->id, 3);
  EXPECT_STREQ(a->codec, "Vorbis");
  EXPECT_EQ(a->sampleRate, 48000);
  EXPECT_EQ(a->channels, 1);
  // Only the second audio track states a bitrate, so this also shows that the value lands on the
  // stream of its own element.
  EXPECT_EQ(a->bitrate, 80000);
}

// A text stream has its own flag: it never pins the output to a stored
// destination.
TEST(MediaInfoXml, TextStreamSetsItsOwnFlag) {
  ScopedTask t;
  ASSERT_TRUE(ReadMediaInfoXml(Report("<track type=\"Text\"><ID_String>3</ID_String></track>\n"), t.get()));
  EXPECT_TRUE(t->HasFlag(kTaskHasText));
  EXPECT_FALSE(t->HasFlag(kTaskKeepDest));
}

TEST(MediaInfoXml, TagsByTheNamesEachContainerGets) {
  // A null artist means that the tag must stay unset: EXPECT_STREQ takes null and matches it only
  // with null. The last two rows hold the same names in swapped order, and both times Track wins
  // over Movie and Comment over Description.
  const struct {
    const char* general;
    const char* title;
    const char* artist;
    const char* comment;
  } rows[] = {
      // ID3 (MP3)
      {"<Track>Song</Track><Performer>Singer</Performer><comment>Nice</comment>", "Song", "Singer", "Nice"},
      // Vorbis comments (Ogg, FLAC)
      {"<Track>Song</Track><Performer>Singer</Performer><Description>Nice</Description>", "Song", "Singer", "Nice"},
      // MPEG-4
      {"<Movie>Song</Movie><Performer>Singer</Performer><Comment>Nice</Comment>", "Song", "Singer", "Nice"},
      // The first choice wins over another name, whatever the order.
      {"<Movie>Film</Movie><Track>Song</Track><Description>D</Description><Comment>C</Comment>", "Song", nullptr,
       "C"},
      {"<Track>Song</Track><Movie>Film</Movie><Comment>C</Comment><Description>D</Description>", "Song", nullptr,
       "C"},
  };
  for (const auto& r : rows) {
    // A new task for each row, so a tag left by the row before cannot make this one pass.
    ScopedTask t;
    ASSERT_TRUE(ReadMediaInfoXml(Report(std::string("<track type=\"General\">") + r.general + "</track>\n"), t.get()));
    EXPECT_STREQ(t->title, r.title) << r.general;
    EXPECT_STREQ(t->artist, r.artist) << r.general;
    EXPECT_STREQ(t->comment, r.comment) << r.general;
  }
  ScopedTask t;
  ASSERT_TRUE(ReadMediaInfoXml(
      Report("<track type=\"General\"><Album>Record</Album><Genre>Rock</Genre><Recorded_Date>2003-05-01</Recorded_Date>"
             "<Track_Position>7</Track_Position></track>\n"),
      t.get()));
  EXPECT_STREQ(t->album, "Record");
  EXPECT_STREQ(t->genre, "Rock");
  // Only the leading year of "2003-05-01" is kept.
  EXPECT_EQ(t->year, 2003);
  EXPECT_EQ(t->trackNumber, 7);
  EXPECT_FALSE(t->HasFlag(kTaskHasTags)) << "only a title marks the tags";
}

TEST(MediaInfoXml, SamplingRates) {
  // A rate with "KHz" is multiplied by 1000, while a bare number is already in Hz. Rates such as
  // 11.025 KHz must come out as exactly 11025, without losing a unit to rounding.
  const struct {
    const char* text;
    int rate;
  } rows[] = {{"44.1 KHz", 44100}, {"48000", 48000}, {"22.05 KHz", 22050}, {"11.025 KHz", 11025}, {"8.0 KHz", 8000}};
  for (const auto& r : rows) {
    ScopedTask t;
    const std::string track =
        std::string("<track type=\"Audio\"><SamplingRate_String>") + r.text + "</SamplingRate_String></track>\n";
    ASSERT_TRUE(ReadMediaInfoXml(Report(track), t.get()));
    ASSERT_NE(t->audioStreams, nullptr);
    EXPECT_EQ(t->audioStreams->sampleRate, r.rate) << r.text;
  }
}

TEST(MediaInfoXml, ScanCharacters) {
  // The case of the letter matters: 'p' is progressive and 'P' is PAFF. Interlaced video without a
  // stated order counts as top field first, 't'; only an order of BFF turns it into 'b'. No scan
  // type at all means progressive.
  const struct {
    const char* fields;
    int scan;
  } rows[] = {
      {"<ScanType_String>Interlaced</ScanType_String>", 't'},
      {"<ScanType_String>MBAFF</ScanType_String>", 'M'},
      {"<ScanType_String>PAFF</ScanType_String>", 'P'},
      {"<ScanType_String>Progressive</ScanType_String>", 'p'},
      {"", 'p'},
      {"<ScanType_String>Interlaced</ScanType_String><ScanOrder_String>BFF</ScanOrder_String>", 'b'},
      {"<ScanType_String>Interlaced</ScanType_String><ScanOrder_String>TFF</ScanOrder_String>", 't'},
  };
  for (const auto& r : rows) {
    ScopedTask t;
    ASSERT_TRUE(ReadMediaInfoXml(Report(std::string("<track type=\"Video\">") + r.fields + "</track>\n"), t.get()));
    ASSERT_NE(t->videoStreams, nullptr);
    EXPECT_EQ(t->videoStreams->scanMode, r.scan) << r.fields;
  }
}

TEST(MediaInfoXml, AspectRatios) {
  // The expected pixel aspect is darNum * height / width / darDen, so 16:9 at 720x576 gives about
  // 1.4222. A decimal aspect becomes a reduced fraction, 2.35 = 235/100 = 47/20, while a size used
  // as the aspect is not reduced: 176x144 stays 176/144.
  const struct {
    const char* dar;
    int width, height;
    int darNum, darDen;
    double pixelAspect;
  } rows[] = {
      {"16:9", 720, 576, 16, 9, 16.0 * 576 / 720 / 9},
      {"4/3", 720, 480, 4, 3, 4.0 * 480 / 720 / 3},
      {"2.35", 1920, 800, 47, 20, 47.0 * 800 / 1920 / 20},
      // Without a display aspect the stream's size is its aspect.
      {nullptr, 176, 144, 176, 144, 1.0},
      {"garbage", 320, 240, 320, 240, 1.0},
  };
  for (const auto& r : rows) {
    ScopedTask t;
    std::string track = "<track type=\"Video\"><Width_String>" + std::to_string(r.width) +
                        " pixel</Width_String><Height_String>" + std::to_string(r.height) + " pixel</Height_String>";
    // A null aspect leaves the whole element out, which is a different case from an element with
    // unreadable text.
    if (r.dar) track += std::string("<DisplayAspectRatio_String>") + r.dar + "</DisplayAspectRatio_String>";
    ASSERT_TRUE(ReadMediaInfoXml(Report(track + "</track>\n"), t.get()));
    const VideoStreamInfo* v = t->videoStreams;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->darNum, r.darNum) << (r.dar ? r.dar : "none");
    EXPECT_EQ(v->darDen, r.darDen) << (r.dar ? r.dar : "none");
    // Compared with a tolerance, since the same product worked out in another order can differ in
    // its last bits.
    EXPECT_NEAR(v->pixelAspect, r.pixelAspect, 1e-9) << (r.dar ? r.dar : "none");
  }
  // A stream with no width leaves its pixel aspect alone.
  ScopedTask t;
  ASSERT_TRUE(ReadMediaInfoXml(
      Report("<track type=\"Video\"><DisplayAspectRatio_String>4:3</DisplayAspectRatio_String></track>\n"), t.get()));
  // The pixel aspect is a division by the width, so without one it cannot be worked out and stays
  // at 0.
  EXPECT_EQ(t->videoStreams->pixelAspect, 0);
}

TEST(MediaInfoXml, StreamsByTheirIds) {
  ScopedTask t;
  // MP3: no ids; a transport stream: ids with their hexadecimal form; a
  // second element with a known id describes the same stream.
  ASSERT_TRUE(ReadMediaInfoXml(Report("<track type=\"Audio\"><Format_String>MPEG Audio</Format_String></track>\n"
                                      "<track type=\"Audio\"><ID_String>257 (0x101)</ID_String>"
                                      "<Channel_s__String>2 channel</Channel_s__String></track>\n"
                                      "<track type=\"Audio\"><ID_String>257 (0x101)</ID_String>"
                                      "<BitRate_String>384 Kbps</BitRate_String></track>\n"
                                      "<track type=\"Video\"><ID_String>256 (0x100)</ID_String></track>\n"
                                      "<track type=\"Video\"><ID_String>300</ID_String></track>\n"
                                      "<track type=\"Video\"><Width_String>64</Width_String></track>\n"),
                               t.get()));
  // Three elements give two streams. The one without an id becomes stream 0; "257 (0x101)" is read
  // as 257, and its second element adds the bitrate to the channels already there.
  ASSERT_EQ(CountAudioStreams(t.get()), 2);
  EXPECT_EQ(t->audioStreams->id, 0);
  EXPECT_STREQ(t->audioStreams->codec, "MPEG Audio");
  EXPECT_EQ(t->audioStreams->next->id, 257);
  EXPECT_EQ(t->audioStreams->next->channels, 2);
  EXPECT_EQ(t->audioStreams->next->bitrate, 384000);
  // The first element has id 256 but is stored as 0, since no transport stream format was
  // reported. The second is added as 300, and the third has no id and so falls to the first
  // stream.
  ASSERT_EQ(CountVideoStreams(t.get()), 2);
  EXPECT_EQ(t->videoStreams->id, 0);
  EXPECT_EQ(t->videoStreams->width, 64) << "an element without an id describes the first stream";
  EXPECT_EQ(t->videoStreams->next->id, 300);
}

// The first video stream keeps id 0, the number the MPlayer prober gives
// it, except in a transport stream, where both name the packet id.
TEST(MediaInfoXml, FirstVideoIdByContainer) {
  // Each row reports the same video id, 256, so the container name alone decides between 256 and
  // 0. The General track comes first, so the container is known when the video track is read.
  const struct {
    const char* container;
    int id;
  } rows[] = {{"MPEG-TS", 256}, {"BDAV", 256}, {"MPEG-PS", 0}, {"Matroska", 0}, {"MPEG-4", 0}};
  for (const auto& r : rows) {
    ScopedTask t;
    ASSERT_TRUE(ReadMediaInfoXml(Report(std::string("<track type=\"General\"><Format_String>") + r.container +
                                        "</Format_String></track>\n<track type=\"Video\"><ID_String>256 (0x100)"
                                        "</ID_String></track>\n"),
                                 t.get()));
    ASSERT_EQ(CountVideoStreams(t.get()), 1) << r.container;
    EXPECT_EQ(t->videoStreams->id, r.id) << r.container;
  }
}

TEST(MediaInfoXml, Durations) {
  // A transport stream's overall duration ends before its streams do: the
  // task lasts as long as its longest stream.
  const std::string ts = "<track type=\"General\"><Duration_String>1s 920ms</Duration_String></track>\n"
                         "<track type=\"Video\"><Duration_String>2s 0ms</Duration_String></track>\n"
                         "<track type=\"Audio\"><Duration_String>2s 16ms</Duration_String></track>\n";
  ScopedTask t;
  ASSERT_TRUE(ReadMediaInfoXml(Report(ts), t.get()));
  // The longest of 1920, 2000 and 2016 ms.
  EXPECT_EQ(t->durationMs, 2016);
  // A duration the task has already is kept.
  ScopedTask known;
  // Shorter than everything in the report, so the value is kept because it was set and not because
  // it is the largest.
  known->durationMs = 1500;
  ASSERT_TRUE(ReadMediaInfoXml(Report(ts), known.get()));
  EXPECT_EQ(known->durationMs, 1500);
}

TEST(MediaInfoXml, UnreadableReportsChangeNothing) {
  // The fourth text opens an audio track before it breaks off. The whole text must parse before
  // the task is touched, or a half-read stream would remain.
  const char* const rows[] = {"", "\n", "garbage", "<Mediainfo><File><track type=\"Audio\">", "\xff\xfe<x/"};
  for (const char* r : rows) {
    ScopedTask t;
    EXPECT_FALSE(ReadMediaInfoXml(r, t.get())) << r;
    EXPECT_EQ(t->audioStreams, nullptr);
    EXPECT_EQ(t->videoStreams, nullptr);
    EXPECT_EQ(t->durationMs, 0);
  }
  // A readable document of another shape describes nothing.
  ScopedTask t;
  // The answer tells whether the text could be parsed, not whether it described a track, so
  // well-formed XML without tracks is a success.
  EXPECT_TRUE(ReadMediaInfoXml("<a/>", t.get()));
  EXPECT_TRUE(ReadMediaInfoXml("<a><b/></a>", t.get()));
  EXPECT_EQ(t->audioStreams, nullptr);
  // A null task is refused even with a good report.
  EXPECT_FALSE(ReadMediaInfoXml(Report(kMatroskaTracks), nullptr));
}

TEST(MediaInfoXml, DvdTrackIsReadFromItsFirstTitleFile) {
  TempDir disc;
  ScopedTask t("dvd://1");
  ReplaceString(&t->discRoot, disc.path().c_str());
  disc.write("VTS_01_0.VOB", "x");
  // With only the _0 file present, that one is used. Once _1 exists it is preferred, so the choice
  // depends on what is on the disc at the time of the call.
  EXPECT_EQ(MediaReportFile(t.get()), disc.file("VTS_01_0.VOB"));
  disc.write("VTS_01_1.VOB", "x");
  EXPECT_EQ(MediaReportFile(t.get()), disc.file("VTS_01_1.VOB"));
  ScopedTask file("/media/a.mkv");
  // An ordinary path is passed on unchanged, and the file need not exist.
  EXPECT_EQ(MediaReportFile(file.get()), "/media/a.mkv");
}

// The tool is given the report switches and the title file as one argument.
TEST(MediaInfoXml, ToolReadsTheDvdTitleFile) {
  FakeTools tools;
  tools.write("report.xml", Report("<track type=\"Audio\"><ID_String>128</ID_String></track>\n"));
  // printf repeats its format for each argument, so every argument ends in a bar. A path split at
  // a blank would show up as an extra bar.
  tools.Tool("mediainfo", "printf '%s|' \"$@\" > " + ShellQuote(tools.file("args")) + "\ncat " +
                              ShellQuote(tools.file("report.xml")) + "\n");
  TempDir disc;
  disc.write("VTS_01_0.VOB", "x");
  ScopedTask t("dvd://1");
  ReplaceString(&t->discRoot, disc.path().c_str());
  ASSERT_TRUE(CMediaInfo().ParseXml(t.get()));
  EXPECT_EQ(ReadFile(tools.file("args")), "--output=OLDXML|--language=raw|" + disc.file("VTS_01_0.VOB") + "|");
  ASSERT_NE(t->audioStreams, nullptr);
  EXPECT_EQ(t->audioStreams->id, 128);
}

// ---- the mp4info track list ----

const char* const kTrackList =
    "mp4info version 1.9.1\n"
    "/media/a.mp4:\n"
    "Track\tType\tInfo\n"
    "1\tvideo\tH264 High@3.1, 10.000 secs, 1166 kbps, 640x360 @ 23.976024 fps\n"
    "2\taudio\t..MPEG-4 AAC LC, 10.031 secs, 125 kbps, 44100 Hz\n"
    "12\taudio\tMPEG-4 AAC LC, 99.000 secs, 1 kbps, 8000 Hz\n"
    "3\ttext\ttx3g\n"
    "Metadata Name: 9\taudio\tnothing\n";

TEST(Mp4TrackList, TracksFillTheStreams) {
  ScopedTask t("/media/a.mp4");
  // A track's number less one is its stream id, so track 2 is found as id 1. Track 12 would bring
  // 99000 ms and the metadata line a track 9; a wrong duration or count below points to one of
  // them being read.
  ASSERT_TRUE(ReadMp4TrackList(kTrackList, t.get()));
  ASSERT_EQ(CountAudioStreams(t.get()), 1) << "track 12 and the metadata line are not read";
  const AudioStreamInfo* a = t->audioStreams;
  EXPECT_EQ(a->id, 1) << "track 2 is the stream with id 1";
  // The leading dots of "..MPEG-4 AAC LC" are dropped.
  EXPECT_STREQ(a->codec, "MPEG-4 AAC LC");
  EXPECT_EQ(a->duration, 10031);
  EXPECT_EQ(a->bitrate, 125000);
  EXPECT_EQ(a->sampleRate, 44100);
  ASSERT_EQ(CountVideoStreams(t.get()), 1);
  const VideoStreamInfo* v = t->videoStreams;
  EXPECT_EQ(v->id, 0);
  // The leading text of a video line goes to the profile, that of an audio line to the codec.
  EXPECT_STREQ(v->profile, "H264 High@3.1");
  EXPECT_EQ(v->duration, 10000);
  EXPECT_EQ(v->bitrate, 1166000);
  EXPECT_EQ(v->width, 640);
  EXPECT_EQ(v->height, 360);
  EXPECT_EQ(t->durationMs, 10031) << "the longest track";
}

TEST(Mp4TrackList, KnownStreamsAreFilledAndDurationsOnlyGrow) {
  ScopedTask t("/media/a.mp4");
  AudioStreamInfo* known = AppendAudioStream(t.get());
  // This is the id of track 2, so the audio line must fill this stream instead of adding a second
  // one.
  known->id = 1;
  t->durationMs = 20000;
  // A video line without the frame rate does not lengthen the task.
  ASSERT_TRUE(ReadMp4TrackList("x\nTrack\n2 audio MPEG-4 AAC, 1.5 secs, 64 kbps, 22050 Hz\n"
                               "1 video AVC, 30.000 secs, 500 kbps, 320x240\n",
                               t.get()));
  EXPECT_EQ(CountAudioStreams(t.get()), 1);
  EXPECT_EQ(known->duration, 1500);
  EXPECT_EQ(known->sampleRate, 22050);
  // The video stream itself still gets its 30 seconds; only the task's duration ignores the line.
  EXPECT_EQ(t->videoStreams->duration, 30000);
  // The audio's 1500 ms is below the 20000 already known, and a shorter track does not lower it.
  EXPECT_EQ(t->durationMs, 20000);
}

TEST(Mp4TrackList, TextsWithoutATrackList) {
  // The second text has proper track lines but starts with the heading. The heading counts only
  // after an earlier line, which is why the short lists in these tests begin with "x".
  const char* const rows[] = {"", "Track\tType\tInfo\n1\taudio\tAAC, 1 secs, 1 kbps, 1 Hz\n",
                              "mp4info: can't open x\n"};
  for (const char* r : rows) {
    ScopedTask t;
    EXPECT_FALSE(ReadMp4TrackList(r, t.get())) << r;
    EXPECT_EQ(t->audioStreams, nullptr);
  }
  // Cut-off and odd lines fill what they hold and nothing more.
  ScopedTask t;
  // Track 1 has a codec and nothing else, track 4 has no description and adds no stream, the
  // duration of track 2 is cut to INT_MAX, and "9x" is no size, so the width of track 3 stays 0.
  // Such lines do not make the read fail.
  EXPECT_TRUE(ReadMp4TrackList(
      "x\nTrack\n1\taudio\tAAC\n4\taudio\n2\tvideo\tAVC, 99999999999 secs\n3\tvideo\tAVC, 1.0 secs, 2 kbps, 9x\n",
      t.get()));
  ASSERT_EQ(CountAudioStreams(t.get()), 1);
  EXPECT_STREQ(t->audioStreams->codec, "AAC");
  EXPECT_EQ(t->audioStreams->duration, 0);
  ASSERT_EQ(CountVideoStreams(t.get()), 2);
  EXPECT_EQ(t->videoStreams->duration, INT_MAX);
  EXPECT_EQ(t->videoStreams->next->width, 0);
}

// ---- the tools as they run ----

// Files of the MPEG-4 family: what the stand-in's track list gives the task
// matches what ffprobe reports; a subtitle track adds no stream.
TEST_F(InstalledTools, Mp4InfoStandInAgreesWithFFprobe) {
  TempDir dir;
  const std::string srt = dir.write("s.srt", "1\n00:00:00,000 --> 00:00:00,500\nhi\n");
  const std::string video = "-f lavfi -i testsrc=size=176x144:rate=25";
  const std::string audio = "-f lavfi -i sine=sample_rate=32000";
  // The first name holds an apostrophe and blanks, so the tool has to quote it correctly. The
  // counts leave out the subtitle track of the .mov clip.
  const struct {
    const char* name;
    std::string args;
    int videos, audios;
  } rows[] = {
      {"it's a clip.mp4", video + " " + audio + " -t 1 -c:v libx264 -c:a aac", 1, 1},
      {"a.m4a", audio + " -t 1 -c:a aac", 0, 1},
      {"v.mov",
       video + " " + audio + " -i " + ShellQuote(srt) + " -t 1 -map 0 -map 1 -map 2 -c:v mpeg4 -c:a aac -c:s mov_text",
       1, 1},
      {"v.3gp", "-f lavfi -i testsrc=size=176x144:rate=15 -t 1 -c:v libx264", 1, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string clip = MakeClip(dir, r.name, r.args);
    ScopedTask t(clip.c_str());
    CMP4Info tool;
    ASSERT_TRUE(tool.Probe(0, t.get())) << tool.Report();
    const nlohmann::json probe = FFprobe(clip);
    // Catches an ffprobe run that gave no JSON, before its fields are used.
    ASSERT_TRUE(probe.is_object());
    ASSERT_EQ(CountVideoStreams(t.get()), r.videos);
    ASSERT_EQ(CountAudioStreams(t.get()), r.audios);
    // Each clip has at most one video and one audio stream, so the heads of the lists are the ones
    // to compare. A subtitle stream matches neither branch.
    for (const auto& s : probe["streams"]) {
      if (s["codec_type"] == "video") {
        EXPECT_EQ(t->videoStreams->width, s["width"].get<int>());
        EXPECT_EQ(t->videoStreams->height, s["height"].get<int>());
        EXPECT_NEAR(t->videoStreams->duration, std::stod(s["duration"].get<std::string>()) * 1000, 1);
      } else if (s["codec_type"] == "audio") {
        EXPECT_EQ(t->audioStreams->sampleRate, std::stoi(s["sample_rate"].get<std::string>()));
        // The track list gives whole kbps, so rounding can move the rate by up to 500 bits per
        // second. ffprobe writes these numbers as strings, hence the conversions.
        EXPECT_NEAR(t->audioStreams->bitrate, std::stod(s["bit_rate"].get<std::string>()), 500);
        EXPECT_NEAR(t->audioStreams->duration, std::stod(s["duration"].get<std::string>()) * 1000, 1);
      }
    }
    if (r.audios) {
      EXPECT_NEAR(t->durationMs, std::stod(probe["format"]["duration"].get<std::string>()) * 1000, 1);
    }
  }
}

TEST_F(InstalledTools, Mp4InfoRefusesOtherFiles) {
  TempDir dir;
  // A sound file that plays but is not MPEG-4: the container has to be the ground for refusing it.
  // The junk file is the reverse case, a fitting name with unfit content.
  const std::string mkv = MakeClip(dir, "a.mkv", "-f lavfi -i sine -t 1");
  const std::string junk = dir.write("junk.mp4", std::string(4096, 'j'));
  for (const std::string& file : {mkv, junk, dir.file("missing.mp4")}) {
    ScopedTask t(file.c_str());
    EXPECT_FALSE(CMP4Info().Probe(0, t.get())) << file;
    EXPECT_EQ(t->audioStreams, nullptr);
  }
}

TEST_F(InstalledTools, MediaInfoReadsARealFile) {
  TempDir dir;
  // A name that starts with '-' and holds quotes and blanks is one file.
  const std::string clip = MakeClip(dir, "-a \"b\" c.mp3", "-f lavfi -i sine=sample_rate=22050 -t 1 -c:a libmp3lame");
  ScopedTask t(clip.c_str());
  CMediaInfo tool;
  ASSERT_TRUE(tool.Probe(kMediaInfoAnalyse, t.get())) << tool.Report();
  ASSERT_NE(t->audioStreams, nullptr);
  EXPECT_EQ(t->audioStreams->sampleRate, 22050);
  EXPECT_STREQ(t->containerFormat, "MPEG Audio");
  // Report() holds the raw XML of the run just made.
  EXPECT_NE(tool.Report().find("<Mediainfo"), std::string::npos);
  // The text report of a relative name starting with '-'.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and must be restored
  // before the test can end.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string text;
  // Kept in a variable and asserted only after the directory is restored; a failing ASSERT here
  // would leave later tests in the temporary folder.
  const bool ok = tool.GetReport("-a \"b\" c.mp3", &text);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("-a \"b\" c.mp3"), std::string::npos) << text;
  EXPECT_NE(text.find("MPEG Audio"), std::string::npos) << text;
  // The text report has replaced the XML from the earlier Probe.
  EXPECT_EQ(tool.Report(), text);
}

TEST_F(InstalledTools, MediaInfoFindsNothingInAMissingFile) {
  TempDir dir;
  ScopedTask t(dir.file("missing.mkv").c_str());
  // The tool writes a report of a file without tracks.
  CMediaInfo().ParseXml(t.get());
  EXPECT_EQ(t->audioStreams, nullptr);
  EXPECT_EQ(t->videoStreams, nullptr);
  EXPECT_EQ(t->durationMs, 0);
}

TEST(MediaToolRuns, FailingToolsAnswerFalse) {
  const struct {
    const char* what;
    const char* script;  // null: no tool at all
  } rows[] = {
      {"writes garbage", "echo 'not a report <<<'\n"},
      {"writes nothing", "exit 0\n"},
      {"writes a cut-off report", "printf '<Mediainfo><File><track type=\"Audio\">'\n"},
      {"fails", "echo oops >&2; exit 3\n"},
      {"is missing", nullptr},
  };
  for (const auto& r : rows) {
    // A new folder for each row, so no script from the row before is found.
    FakeTools tools;
    if (r.script) {
      tools.Tool("mediainfo", r.script);
      tools.Tool("mp4info", r.script);
    } else {
      // No tool in the program folder, none on PATH.
      const char* old = getenv("PATH");
      // Copied because setenv may invalidate the pointer getenv returned.
      const std::string saved = old ? old : "";
      // Scripts would sit in the tools folder below this one, and this row writes none, so a
      // search of PATH finds nothing.
      setenv("PATH", tools.path().c_str(), 1);
      ScopedTask t("/media/a.mp4");
      // These are EXPECTs so that a failure still reaches the line that restores PATH.
      EXPECT_FALSE(CMediaInfo().ParseXml(t.get())) << r.what;
      EXPECT_FALSE(CMP4Info().Probe(0, t.get())) << r.what;
      setenv("PATH", saved.c_str(), 1);
      continue;
    }
    ScopedTask t("/media/a.mp4");
    // An exit status of 0 is not enough: the output must also be readable, so an empty or garbled
    // answer counts as a failure.
    EXPECT_FALSE(CMediaInfo().Probe(kMediaInfoAnalyse, t.get())) << r.what;
    EXPECT_FALSE(CMP4Info().Probe(0, t.get())) << r.what;
    EXPECT_EQ(t->audioStreams, nullptr) << r.what;
    EXPECT_EQ(t->videoStreams, nullptr) << r.what;
  }
}

TEST(MediaToolRuns, NetworkPathsRunNothing) {
  FakeTools tools;
  // The counter is what shows that nothing ran, since the answers of Probe alone could not.
  tools.CountingTool("mediainfo", "report");
  ScopedTask t("http://example.invalid/a.mp4");
  CMediaInfo tool;
  // A network path is skipped, which counts as success; a null task is an error and answers false.
  EXPECT_TRUE(tool.Probe(kMediaInfoAnalyse, t.get()));
  EXPECT_TRUE(tool.Probe(kMediaInfoTextReport, t.get()));
  EXPECT_FALSE(tool.Probe(kMediaInfoAnalyse, nullptr));
  EXPECT_EQ(tools.Runs("mediainfo"), 0);
  EXPECT_FALSE(CShibatch().Probe(0, t.get()));
  EXPECT_EQ(CreateMediaTool(1), nullptr);
}

// Parallel analyses and the server thread each get the report of their own
// file, with the one process-wide tool.
TEST(MediaToolRuns, ParallelReportsStayApart) {
  FakeTools tools;
  // The short sleep makes runs of different threads overlap. The script echoes its first argument
  // without a line end, so the right answer is exactly the file name; this needs the text report
  // to pass the file first.
  tools.Tool("mediainfo", "sleep 0.01; printf '%s' \"$1\"\n");
  constexpr int kThreads = 6;
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  // One slot for each thread, so the counts need no lock. They are checked on the main thread
  // after the joins.
  std::vector<int> wrong(kThreads, 0);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i, &wrong] {
      const std::string file = "/media/file" + std::to_string(i) + ".mkv";
      for (int r = 0; r < kRounds; ++r) {
        std::string out;
        if (!GetMediaInfo().GetReport(file, &out) || out != file) ++wrong[i];
        // The result is ignored because it may come from another thread's run. The call is there
        // to read the shared report while others replace it.
        GetMediaInfo().Report();
      }
    });
  // Every thread must be joined before the counts are read and before the vectors go out of scope,
  // as a thread still joinable when destroyed ends the program.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(wrong[i], 0) << i;
}

}  // namespace
