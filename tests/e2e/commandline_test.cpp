// fennoquill -start -exit FILE... as a user runs it: real sources, real
// encoders and muxers, the exit code the number of outputs, the queue kept
// in queue.xml across a killed run.
#include "e2efixture.h"
#include "heldtool.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

namespace {

using Prefs = std::vector<std::pair<std::string, std::string>>;

// Shared by several tests: one that needs more settings copies this list and appends to the copy.
const Prefs kMp3 = {{"overall.audio.format", "MP3"}, {"overall.video.enabled", "0"}};

class CommandLineRunTest : public ProgramRunTest {
 protected:
  // "name:state" of every item of queue.xml in the data folder, read by
  // Python's XML parser (so the file is also whole).
  std::string QueueStates() {
    // The error output is read together with the standard output, so a missing or broken queue.xml
    // shows up as Python's error text in the failed comparison. An item without a state reads as
    // 0, items are joined by one space, and print ends the line, which is why the expected texts
    // end in a newline.
    std::string out;
    RunShell("python3 -c " +
                 ShellQuote("import sys, os, xml.etree.ElementTree as E\n"
                            "print(' '.join(os.path.basename(i.findtext('file')) + ':' + i.findtext('state', '0')"
                            " for i in E.parse(sys.argv[1]).getroot().iter('item')))") +
                 " " + ShellQuote(DataFile("queue.xml")) + " 2>&1",
             &out);
    return out;
  }
  // An MP3 preset whose LAME is the held stand-in.
  HeldTool HeldLamePreset(const std::string& name, const Prefs& more = {}) {
    HeldTool lame = WriteHeldTool(media.path(), "lame");
    Prefs prefs = kMp3;
    // The preset has to name the script, or the run would use an encoder that the test cannot
    // hold.
    prefs.push_back({"audioenc.lame.path", lame.script});
    prefs.insert(prefs.end(), more.begin(), more.end());
    WritePreset(name, prefs);
    return lame;
  }
};

TEST_F(CommandLineRunTest, EachSourceBecomesTheChosenFormat) {
  struct Stream {
    const char* select;
    const char* codec;
    int channels;  // 0: a video stream
    long frames;   // 0: not checked
  };
  struct Row {
    const char* name;
    const char* source;
    const char* ffmpegArgs;
    Prefs prefs;
    const char* output;
    std::vector<Stream> streams;
  } rows[] = {
      {"FLAC to MP3", "tone.flac", "-f lavfi -i sine=duration=1 -ac 2 -ar 44100", kMp3, "tone.mp3",
       {{"a:0", "mp3", 2, 0}}},
      {"Matroska with H.264 and AAC to MP4", "clip.mkv",
       "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 -ac 2 -c:v libx264 -c:a aac",
       {}, "clip.mp4", {{"v:0", "h264", 0, 25}, {"a:0", "aac", 2, 0}}},
      {"WAV with the shipped settings to AAC", "plain.wav", "-f lavfi -i sine=duration=1 -ac 2 -ar 44100", {},
       "plain.aac", {{"a:0", "aac", 2, 0}}},
      {"WAV to Ogg Vorbis", "voice.wav", "-f lavfi -i sine=frequency=300:duration=1 -ac 2 -ar 44100",
       {{"overall.audio.format", "Vorbis"}, {"overall.video.enabled", "0"}}, "voice.ogg", {{"a:0", "vorbis", 2, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MakeMedia(row.source, row.ffmpegArgs);
    // Named after the output, as in tone.mp3.xml, so that no row reads the settings of another.
    const std::string preset = WritePreset(std::string(row.output) + ".xml", row.prefs);
    ProgramResult r = Run("-start -exit -preset " + preset + " " + row.source);
    EXPECT_EQ(r.code, 1) << r.output;
    for (const Stream& s : row.streams) {
      SCOPED_TRACE(s.select);
      StreamProbe p = Probe(Out(row.output), s.select);
      EXPECT_EQ(p.codec, s.codec);
      if (s.channels) {
        EXPECT_EQ(p.channels, s.channels);
      }
      // One second at 25 frames per second makes 25 frames.
      if (s.frames) {
        EXPECT_EQ(p.frames, s.frames);
      }
      // Each source lasts one second; the tolerance leaves room for the delay and padding that
      // lossy encoders add.
      EXPECT_NEAR(p.duration, 1.0, 0.1);
    }
    EXPECT_TRUE(std::filesystem::exists(media.file(row.source))) << "the source stays";
  }
}

TEST_F(CommandLineRunTest, FourFilesRunAtOnceWithFourWorkers) {
  // With one task at a time only one encoder could be held, and the count of four would not be
  // reached.
  HeldTool lame = HeldLamePreset("four.xml", {{"overall.task.parallelize", "4"}});
  std::string files;
  for (const char* n : {"hold1.flac", "hold2.flac", "hold3.flac", "hold4.flac"}) files += " " + MakeTone(n);
  // Written before the program starts, so that no encoder can run through before it is counted.
  media.write("hold-on", "");
  pid_t pid = Start("-start -exit -preset four.xml" + files);
  // Every encoder is held at once: four tasks run side by side.
  EXPECT_EQ(HeldProcesses(lame, 4, 60000).size(), 4u);
  // Wait has no time limit, so the encoders must be let go first. A wrong count above does not end
  // the test, and the marker is still removed.
  std::filesystem::remove(lame.marker);
  ProgramResult r = Wait(pid);
  EXPECT_EQ(r.code, 4) << r.output;
  for (const char* n : {"hold1.mp3", "hold2.mp3", "hold3.mp3", "hold4.mp3"}) {
    SCOPED_TRACE(n);
    StreamProbe p = Probe(Out(n), "a:0");
    EXPECT_EQ(p.codec, "mp3");
    EXPECT_EQ(p.channels, 2);
    EXPECT_NEAR(p.duration, 1.0, 0.1);
  }
}

TEST_F(CommandLineRunTest, AKilledEncoderFailsItsTaskAndTheQueueGoesOn) {
  HeldLamePreset("crash.xml");
  const std::string files = " " + MakeTone("a.flac") + " " + MakeTone("crash.flac") + " " + MakeTone("c.flac");
  ProgramResult r = Run("-start -exit -preset crash.xml" + files);
  // Three sources go in, but the code counts only the two that gave an output.
  EXPECT_EQ(r.code, 2) << r.output;
  // 1 marks a finished item and 9 a failed one; c.flac comes after the failure and is still
  // encoded.
  EXPECT_EQ(QueueStates(), "a.flac:1 crash.flac:9 c.flac:1\n");
  EXPECT_EQ(Probe(Out("c.mp3"), "a:0").codec, "mp3");
  EXPECT_FALSE(std::filesystem::exists(Out("crash.mp3")));
}

TEST_F(CommandLineRunTest, AKilledProgramFindsItsQueueAndFinishesIt) {
  HeldTool lame = HeldLamePreset("resume.xml");
  const std::string files = " " + MakeTone("a.flac") + " " + MakeTone("hold.flac") + " " + MakeTone("c.flac");
  media.write("hold-on", "");
  pid_t pid = Start("-start -exit -preset resume.xml" + files);
  // One held encoder means that a.flac is done and hold.flac is running, which is the moment to
  // kill the program.
  std::vector<pid_t> held = HeldProcesses(lame, 1, 60000);
  // held[0] is used below, so the test has to stop here when no encoder was found.
  ASSERT_EQ(held.size(), 1u);
  // SIGKILL cannot be caught, so the program gets no chance to save on exit: the states read below
  // must have been written while it ran.
  kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid).code, -1);
  // The encoder the killed program left behind is let go; it ends at the
  // end of its input.
  std::filesystem::remove(lame.marker);
  // The encoder is no child of the test, so waitpid cannot wait for it. Up to 200 looks, 50 ms
  // apart, give it about 10 s to be gone before the second run works on the same file.
  for (int i = 0; i < 200 && !ProcessEnded(held[0]); ++i) usleep(50 * 1000);
  // 1 is finished, 3 was running at the kill and 0 had not begun.
  EXPECT_EQ(QueueStates(), "a.flac:1 hold.flac:3 c.flac:0\n");

  // No source is named: the work comes from the queue.xml that the first run left in the same data
  // folder.
  ProgramResult r = Run("-start -exit -preset resume.xml");
  // The finished a.flac is not encoded again; with it the code would be 3.
  EXPECT_EQ(r.code, 2) << "the interrupted task and the one after it" << r.output;
  EXPECT_EQ(QueueStates(), "a.flac:1 hold.flac:1 c.flac:1\n");
  for (const char* n : {"a.mp3", "hold.mp3", "c.mp3"}) {
    SCOPED_TRACE(n);
    EXPECT_NEAR(Probe(Out(n), "a:0").duration, 1.0, 0.1);
  }
}

TEST_F(CommandLineRunTest, PromptsAreAnsweredByAssume) {
  // Deleting the sources after the run must be confirmed first.
  struct Row {
    const char* answer;
    int code;
    bool sourceKept;
  } rows[] = {{"no", 255, true}, {"yes", 1, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.answer);
    Prefs prefs = kMp3;
    prefs.push_back({"overall.task.deleteOriginal", "1"});
    WritePreset("delete.xml", prefs);
    const std::string source = MakeTone(std::string(row.answer) + ".flac");
    ProgramResult r = Run(std::string("-assume ") + row.answer + " -start -exit -preset delete.xml " + source);
    EXPECT_EQ(r.code, row.code) << r.output;
    EXPECT_EQ(std::filesystem::exists(media.file(source)), row.sourceKept);
    // One flag settles both files: after "no" the source stays and no output appears, after "yes"
    // the output is there and the source is gone.
    EXPECT_EQ(std::filesystem::exists(Out(std::string(row.answer) + ".mp3")), !row.sourceKept);
    // Items left in the queue would be taken up by the next row's run, as in the test of the
    // killed program, and could change its exit code.
    std::filesystem::remove(DataFile("queue.xml"));
  }
}

}  // namespace
