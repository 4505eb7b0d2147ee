// The muxing steps on real streams and real tools: the mux list, every
// muxer joining generated streams into the job's output, the tag writers
// (read back with ffprobe), thumbnails, the atom tool and the output
// check. The tests that are mostly runs of outside tools are left out of
// the sanitizer pass (NoSanitize).
#include "jobfixture.h"

#include "core/childprocess.h"
#include "core/engine/job.h"
#include "core/engine/muxing.h"
#include "core/prefs.h"
#include "core/encodertypes.h"
#include "core/muxer.h"
#include "core/path.h"
#include "platform/files.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A clip from ffmpeg's test sources: seconds of 160x120 25 fps video with
// the video codec, of a sine with the audio codec (either may be empty).
std::string Clip(const std::string& path, double seconds, const std::string& video, const std::string& audio,
                 const std::string& format = "") {
  // %g drops trailing zeros, so 2.0 becomes "2" and 1.5 stays "1.5" in the source's d= option.
  const std::string d = StrPrintf("%g", seconds);
  std::string cmd = "ffmpeg -nostdin -v error -y";
  if (!video.empty()) cmd += " -f lavfi -i testsrc=size=160x120:rate=25:d=" + d;
  if (!audio.empty()) cmd += " -f lavfi -i sine=sample_rate=44100:d=" + d;
  // The test picture is RGB, and x264 would otherwise keep its full colour resolution, which fewer
  // tools read; yuv420p is the common form. The fast preset keeps the tests short.
  if (!video.empty()) cmd += " -c:v " + video + (video == "libx264" ? " -preset ultrafast -pix_fmt yuv420p" : "");
  if (!audio.empty()) cmd += " -c:a " + audio;
  if (!format.empty()) cmd += " -f " + format;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // string does not allow. The path is thus returned even after a failed run, and the command is
  // shown with the failure.
  EXPECT_EQ(RunShell(cmd + " " + ShellQuote(path)), 0) << cmd;
  return path;
}

// Every tag ffprobe reads from the file (format and stream tags), keys in
// lower case, as "key=value" lines.
std::string ReadTags(const std::string& file) {
  std::string out;
  // The exit status is not looked at: a file ffprobe cannot read leaves little or no text, and the
  // caller's search for a tag then fails.
  RunShell("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 " + ShellQuote(file), &out);
  std::string lowered;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.rfind("TAG:", 0) == 0) line.erase(0, 4);
    const size_t eq = line.find('=');
    // The lower case covers the key alone, since containers differ in how they write it: "TITLE=My
    // Song" becomes "title=My Song". A line without an equals sign, such as the rest of a value
    // with a line break, is dropped.
    if (eq != std::string::npos) lowered += ToLowerAscii(line.substr(0, eq)) + line.substr(eq) + "\n";
  }
  return lowered;
}

// Adds a task with a full set of tags. Title, artist and comment are chosen by the test because
// they carry the awkward characters; album, year and track are fixed so that expected values can
// be written out. The flag matters as much as the texts: without it WriteTags returns 0 and writes
// nothing.
class MuxTest : public JobTest {
 protected:
  TaskItem* Tagged(const char* title, const char* artist, const char* comment) {
    TaskItem* t = QueueAudio("tagged.wav", 2000);
    ReplaceString(&t->title, title);
    ReplaceString(&t->artist, artist);
    ReplaceString(&t->comment, comment);
    ReplaceString(&t->album, "Album");
    t->year = 2004;
    t->trackNumber = 7;
    t->SetFlag(kTaskHasTags);
    return t;
  }
};

// Fills the list to its limit and goes one past it. The first three entries are checked for what
// they store, the others just take up room.
TEST_F(MuxTest, TheMuxListHoldsSixteenFilesAndTakesTheTypeOfAFilesKind) {
  TaskItem* t = QueueAudio("a.wav", 1000);
  CTranscodeContext* ctx = Context(t);
  // A type of 0 asks for the type to be found from the file's extension: .mp3 gives audio and .264
  // gives video. The subtitle below names its type itself.
  EXPECT_EQ(ScheduleMux(t, 0, "/x/a.mp3", 0), 0);
  EXPECT_EQ(ctx->muxList[0].type, kCatAudio);
  EXPECT_EQ(ScheduleMux(t, 0, "/x/v.264", 0), 0);
  EXPECT_EQ(ctx->muxList[1].type, kCatVideo);
  EXPECT_EQ(ScheduleMux(t, kCatSubtitle, "/x/s.srt", 5), 0);
  EXPECT_EQ(ctx->muxList[2].value, 5);
  // Entries 0 to 2 are taken above, so starting at 3 leaves the list exactly full.
  for (int i = 3; i < kMuxEntries; ++i) EXPECT_EQ(ScheduleMux(t, 1, "/x/more.mp3", 0), 0);
  // Counted before the failing call, so messages from the set-up do not matter.
  const size_t told = host::Calls(kNotifyConsole).size();
  EXPECT_EQ(ScheduleMux(t, 1, "/x/17th.mp3", 0), -1);
  EXPECT_EQ(host::Calls(kNotifyConsole).size(), told) << "the 17th fails without a message";
  EXPECT_EQ(ScheduleMux(t, 1, "", 0), -1);
  // Context was not called for this new task, so there is no list to add to.
  EXPECT_EQ(ScheduleMux(QueueAudio("b.wav", 1000), 1, "/x/a.mp3", 0), -1) << "no context";
}

// Builds the command and splits it again, as the started program would. Comparing whole argument
// lists catches a value that breaks in two, swallows its neighbour or turns into an option.
TEST_F(MuxTest, TagCommandsKeepEveryValueOneArgument) {
  // Quotes inside the value need escaping, and the backslash at the end would escape the closing
  // quote if it were not doubled.
  const char* title = "He said \"hi\" \\";
  // Starts with a backslash and a quote, then holds the text of an option: with wrong quoting,
  // --artist would come out as an argument of its own.
  const char* artist = "\\\" --artist evil \\";
  TaskItem* t = Tagged(title, artist, "-x");
  struct Row {
    const char* file;
    const char* tool;  // empty: no tag writer
  } rows[] = {
      {"/o/a.m4a", "codecs\\neroAacTag.exe"},
      {"/o/v.mp4", "codecs\\neroAacTag.exe"},
      {"/o/a.mp3", "tools\\Tag.exe"},
      {"/o/a.flac", "tools\\Tag.exe"},
      {"/o/v.mkv", ""},
      {"/o/v.avi", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string line = BuildTagCommand(row.file, t);
    if (!*row.tool) {
      EXPECT_EQ(line, "");
      continue;
    }
    const std::vector<std::string> args = SplitCommandLine(line.c_str());
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], row.tool);
    if (args[0] == "codecs\\neroAacTag.exe") {
      // This tool takes key and value joined in one argument, after the file. The other one takes
      // the option and its value as two arguments, with the file last; a comment of "-x" must
      // still arrive as a plain value there.
      const std::vector<std::string> want = {row.tool,          row.file,
                                             std::string("-meta:title=") + title,
                                             std::string("-meta:artist=") + artist,
                                             "-meta:album=Album", "-meta:track=7", "-meta:year=2004",
                                             "-meta:comment=-x"};
      EXPECT_EQ(args, want);
    } else {
      const std::vector<std::string> want = {row.tool, "--title", title, "--artist", artist, "--album", "Album",
                                             "--track", "7", "--year", "2004", "--comment", "-x", row.file};
      EXPECT_EQ(args, want);
    }
  }
}

// The round trip through real files: each row makes a clip of its type, tags it and reads it back.
// Unlike the command test it also covers types for which BuildTagCommand gives no command, such as
// Matroska.
TEST_F(MuxTest, TagsWrittenIntoEachFileTypeReadBackWithFfprobeNoSanitize) {
  const char* title = "He said \"hi\" \\";
  const char* artist = "--artist evil";
  const char* comment = "see: http://x/";
  TaskItem* t = Tagged(title, artist, comment);
  struct Row {
    const char* file;
    const char* video;
    const char* audio;
  } rows[] = {
      {"a.m4a", "", "aac"},       {"v.mp4", "libx264", "aac"}, {"a.mp3", "", "libmp3lame"},
      {"a.flac", "", "flac"},     {"a.ogg", "", "libvorbis"},  {"a.mka", "", "libmp3lame"},
      {"a.wav", "", "pcm_s16le"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string file = Clip(dir_.file(row.file), 1, row.video, row.audio);
    ASSERT_EQ(WriteTags(file.c_str(), t), 0);
    const std::string tags = ReadTags(file);
    // The line break at the end is part of the search, so a value with something added after it
    // does not match, nor does one that lost its last backslash.
    EXPECT_NE(tags.find(std::string("title=") + title + "\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find(std::string("artist=") + artist + "\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find(std::string("comment=") + comment + "\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("album=Album\n"), std::string::npos) << tags;
  }
  // One task serves all rows, so an error left by any of them would show here.
  EXPECT_EQ(t->error.load(), kErrNone);
}

// Goes from a file that exists but cannot be tagged, to one that is missing, to a task without
// tags.
TEST_F(MuxTest, AFailingTagWriterFailsTheTaskAndTagsAreOptional) {
  TaskItem* t = Tagged("T", "A", "C");
  dir_.write("broken.mp4", "not an MPEG-4 file");
  EXPECT_EQ(WriteTags(dir_.file("broken.mp4").c_str(), t), -1);
  EXPECT_EQ(t->error.load(), kErrTags);
  EXPECT_EQ(t->state.load(), kTaskError);
  EXPECT_EQ(WriteTags(dir_.file("none.mp3").c_str(), t), -1);
  // The same missing file as in the call before now gives 0, which shows that the flag is what
  // decides whether a file is needed at all.
  t->ClearFlag(kTaskHasTags);
  t->error = kErrNone;
  EXPECT_EQ(WriteTags(dir_.file("none.mp3").c_str(), t), 0) << "nothing to write";
}

// The suffix goes between the name and the new extension, and null stands for no suffix. The dot
// in the folder "/v.d" and the one that starts ".movie" must not be taken for the start of an
// extension: cutting there would give "/v.jpg" or "/v/-1.gif".
TEST_F(MuxTest, ThumbnailNamesCutTheExtensionOfTheFileNameOnly) {
  struct Row {
    const char* path;
    const char* suffix;
    int format;
    const char* name;
  } rows[] = {
      {"/v/movie.avi", "-2", kThumbPng, "/v/movie-2.png"},
      {"/v/movie.avi", nullptr, kThumbThm, "/v/movie.THM"},
      {"/v.d/movie", nullptr, kThumbJpeg, "/v.d/movie.jpg"},
      {"/v/.movie", "-1", kThumbGif, "/v/.movie-1.gif"},
  };
  for (const Row& row : rows) EXPECT_EQ(ThumbnailName(row.path, row.suffix, row.format), row.name) << row.path;
}

// Makes one picture in each format from the same movie and lets ffprobe tell what the file really
// holds, since the extension alone proves nothing.
TEST_F(MuxTest, ThumbnailsArePicturesOfTheAskedSizeNoSanitize) {
  const std::string movie = Clip(dir_.file("movie.mp4"), 2, "libx264", "");
  SetPrefString("videoenc.ffmpeg.path", "ffmpeg");
  SetPrefInt("videofilter.thumb.width", 64);
  SetPrefInt("videofilter.thumb.height", 48);
  struct Row {
    int format;
    const char* name;
    const char* codec;
  } rows[] = {{kThumbPng, "movie-2.png", "png"}, {kThumbJpeg, "movie-2.jpg", "mjpeg"},
              {kThumbThm, "movie-2.THM", "mjpeg"}, {kThumbGif, "movie-2.gif", "gif"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The format is a preference and not an argument, so it has to be set before each call.
    SetPrefInt("videofilter.thumb.format", row.format);
    EXPECT_EQ(MakeThumbnails(movie.c_str(), 1.5f, "-2"), 0);
    // A .THM file is a JPEG under another extension, hence mjpeg for two of the rows.
    EXPECT_EQ(Probe(dir_.file(row.name), "v", "codec_name"), row.codec);
    EXPECT_EQ(Probe(dir_.file(row.name), "v", "width"), "64");
  }
}

// Three cases in order: no output name, so the result replaces the input; a name of its own; and a
// tool that produces no result. The movie changed by the first case is the input of the other two.
TEST_F(MuxTest, TheAtomToolsResultTakesTheInputsPlaceOnlyWhenItExistsNoSanitize) {
  const std::string movie = Clip(dir_.file("movie.mp4"), 1, "libx264", "aac");
  SetPrefString("muxer.atom.path", "tools\\AtomicParsley.exe");
  SetPrefString("muxer.atom.ini", dir_.write("atoms.ini", "[atoms]\ntitle=From the atom tool\n").c_str());
  EXPECT_EQ(RunAtomTool(movie.c_str(), nullptr), 0);
  // The tool writes to this side name first. It must be gone after success, as the result has been
  // moved over the input.
  EXPECT_FALSE(FileExist(movie + "_atom"));
  EXPECT_NE(ReadTags(movie).find("title=From the atom tool\n"), std::string::npos);

  // An explicit output leaves the input as it is.
  EXPECT_EQ(RunAtomTool(movie.c_str(), dir_.file("copy.mp4").c_str()), 0);
  EXPECT_TRUE(FileExist(movie));
  EXPECT_FALSE(Probe(dir_.file("copy.mp4"), "v", "codec_name").empty());

  // A tool that writes nothing: the input stays.
  SetPrefString("muxer.atom.path", "/bin/true");
  const std::string before = ReadFile(movie);
  EXPECT_EQ(RunAtomTool(movie.c_str(), nullptr), -1);
  EXPECT_EQ(ReadFile(movie), before);
}

// The tool rewrites the movie under its own name, so the codec is probed afterwards to see that
// the video came through as well as the new tags.
TEST_F(MuxTest, FlvMetadataIsInjectedInPlaceNoSanitize) {
  const std::string flv = Clip(dir_.file("movie.flv"), 1, "flv1", "libmp3lame");
  SetPrefString("muxer.flvmdi.path", "tools\\flvmdi.exe");
  SetPrefInt("muxer.flvmdi.xml", 1);
  EXPECT_EQ(InjectFlvMetadata(flv.c_str()), 0);
  EXPECT_NE(ReadTags(flv).find("metadatacreator=Yet Another Metadata Injector"), std::string::npos) << ReadTags(flv);
  // The XML file lands beside the movie, with its name and another extension.
  EXPECT_NE(ReadFile(dir_.file("movie.xml")).find("<keyframes>"), std::string::npos);
  EXPECT_EQ(FirstLine(Probe(flv, "v", "codec_name").c_str()), "flv1");
  EXPECT_NE(host::Texts(kNotifyCommandLine).find(" /x /k /l"), std::string::npos) << host::Texts(kNotifyCommandLine);
  EXPECT_NE(InjectFlvMetadata(dir_.file("none.flv").c_str()), 0);
}

// Both clips last 20 s, and the rows change what the task expects of them. A shortfall of 5 s
// passes but still records kErrShortOutput, while 11 s fails the task, so error and result have to
// be checked separately. A missing stream counts only if the job was to write it.
TEST_F(MuxTest, TheOutputCheckComparesStreamsAndDuration) {
  const std::string both = Clip(dir_.file("both.mkv"), 20, "mpeg4", "libmp3lame");
  const std::string silent = Clip(dir_.file("silent.mkv"), 20, "mpeg4", "");
  struct Row {
    const char* name;
    std::string file;
    bool audio;
    int expectedMs;
    bool passes;
    int error;
  } rows[] = {
      {"as long", both, true, 20000, true, kErrNone},
      {"5 s short", both, true, 25000, true, kErrShortOutput},
      {"11 s short", both, true, 31000, false, kErrShortOutput},
      {"no audio", silent, true, 20000, false, kErrAudioSource},
      {"no audio asked", silent, false, 20000, true, kErrNone},
      {"nothing there", dir_.file("none.mkv"), false, 20000, false, kErrVideoSource},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TaskItem* t = QueueVideo("src.avi", 10);
    // The expected length is set by hand, apart from the frame count: 25000 against the 20 s clip
    // makes the "5 s short" row.
    t->durationMs = row.expectedMs;
    // A known state to start from: a passing check must leave it alone, and a failing one must
    // turn it into kTaskError.
    t->state = kTaskEncoding;
    CTranscodeContext* ctx = Context(t);
    ctx->owner = t;
    ctx->audioEnabled = row.audio;
    ctx->videoEnabled = true;
    ctx->outputName = row.file;
    EXPECT_EQ(VerifyOutput(ctx, t), row.passes);
    EXPECT_EQ(t->error.load(), row.error);
    EXPECT_EQ(t->state.load(), row.passes ? kTaskEncoding : kTaskError);
  }
}

// Reads the output's streams while every place in the task pool is taken. The check must therefore
// work without getting another task from the pool, or a long queue would make good outputs fail.
TEST_F(MuxTest, TheOutputCheckWorksWithAFullQueue) {
  const std::string both = Clip(dir_.file("both.mkv"), 1, "mpeg4", "libmp3lame");
  TaskItem* t = QueueVideo("src.avi", 25);
  t->state = kTaskEncoding;
  CTranscodeContext* ctx = Context(t);
  ctx->owner = t;
  ctx->outputName = both;
  while (GetLiveTaskCount() < kTaskPoolSize) ASSERT_NE(Task("/x/filler.avi"), nullptr);
  EXPECT_TRUE(VerifyOutput(ctx, t));
  EXPECT_EQ(t->state.load(), kTaskEncoding);
}

// The job's muxing step through every muxer program: the streams the
// encoders wrote are joined into the output, which ffprobe reads.
TEST_F(MuxTest, EveryMuxerJoinsRealStreamsNoSanitize) {
  // These streams have no container of their own, so the format is named outright. They are made
  // once and shared: the H.264 file serves four rows.
  const std::string h264 = Clip(dir_.file("v.264"), 2, "libx264", "", "h264");
  const std::string aac = Clip(dir_.file("a.aac"), 2, "", "aac", "adts");
  const std::string mp3 = Clip(dir_.file("a.mp3"), 2, "", "libmp3lame");
  const std::string m4v = Clip(dir_.file("v.m4v"), 2, "mpeg4", "", "m4v");
  struct Row {
    int muxer;
    int container;
    std::string video, audio;
    const char* output;
    const char* videoCodec;
    const char* audioCodec;
  } rows[] = {
      {kMuxerMp4box, kContainerMP4, h264, aac, "out.mp4", "h264", "aac"},
      {kMuxerMatroska, kContainerMatroska, h264, mp3, "out.mkv", "h264", "mp3"},
      {kMuxerTS, kContainerMPEGTS, h264, aac, "out.ts", "h264", "aac"},
      {kMuxerFFmpeg, kContainerAVI, m4v, mp3, "out.avi", "mpeg4", "mp3"},
      {kMuxerMencoder, kContainerAVI, m4v, mp3, "menc.avi", "mpeg4", "mp3"},
      {kMuxerMp4Creator, kContainerMP4, h264, aac, "creator.mp4", "h264", "aac"},
  };
  SetPrefString("muxer.matroska.path", "mkvmerge");
  SetPrefString("videoenc.mencoder.path", "mencoder");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    TaskItem* t = QueueVideo("src.avi", 50);
    CTranscodeContext* ctx = Context(t);
    ctx->owner = t;
    ctx->muxer = GetCoreMuxer(row.muxer);
    ctx->muxerIndex = row.muxer;
    ctx->containerIndex = row.container;
    // Nothing has analysed a source here, so size, rate and aspect are given by hand. At 25/1
    // frames a second the task's 50 frames match the 2 s clips.
    ctx->videoInfo.width = 160;
    ctx->videoInfo.height = 120;
    ctx->videoInfo.fpsNum = 25;
    ctx->videoInfo.fpsDen = 1;
    ctx->videoInfo.aspectNum = ctx->videoInfo.aspectDen = 1;
    ctx->audioFormatName = row.audioCodec == std::string("aac") ? "LC-AAC" : "MP3";
    ASSERT_NE(ctx->muxer, nullptr);
    ASSERT_EQ(ScheduleMux(t, kCatVideo, row.video.c_str(), 0), 0);
    ASSERT_EQ(ScheduleMux(t, kCatAudio, row.audio.c_str(), 0), 0);
    // The output name is already taken, so a muxer that refuses to overwrite, or adds to what is
    // there, fails the row.
    const std::string out = dir_.write(row.output, "an older file at the name");
    ASSERT_EQ(MuxOutput(t, out.c_str()), 0);
    // A transport stream names its streams once more in its program.
    EXPECT_EQ(FirstLine(Probe(out, "v", "codec_name").c_str()), row.videoCodec);
    EXPECT_EQ(FirstLine(Probe(out, "a", "codec_name").c_str()), row.audioCodec);
    EXPECT_FALSE(host::Texts(kNotifyCommandLine).empty()) << "the muxer's command is echoed";
    // A muxer step that removed its inputs would also break the later rows that use the same
    // files.
    EXPECT_TRUE(FileExist(row.video)) << "the inputs stay";
  }
}

// Tells two failures apart. A program that is not there raises an alert and leaves the task's
// error unset; one that starts and fails sets kErrMux and the error state, and writes to the log.
TEST_F(MuxTest, AMissingOrFailingMuxerIsReported) {
  const std::string mp3 = Clip(dir_.file("a.mp3"), 1, "", "libmp3lame");
  TaskItem* t = QueueAudio("src.wav", 1000);
  CTranscodeContext* ctx = Context(t);
  ctx->owner = t;
  ctx->muxer = GetCoreMuxer(kMuxerMatroska);
  ctx->videoEnabled = false;
  // Scheduled once for both runs below.
  ScheduleMux(t, kCatAudio, mp3.c_str(), 0);
  SetPrefString("muxer.matroska.path", dir_.file("no-such-mkvmerge").c_str());
  EXPECT_EQ(MuxOutput(t, dir_.file("out.mka").c_str()), -1);
  EXPECT_NE(host::Texts(kNotifyAlert).find("cannot be found"), std::string::npos);
  // Checked before the second run, which does set an error.
  EXPECT_EQ(t->error.load(), kErrNone);

  // Exists and starts, but ends with a status other than 0 and writes nothing.
  SetPrefString("muxer.matroska.path", "/bin/false");
  EXPECT_EQ(MuxOutput(t, dir_.file("out.mka").c_str()), -1);
  EXPECT_EQ(t->error.load(), kErrMux);
  EXPECT_EQ(t->state.load(), kTaskError);
  EXPECT_NE(host::Texts(kNotifyLog).find("Muxing failed"), std::string::npos);
}

}  // namespace
