// The player's identification: its ID_ lines read into a task, the codec
// names, and the probe run against a player that prints a given output.
#include "core/childprocess.h"
#include "core/task.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sources/probes.h"
#include "sources/videosources.h"
#include "sourcefixture.h"
#include "support/testsupport.h"

#include <sys/stat.h>

#include <functional>

namespace {

// What Debian's mplayer prints for a Matroska file of MPEG-4 video and MP3
// audio with a title and an artist.
const char* const kMatroskaOutput = R"(MPlayer UNKNOWN-12 (C) 2000-2023 MPlayer Team

Playing v.mkv.
libavformat version 59.27.100 (external)
libavformat file format detected.
ID_VIDEO_ID=0
[lavf] stream 0: video (mpeg4), -vid 0
ID_AUDIO_ID=0
[lavf] stream 1: audio (mp3float), -aid 0
VIDEO:  [MP4V]  64x48  0bpp  25.000 fps    0.0 kbps ( 0.0 kbyte/s)
ID_VIDEO_CODEC=ffodivx
Clip info:
 title: My Title
ID_CLIP_INFO_NAME0=title
ID_CLIP_INFO_VALUE0=My Title
 ARTIST: Art
ID_CLIP_INFO_NAME1=ARTIST
ID_CLIP_INFO_VALUE1=Art
ID_CLIP_INFO_N=2
ID_FILENAME=v.mkv
ID_DEMUXER=lavfpref
ID_VIDEO_FORMAT=MP4V
ID_VIDEO_BITRATE=0
ID_VIDEO_WIDTH=64
ID_VIDEO_HEIGHT=48
ID_VIDEO_FPS=25.000
ID_VIDEO_ASPECT=0.0000
ID_AUDIO_FORMAT=85
ID_AUDIO_BITRATE=64000
ID_AUDIO_RATE=44100
ID_AUDIO_NCH=1
ID_START_TIME=0.00
ID_LENGTH=1.02
ID_SEEKABLE=1
ID_CHAPTERS=0
Opening audio decoder: [mpg123] MPEG 1.0/2.0/2.5 layers I, II, III
ID_AUDIO_BITRATE=64000
ID_AUDIO_RATE=44100
ID_AUDIO_NCH=2
ID_AUDIO_CODEC=mpg123
Starting playback...
ID_EXIT=EOF
)";

// Parses text held in the test itself, so no program is started by these cases.
class Identification : public SourceTest {};

// Follows one whole console output through the parser. The lines after an ID_VIDEO_ID or
// ID_AUDIO_ID line fill the stream that line added. The size is worked out from the audio bitrate
// alone, because the video bitrate is 0: 64000 bit/s for 1.02 s is 65280 bits or 8160 bytes, which
// rounds down to 7 KB.
TEST_F(Identification, ReadsWhatTheDebianPlayerPrints) {
  TaskItem* t = Task("/m/v.mkv");
  const IdentifyParse r = ParseIdentifyOutput(t, kMatroskaOutput, false);
  EXPECT_TRUE(r.parsedStream);
  ASSERT_EQ(r.audioIds, std::vector<int>{0});
  ASSERT_EQ(CountAudioStreams(t), 1);
  ASSERT_EQ(CountVideoStreams(t), 1);
  const AudioStreamInfo* a = t->audioStreams;
  // The text 85 is read as hexadecimal digits, so the tag is 0x85, which is 133 in decimal.
  EXPECT_EQ(a->formatTag, 0x85);
  // The channel count is printed twice, 1 before the audio decoder opens and 2 after it. The later
  // line wins.
  EXPECT_EQ(a->channels, 2);
  EXPECT_EQ(a->sampleRate, 44100);
  EXPECT_EQ(a->bitrate, 64000);
  EXPECT_STREQ(a->codec, "mpg123");
  const VideoStreamInfo* v = t->videoStreams;
  EXPECT_EQ(v->width, 64);
  EXPECT_EQ(v->height, 48);
  // The text 25.000 becomes the fraction 25/1, not 25000/1000.
  EXPECT_EQ(v->fpsNum, 25);
  EXPECT_EQ(v->fpsDen, 1);
  // The codec line comes first and names the format; MP4V then finds it set.
  EXPECT_STREQ(v->format, "odivx");
  // ID_LENGTH is in seconds and the task keeps milliseconds, so 1.02 becomes 1020.
  EXPECT_EQ(t->durationMs, 1020);
  EXPECT_STREQ(t->title, "My Title");
  EXPECT_STREQ(t->artist, "Art");
  EXPECT_TRUE(t->HasFlag(kTaskHasTags));
  EXPECT_EQ(t->containerFormat, nullptr) << "libavformat is no container name";
  // 64000 bit/s for 1020 ms.
  EXPECT_EQ(t->sizeKB, 7);
}

// The same ids come back in two orders. The parse result keeps them as printed, with the repeated
// 2 dropped, giving 2, 1. The task's list is sorted by id, giving 1, 2.
TEST_F(Identification, AudioIdsAreListedInOrder) {
  TaskItem* t = Task("/m/dvd.vob");
  const IdentifyParse r = ParseIdentifyOutput(t, "x\nID_AUDIO_ID=2\nID_AUDIO_ID=1\nID_AUDIO_ID=2\n", false);
  EXPECT_EQ(r.audioIds, (std::vector<int>{2, 1}));
  ASSERT_EQ(CountAudioStreams(t), 2);
  EXPECT_EQ(t->audioStreams->id, 1);
  EXPECT_EQ(t->audioStreams->next->id, 2);
}

// With the last argument true no stream is added, and a printed audio id is taken as a position in
// the task's list. Id 0 picks the first stream, whose id 128 is replaced by 0. Id 3 lies past a
// list of one stream, so parsing ends there and the length line after it has no effect.
TEST_F(Identification, RefiningRenamesKnownStreamsAndStopsPastTheList) {
  TaskItem* t = Task("/m/film.mkv");
  AddAudio(t)->id = 128;
  ParseIdentifyOutput(t, "x\nID_AUDIO_ID=0\nID_LENGTH=3.5\n", true);
  EXPECT_EQ(t->audioStreams->id, 0);
  EXPECT_EQ(t->durationMs, 3500);
  TaskItem* u = Task("/m/film2.mkv");
  AddAudio(u);
  ParseIdentifyOutput(u, "x\nID_AUDIO_ID=3\nID_LENGTH=9\n", true);
  EXPECT_EQ(CountAudioStreams(u), 1);
  EXPECT_EQ(u->durationMs, 0) << "the lines after an id past the list are not read";
}

// One row of the parser table: the console text to parse and the check made on the task it filled.
struct LineCase {
  const char* name;
  const char* output;
  std::function<void(TaskItem*)> check;
};

// GoogleTest finds this function by the argument's type and uses it in failure messages. Without
// it the row would be shown as raw bytes.
void PrintTo(const LineCase& c, std::ostream* o) { *o << c.name; }

class IdentifyLines : public SourceTest, public ::testing::WithParamInterface<LineCase> {};

// Each row starts with a fresh task that holds no streams and parses as a first run, so streams
// are added. The parse result is dropped, since the rows look only at the task.
TEST_P(IdentifyLines, Fill) {
  TaskItem* t = Task("/m/clip.avi");
  ParseIdentifyOutput(t, GetParam().output, false);
  GetParam().check(t);
}

// The outputs open with a filler line "x" because a stream line in first place is skipped; one row
// leaves the filler out to show this. In the codec row ffmp3 is stored as MP3 and the later faad
// does not replace it. In the size row 800000 and 192000 bit/s add up to 992 kbit/s, and 992 *
// 60000 / 1024 / 8 gives 7265 KB.
const LineCase kLineCases[] = {
    {"rate_above_120_fps_is_no_rate", "x\nID_VIDEO_ID=0\nID_VIDEO_FPS=1000\n",
     [](TaskItem* t) {
       // A rate of 1000 is dropped and not cut down to the limit. The numerator 0 marks the rate
       // as unknown, while the denominator stays 1 so that dividing by it remains defined.
       EXPECT_EQ(t->videoStreams->fpsNum, 0);
       EXPECT_EQ(t->videoStreams->fpsDen, 1);
     }},
    {"ntsc_rate", "x\nID_VIDEO_ID=0\nID_VIDEO_FPS=29.970\n",
     [](TaskItem* t) { EXPECT_NEAR(static_cast<double>(t->videoStreams->fpsNum) / t->videoStreams->fpsDen, 29.97, 1e-3); }},
    {"codec_names", "x\nID_AUDIO_ID=1\nID_AUDIO_CODEC=ffmp3\nID_AUDIO_CODEC=faad\n",
     [](TaskItem* t) { EXPECT_STREQ(t->audioStreams->codec, "MP3"); }},
    {"hexadecimal_format_is_the_codec", "x\nID_VIDEO_ID=0\nID_VIDEO_FORMAT=0x10000001\nID_VIDEO_FORMAT=XVID\n",
     [](TaskItem* t) {
       // A format that starts with 0x goes to the codec field. The format field is then still
       // empty, and the second format line, XVID, can fill it.
       EXPECT_STREQ(t->videoStreams->codec, "0x10000001");
       EXPECT_STREQ(t->videoStreams->format, "XVID");
     }},
    {"first_line_is_never_read", "ID_VIDEO_ID=0\nID_LENGTH=2\n",
     [](TaskItem* t) {
       // The stream line is skipped because it comes first, but the length on the second line is
       // read.
       EXPECT_EQ(CountVideoStreams(t), 0);
       EXPECT_EQ(t->durationMs, 2000);
     }},
    {"dvd_title_length_and_container", "x\nAVI file format detected.\nID_DVD_TITLE_1_LENGTH=12.5\nID_LENGTH=99\n",
     [](TaskItem* t) {
       // The DVD title length of 12.5 s is kept, and the ID_LENGTH of 99 that follows does not
       // overwrite it.
       EXPECT_EQ(t->durationMs, 12500);
       // The container name is the text in front of "file format detected."
       EXPECT_STREQ(t->containerFormat, "AVI");
     }},
    {"tags_by_name", "x\nID_CLIP_INFO_NAME0=Album\nID_CLIP_INFO_VALUE0=Blue\nID_CLIP_INFO_NAME1=Year\n"
                     "ID_CLIP_INFO_VALUE1=2009\nID_CLIP_INFO_NAME2=track\nID_CLIP_INFO_VALUE2=7\n"
                     "ID_CLIP_INFO_NAME3=Comments\nID_CLIP_INFO_VALUE3=Live \"take\"\n"
                     "ID_CLIP_INFO_NAME4=Name\nID_CLIP_INFO_VALUE5=not its value\n",
     [](TaskItem* t) {
       EXPECT_STREQ(t->album, "Blue");
       EXPECT_EQ(t->year, 2009);
       EXPECT_EQ(t->trackNumber, 7);
       EXPECT_STREQ(t->comment, "Live \"take\"");
       // A name and a value belong together only when their numbers match. Name 4 has no value 4,
       // and value 5 has no name, so the title stays unset.
       EXPECT_EQ(t->title, nullptr);
       // Album, year, track and comment do not set the flag on their own.
       EXPECT_FALSE(t->HasFlag(kTaskHasTags));
     }},
    {"numbers_out_of_range_are_clamped", "x\nID_AUDIO_ID=1\nID_AUDIO_RATE=99999999999999999\nID_LENGTH=1e300\n",
     [](TaskItem* t) {
       // The two oversized numbers end differently: the rate stops at the largest 32-bit value,
       // while the length of 1e300 seconds counts as no length at all.
       EXPECT_EQ(t->audioStreams->sampleRate, INT32_MAX);
       EXPECT_EQ(t->durationMs, 0);
     }},
    {"size_from_the_stream_bitrates", "x\nID_VIDEO_ID=0\nID_VIDEO_BITRATE=800000\nID_AUDIO_ID=1\n"
                                      "ID_AUDIO_BITRATE=192000\nID_LENGTH=60\n",
     [](TaskItem* t) { EXPECT_EQ(t->sizeKB, 992 * 60000 / 1024 / 8); }},
    {"carriage_returns", "x\r\nID_AUDIO_ID=4\r\nID_AUDIO_NCH=6\r\n",
     [](TaskItem* t) {
       // The carriage return in front of the line feed must not become part of a value or hide a
       // key.
       EXPECT_EQ(t->audioStreams->id, 4);
       EXPECT_EQ(t->audioStreams->channels, 6);
     }},
};

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, IdentifyLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Known names are matched whatever their case, with or without a leading "ff", and get a fixed
// spelling. An unknown name only loses the "ff", so ffh264 becomes h264 and a bare "ff" becomes
// empty.
TEST(CodecNames, Normalised) {
  const std::pair<const char*, const char*> names[] = {
      {"ffmp3", "MP3"},   {"faad", "AAC/AAC+"}, {"FAAD", "AAC/AAC+"}, {"ffa52", "AC-3"}, {"A52", "AC-3"},
      {"ffdts", "DTS"},   {"ffavc", "AVC"},     {"ffh264", "h264"},   {"mpg123", "mpg123"}, {"ff", ""},
      {"", ""}};
  for (const auto& n : names) EXPECT_EQ(NormalizeCodecName(n.first), n.second) << n.first;
}

// The probe against a "player" that prints a given output: a script that
// answers the stream's own run (with -aid) differently.
class IdentifyRun : public SourceTest {
 protected:
  // Writes the script and makes it the configured player. The shell takes the first pattern that
  // matches, so the one for id 2 must stand before the general -aid pattern. The blank after the 2
  // keeps ids such as 20 from matching. Both texts must be empty or end with a line feed, or the
  // closing EOF would not stand on a line of its own. The quoted 'EOF' stops the shell from
  // expanding anything in the texts.
  void Player(const std::string& firstRun, const std::string& perStream) {
    const std::string script = "#!/bin/sh\ncase \"$*\" in\n  *\"-aid 2 \"*) cat <<'EOF'\n" + perStream +
                               "EOF\n  ;;\n  *\"-aid \"*) echo 'no lines';;\n  *) cat <<'EOF'\n" + firstRun +
                               "EOF\n  ;;\nesac\n";
    const std::string path = dir_.write("mplayer", script);
    ::chmod(path.c_str(), 0755);
    // Apply reloads the shipped values first, so a preference set before this call is lost.
    Apply({{"videosrc.mplayer.path", path.c_str()}});
  }
  TempDir dir_;
};

// An output without stream lines, such as a complaint about an option, is a failure although the
// script itself ran. The second Player call replaces the script under the same name, and the same
// task then succeeds.
TEST_F(IdentifyRun, TrueOnlyWhenAStreamWasFound) {
  Player("MPlayer\nUnknown option on the command line: -parse-only\n", "");
  TaskItem* t = Task("/m/clip.avi");
  CMPlayerVideoSource player;
  EXPECT_FALSE(player.Identify(t, false));
  Player("MPlayer\nID_VIDEO_ID=0\nID_VIDEO_WIDTH=320\n", "");
  EXPECT_TRUE(player.Identify(t, false));
  EXPECT_EQ(t->videoStreams->width, 320);
  Apply({{"videosrc.mplayer.path", "/nonexistent/mplayer"}});
  EXPECT_FALSE(player.Identify(Task("/m/other.avi"), false));
  EXPECT_FALSE(player.Identify(Task("file:///etc/passwd"), false));
}

// The first run lists ids 2 and 1, and its format and channel lines belong to id 1, the last one
// named. Each id is then asked for with -aid. The answer for id 2 fills that stream, while the
// empty answer for id 1 leaves what the first run found.
TEST_F(IdentifyRun, EveryAudioStreamIsIdentifiedOnItsOwn) {
  Player("x\nID_AUDIO_ID=2\nID_AUDIO_ID=1\nID_AUDIO_FORMAT=0x2000\nID_AUDIO_NCH=6\n",
         "x\nID_AUDIO_FORMAT=0x55\nID_AUDIO_NCH=2\nID_AUDIO_RATE=48000\nID_AUDIO_CODEC=ffmp3\n");
  TaskItem* t = Task("/m/dvd.vob");
  CMPlayerVideoSource player;
  ASSERT_TRUE(player.Identify(t, false));
  ASSERT_EQ(CountAudioStreams(t), 2);
  const AudioStreamInfo* first = t->audioStreams;
  const AudioStreamInfo* second = first->next;
  EXPECT_EQ(first->id, 1);
  EXPECT_EQ(first->channels, 6) << "the id 1 run prints no lines";
  EXPECT_EQ(second->id, 2);
  EXPECT_EQ(second->formatTag, 0x55);
  EXPECT_EQ(second->channels, 2);
  EXPECT_EQ(second->sampleRate, 48000);
  EXPECT_STREQ(second->codec, "MP3");
}

// The script answers whatever address it is given, so nothing has to listen at this one.
TEST_F(IdentifyRun, ScanStreamIdentifiesAStreamAndClearsTheCaption) {
  Player("x\nID_VIDEO_ID=0\nID_VIDEO_WIDTH=640\n", "");
  TaskItem* t = Task("rtsp://127.0.0.1:1/live");
  EXPECT_TRUE(ScanStream(t));
  EXPECT_EQ(t->videoStreams->width, 640);
  // A capture device is probed by its capture source, which is not here.
  Player("x\n", "");
  EXPECT_FALSE(ScanStream(Task("dshow://")));
}

}  // namespace

namespace {

// The identification of generated files with the program's player.
class IdentifyFiles : public SourceTest {
 protected:
  // The base set-up loads the shipped preferences and has to run as well. The application path
  // then points at the program's folder, with the closing slash added here.
  void SetUp() override {
    SourceTest::SetUp();
    SetAppPathForTesting(std::string(FQ_PROG_DIR) + "/");
  }
  // Puts a one-second test picture, 96x64 at 25 frames per second, in front as input 0. The
  // arguments may add further inputs and must end with the output options, since the path follows
  // them. The check is an EXPECT because GoogleTest's ASSERT macros cannot be used in a function
  // that returns a value.
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = dir_.file(name);
    EXPECT_EQ(RunShell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=96x64:rate=25:duration=1 " + args + " " +
                       ShellQuote(path)),
              0);
    return path;
  }
  TempDir dir_;
};

TEST_F(IdentifyFiles, Mpeg4WithTags) {
  // (Matroska files go to the player's own demuxer, which prints no tags.)
  const std::string file =
      Make("tagged \"film\" ü.mp4", "-f lavfi -i sine=duration=1 -ac 2 -c:v mpeg4 -c:a aac -metadata title=Dawn "
                                   "-metadata artist=Someone");
  TaskItem* t = Task(file);
  CMPlayerVideoSource player;
  ASSERT_TRUE(player.Identify(t, false));
  ASSERT_EQ(CountVideoStreams(t), 1);
  ASSERT_EQ(CountAudioStreams(t), 1);
  EXPECT_EQ(t->videoStreams->width, 96);
  EXPECT_EQ(t->videoStreams->height, 64);
  EXPECT_EQ(t->videoStreams->fpsNum, 25);
  EXPECT_EQ(t->videoStreams->fpsDen, 1);
  // No rate was asked for: 44100 is the default of ffmpeg's sine source.
  EXPECT_EQ(t->audioStreams->sampleRate, 44100);
  EXPECT_EQ(t->audioStreams->channels, 2);
  // The encoded streams consist of whole frames and need not last exactly one second, so 60 ms
  // either way are accepted.
  EXPECT_NEAR(t->durationMs, 1000, 60);
  EXPECT_STREQ(t->title, "Dawn");
  EXPECT_STREQ(t->artist, "Someone");
  EXPECT_TRUE(t->HasFlag(kTaskHasTags));
}

// The three -map options are needed because ffmpeg would otherwise keep just one audio stream. The
// tracks differ in rate, which shows whether each was identified by itself or took over the
// other's values.
TEST_F(IdentifyFiles, TwoAudioTracksAreEachIdentified) {
  const std::string file = Make("two.ts", "-f lavfi -i sine=duration=1:sample_rate=48000 -f lavfi -i "
                                          "sine=duration=1:sample_rate=22050 -map 0 -map 1 -map 2 -ac:a:0 2 -ac:a:1 1 "
                                          "-c:v mpeg2video -c:a mp2");
  TaskItem* t = Task(file);
  CMPlayerVideoSource player;
  ASSERT_TRUE(player.Identify(t, false));
  ASSERT_EQ(CountAudioStreams(t), 2);
  const AudioStreamInfo* a = t->audioStreams;
  const AudioStreamInfo* b = a->next;
  // The list is sorted by id, so the first entry is the 48000 Hz track, which was mapped first.
  EXPECT_LT(a->id, b->id);
  EXPECT_EQ(a->sampleRate, 48000);
  EXPECT_EQ(a->channels, 2);
  // The stream is mono; the player reports what it decodes for -channels 6.
  EXPECT_EQ(b->sampleRate, 22050);
  EXPECT_GE(b->channels, 1);
  EXPECT_EQ(CountVideoStreams(t), 1);
}

// Runs ffmpeg directly, because Make would add a picture to the file.
TEST_F(IdentifyFiles, AudioOnlyAndNotMedia) {
  const std::string wav = dir_.file("tone.wav");
  ASSERT_EQ(RunShell("ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=1:sample_rate=32000 -ac 1 " +
                     ShellQuote(wav)),
            0);
  TaskItem* t = Task(wav);
  CMPlayerVideoSource player;
  ASSERT_TRUE(player.Identify(t, false));
  EXPECT_EQ(CountVideoStreams(t), 0);
  ASSERT_EQ(CountAudioStreams(t), 1);
  EXPECT_EQ(t->audioStreams->sampleRate, 32000);
  EXPECT_EQ(t->audioStreams->channels, 1);
  // The name says AVI but the content is plain text, so the extension alone must not count as a
  // stream.
  TaskItem* text = Task(dir_.write("notes.avi", "these are not frames"));
  EXPECT_FALSE(player.Identify(text, false));
}

}  // namespace
