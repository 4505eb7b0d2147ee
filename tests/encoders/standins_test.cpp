// The stand-in muxing programs, run with the command lines the muxers build
// and checked with ffprobe.
#include "media.h"

#include "platform/files.h"
#include "platform/text.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The result is not quoted, so a caller passes it through ShellQuote before it enters a command
// line.
std::string Tool(const std::string& rel) { return std::string(FQ_PROG_DIR) + "/" + rel; }

// With no dot, rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back instead of
// an exception.
std::string ExtOfName(const std::string& path) { return path.substr(path.rfind('.') + 1); }

// Without an out argument the program's output lands in a local string and is dropped. The tests
// take a result of 0 as success and any other value as a failed run.
int Sh(const std::string& line, std::string* out = nullptr) {
  std::string sink;
  return RunShell(line, out ? out : &sink);
}

}  // namespace

TEST(StandIns, Mp4boxJoinsVideoAndAudio) {
  TempDir d;
  std::string v = MakeMedia(d.path(), "v.264"), a = MakeMedia(d.path(), "a.mp3");
  ASSERT_FALSE(v.empty());
  ASSERT_FALSE(a.empty());
  // The blank in the name makes the run depend on quoting: unquoted, the shell would hand over two
  // arguments instead of one destination.
  std::string dest = d.file("out file.mp4");
  // The track selector and its options after # belong to the same argument as the path, so both
  // are joined first and then quoted as one word.
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/MP4Box")) + " -tmp " + ShellQuote(d.path()) + " -packed -isma -add " +
                   ShellQuote(v + "#video:fps=25.000000:par=1:1") + " -add " + ShellQuote(a + "#audio") + " " +
                   ShellQuote(dest)));
  ProbeResult r = Probe(dest);
  EXPECT_TRUE(HasStream(r, "video:h264"));
  EXPECT_TRUE(HasStream(r, "audio:mp3"));
  // An MP3 stream ends on a whole frame of 1152 samples, so its length does not meet two seconds
  // exactly; 1.8 to 2.2 passes.
  EXPECT_NEAR(2.0, r.duration, 0.2);
  // 3GP output with the switch.
  std::string gp = d.file("o.3gp");
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/MP4Box")) + " -3gp -add " + ShellQuote(v + "#video") + " -add " +
                   ShellQuote(MakeMedia(d.path(), "a.aac") + "#audio") + " " + ShellQuote(gp)));
  // Only the number of streams is checked here, so this shows that both inputs arrived but not in
  // which codec.
  EXPECT_EQ(2u, Probe(gp).codecs.size());
}

TEST(StandIns, Mp4boxExtractsARawTrack) {
  TempDir d;
  std::string m4a = MakeMedia(d.path(), "a.m4a");
  ASSERT_FALSE(m4a.empty());
  std::string aac = d.file("a.aac");
  // The form the PMP muxer uses: -raw before the input.
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/MP4Box")) + " -raw 1 " + ShellQuote(m4a) + " -out " + ShellQuote(aac)));
  ProbeResult r = Probe(aac);
  EXPECT_TRUE(HasStream(r, "audio:aac"));
  // On an empty file substr(0, 2) gives an empty string and does not throw. The size check that
  // follows has to stay ahead of head[0].
  std::string head = ReadFile(aac).substr(0, 2);
  ASSERT_EQ(2u, head.size());
  // Where char is signed, the byte 0xFF reads as -1 and would not equal 255, hence the cast. Only
  // the first 8 of the 12 sync bits are compared.
  EXPECT_EQ(0xFF, static_cast<unsigned char>(head[0]));  // ADTS sync word
  // A track that does not exist fails and writes nothing usable.
  EXPECT_NE(0, Sh(ShellQuote(Tool("codecs/MP4Box")) + " " + ShellQuote(m4a) + " -out " +
                   ShellQuote(d.file("x.aac")) + " -raw 5"));
}

TEST(StandIns, Mp4boxMissingInputFails) {
  TempDir d;
  EXPECT_NE(0, Sh(ShellQuote(Tool("codecs/MP4Box")) + " -add " + ShellQuote(d.file("none.264") + "#video") + " " +
                   ShellQuote(d.file("o.mp4"))));
  // The exit status alone would not show a destination that was opened before the input turned out
  // to be missing.
  EXPECT_FALSE(FileExist(d.file("o.mp4")));
  std::string out;
  // A shell also returns a non-zero status for a program it cannot find, which would satisfy the
  // failure check above. This run proves that the program is there and starts.
  EXPECT_EQ(0, Sh(ShellQuote(Tool("codecs/MP4Box")) + " -version", &out));
  EXPECT_NE(std::string::npos, out.find("MP4Box"));
}

// Both MP4 muxers take MP3 audio, also into an audio-only .m4a; a run that
// fails leaves no file behind, and an older file of that name is kept.
TEST(StandIns, Mp4MuxersWriteMp3IntoM4aAndNothingOnFailure) {
  TempDir d;
  const std::string mp3 = MakeMedia(d.path(), "a.mp3"), aac = MakeMedia(d.path(), "a.aac");
  // The name ends like a real MP3 file, so the extension gives no hint of the bad content; the
  // tools have to fail on what is inside.
  const std::string junk = d.write("junk.mp3", "this is no audio stream at all");
  ASSERT_FALSE(mp3.empty());
  const std::string box = ShellQuote(Tool("codecs/MP4Box")), creator = ShellQuote(Tool("codecs/mp4creator"));
  // The lambdas capture by reference, so d, box and creator have to outlive the tools table; all
  // of them live until the end of the test. -tmp points into the test folder, which is what lets
  // the listing at the end show leftovers there.
  auto boxLine = [&](const std::string& in, const std::string& out) {
    return box + " -tmp " + ShellQuote(d.path()) + " -add " + ShellQuote(in + "#audio") + " " + ShellQuote(out);
  };
  // The quoted path follows -create= without a blank, and the shell joins the two into a single
  // argument.
  auto creatorLine = [&](const std::string& in, const std::string& out) {
    return creator + " -allow-avi-files -create=" + ShellQuote(in) + " " + ShellQuote(out);
  };
  // Each lambda has its own type; std::function gives them a common one so that they fit in one
  // array. The name also goes into the output file names and the failure messages.
  const struct {
    const char* name;
    std::function<std::string(const std::string&, const std::string&)> line;
  } tools[] = {{"MP4Box", boxLine}, {"mp4creator", creatorLine}};
  for (const auto& t : tools) {
    for (const std::string& in : {mp3, aac}) {
      // For MP4Box and a.mp3 this gives MP4Box-mp3.m4a. Tool and extension together keep the four
      // outputs apart, so no run finds the file of an earlier one.
      const std::string out = d.file(std::string(t.name) + "-" + ExtOfName(in) + ".m4a");
      ASSERT_EQ(0, Sh(t.line(in, out))) << t.name << " " << in;
      ProbeResult r = Probe(out);
      EXPECT_TRUE(HasStream(r, in == mp3 ? "audio:mp3" : "audio:aac")) << t.name;
      EXPECT_NEAR(2.0, r.duration, 0.2) << t.name;
      // The status of ffprobe is not looked at: if it fails, brand does not hold the expected text
      // and the comparison reports it. The brand is stored as four characters, M4A and a blank, so
      // Trim removes that blank along with the line end.
      std::string brand;
      Sh("ffprobe -v error -show_entries format_tags=major_brand -of default=nw=1:nk=1 " + ShellQuote(out), &brand);
      EXPECT_EQ("M4A", Trim(brand)) << t.name;
    }
    // Nothing has used this name before, so a file found here could only come from the failed run.
    const std::string failed = d.file(std::string(t.name) + "-failed.m4a");
    EXPECT_NE(0, Sh(t.line(junk, failed))) << t.name;
    EXPECT_FALSE(FileExist(failed)) << t.name;
    // Here the destination exists beforehand. Comparing its content catches a tool that truncates
    // or replaces the file before it knows that the input is usable.
    const std::string kept = d.write(std::string(t.name) + "-kept.mp4", "older output");
    EXPECT_NE(0, Sh(t.line(junk, kept))) << t.name;
    EXPECT_EQ("older output", ReadFile(kept)) << t.name;
  }
  // No file of a failed run is left in the folder either.
  std::string listing;
  // The -a switch lists names with a leading dot too. This runs after the loop and so covers the
  // failed runs of both tools at once.
  Sh("ls -a " + ShellQuote(d.path()), &listing);
  EXPECT_EQ(std::string::npos, listing.find(".tmp")) << listing;
}

TEST(StandIns, Mp4creatorCreatesHintsAndExtracts) {
  TempDir d;
  std::string v = MakeMedia(d.path(), "v.m4v"), a = MakeMedia(d.path(), "a.mp3");
  std::string dest = d.file("o.mp4");
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/mp4creator")) + " -allow-avi-files -rate=25.000000 -interleave -create=" +
                   ShellQuote(v) + " -create=" + ShellQuote(a) + " " + ShellQuote(dest)));
  ProbeResult r = Probe(dest);
  EXPECT_TRUE(HasStream(r, "video:mpeg4"));
  EXPECT_TRUE(HasStream(r, "audio:mp3"));
  EXPECT_NEAR(2.0, r.duration, 0.2);
  EXPECT_EQ(2u, r.codecs.size());
  // Hinting in place adds the hint tracks and keeps the media.
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/mp4creator")) + " -interleave " + ShellQuote(dest) + " -hint=1"));
  // The file is probed again because the hinting run rewrote dest itself. The check asks for more
  // than two streams and leaves the exact number of hint tracks open.
  ProbeResult h = Probe(dest);
  EXPECT_GT(h.codecs.size(), 2u);
  EXPECT_TRUE(HasStream(h, "video:mpeg4"));
  std::string raw = d.file("x.m4v");
  // Track 1 is the video because its -create came first above; swapping the two inputs would
  // extract the audio. The source is the hinted file, so this also shows that hinting left the
  // track readable.
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/mp4creator")) + " " + ShellQuote(dest) + " -o " + ShellQuote(raw) +
                   " -extract=1"));
  EXPECT_TRUE(HasStream(Probe(raw), "video:mpeg4"));
}

TEST(StandIns, TsMuxerReadsItsMetaFile) {
  TempDir d;
  std::string v = MakeMedia(d.path(), "v.264"), a = MakeMedia(d.path(), "a.aac"), ac3 = MakeMedia(d.path(), "a.ac3");
  // The first line holds the options, then each stream has a line with its codec id, its path in
  // double quotes and any settings. The program reads these paths itself, so they get no shell
  // quoting.
  std::string meta = d.write("t.meta",
                             "MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr --vbv-len=500\n"
                             "V_MPEG4/ISO/AVC, \"" + v + "\", insertSEI, contSPS\n"
                             "A_AAC, \"" + a + "\"\nA_AC3, \"" + ac3 + "\"\n");
  std::string dest = d.file("o.m2ts");
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/tsMuxeR")) + " " + ShellQuote(meta) + " " + ShellQuote(dest)));
  ProbeResult r = Probe(dest);
  EXPECT_TRUE(HasStream(r, "video:h264"));
  EXPECT_TRUE(HasStream(r, "audio:aac"));
  EXPECT_TRUE(HasStream(r, "audio:ac3"));
  EXPECT_NEAR(2.0, r.duration, 0.3);
  // An M2TS packet is a 188-byte transport packet with 4 bytes in front, 192 in all. An empty file
  // would pass this check too, but the stream checks above rule that out.
  EXPECT_EQ(0, GetFileBytes(dest) % 192);  // M2TS packets
  // Blu-ray output goes into the folder.
  std::string bd = d.write("b.meta", "MUXOPT --blu-ray\nV_MPEG4/ISO/AVC, \"" + v + "\"\n");
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/tsMuxeR")) + " " + ShellQuote(bd) + " " + ShellQuote(d.file("disc"))));
  // The destination was given as a folder, so the stream file below it has a name chosen by the
  // program.
  EXPECT_TRUE(HasStream(Probe(d.file("disc/00000.m2ts")), "video:h264"));
  // A meta file naming a missing stream fails.
  std::string bad = d.write("x.meta", "MUXOPT\nA_AAC, \"" + d.file("none.aac") + "\"\n");
  EXPECT_NE(0, Sh(ShellQuote(Tool("codecs/tsMuxeR")) + " " + ShellQuote(bad) + " " + ShellQuote(d.file("x.ts"))));
}

TEST(StandIns, AsfbinRewritesAsf) {
  TempDir d;
  std::string in = d.file("in.wmv");
  // The lavfi sources generate the picture and the tone, so no sample file is needed. -nostdin
  // keeps ffmpeg from reading the input of the test process.
  ASSERT_EQ(0, Sh("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
                   "sine=duration=2 -c:v wmv2 -c:a wmav2 -shortest " + ShellQuote(in)));
  std::string out = d.file("out.wmv");
  ASSERT_EQ(0, Sh(ShellQuote(Tool("tools/asfbin")) + " -i " + ShellQuote(in) + " -o " + ShellQuote(out)));
  ProbeResult r = Probe(out);
  EXPECT_TRUE(HasStream(r, "video:wmv2"));
  EXPECT_TRUE(HasStream(r, "audio:wmav2"));
  EXPECT_NEAR(2.0, r.duration, 0.3);
  EXPECT_NE(0, Sh(ShellQuote(Tool("tools/asfbin")) + " -i " + ShellQuote(d.file("none.wmv")) + " -o " +
                   ShellQuote(d.file("o2.wmv"))));
}

TEST(StandIns, PmpMuxerWritesWhatFFmpegReads) {
  TempDir d;
  std::string v = MakeMedia(d.path(), "v.m4v"), a = MakeMedia(d.path(), "a.mp3");
  std::string dest = d.file("o.pmp");
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/pmp_muxer")) + " -v " + ShellQuote(v) + " -a " + ShellQuote(a) +
                  " -w 160 -h 120 -r 25 -s 1 -o " + ShellQuote(dest)));
  ProbeResult r = Probe(dest);
  EXPECT_TRUE(HasStream(r, "video:mpeg4"));
  EXPECT_TRUE(HasStream(r, "audio:mp3"));
  EXPECT_EQ(44100, r.sampleRate);
  EXPECT_EQ(2, r.channels);
  EXPECT_NEAR(2.0, r.duration, 0.1);
  // Every packet comes back: all frames of the video and of the audio.
  std::string count;
  // csv=p=0 prints one bare number per stream, and error text goes to /dev/null so that it cannot
  // mix with the numbers.
  ASSERT_EQ(0, Sh("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                  ShellQuote(dest) + " 2>/dev/null",
                  &count));
  // Video: 2 s at 25 frames gives 50. Audio: 2 s at 44100 Hz is 88200 samples, or 76.6 frames of
  // 1152; 77 would hold the sound, and the encoder's start delay takes it to 78. The video line
  // comes first.
  EXPECT_NE(std::string::npos, count.find("50\n78\n")) << count;
  // Inputs it cannot carry are refused without output.
  EXPECT_NE(0, Sh(ShellQuote(Tool("codecs/pmp_muxer")) + " -v " + ShellQuote(MakeMedia(d.path(), "v.m1v")) +
                  " -a " + ShellQuote(a) + " -w 160 -h 120 -r 25 -s 1 -o " + ShellQuote(d.file("x.pmp"))));
  EXPECT_NE(0, Sh(ShellQuote(Tool("codecs/pmp_muxer")) + " -v " + ShellQuote(v) + " -a " +
                  ShellQuote(MakeMedia(d.path(), "a.ac3")) + " -w 160 -h 120 -r 25 -s 1 -o " +
                  ShellQuote(d.file("y.pmp"))));
  EXPECT_FALSE(FileExist(d.file("x.pmp")));
  EXPECT_FALSE(FileExist(d.file("y.pmp")));
}

TEST(StandIns, FFmpegTakesTheOldStreamCopyLine) {
  TempDir d;
  std::string v = MakeMedia(d.path(), "v.m4v"), a = MakeMedia(d.path(), "a.mp3");
  std::string dest = d.file("o.avi");
  // Copy switches among the input options, a frame size for a container
  // input and maps after the output file, as the muxer writes them.
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/ffmpeg")) + " -loglevel error -vtag XVID -i " + ShellQuote(a) +
                  " -acodec copy -r 25/1 -s 160x120 -i " + ShellQuote(v) + " -vcodec copy -aspect 1.33333 -y " +
                  ShellQuote(dest) + " -map 1:0 -map 0:0"));
  // The audio file is input 0 and the video input 1, so the maps 1:0 and 0:0 put the video first
  // in the AVI.
  ProbeResult r = Probe(dest);
  EXPECT_TRUE(HasStream(r, "video:mpeg4"));
  EXPECT_TRUE(HasStream(r, "audio:mp3"));
  EXPECT_NEAR(2.0, r.duration, 0.2);
  // A line already in the current form passes unchanged.
  std::string out;
  ASSERT_EQ(0, Sh(ShellQuote(Tool("codecs/ffmpeg")) + " -version", &out));
  // Position 0 means that nothing may be printed ahead of ffmpeg's own version line.
  EXPECT_EQ(0u, out.find("ffmpeg version"));
}

// Names that ffmpeg would read as another protocol ("pipe:0...") are the
// files they name, for inputs and outputs alike.
TEST(StandIns, MuxersTakeProtocolLikeNamesAsFiles) {
  TempDir d;
  std::string v = MakeMedia(d.path(), "v.264"), a = MakeMedia(d.path(), "a.mp3");
  ASSERT_FALSE(v.empty());
  ASSERT_FALSE(a.empty());
  ASSERT_EQ(0, Sh("cp " + ShellQuote(v) + " " + ShellQuote(d.file("pipe:0.264")) + " && cp " + ShellQuote(a) + " " +
                   ShellQuote(d.file("pipe:0.mp3"))));
  // The names have to be relative for this test: an absolute path begins with a slash, so pipe:
  // would not stand at its start. The && keeps the tool from running elsewhere if cd fails.
  std::string cd = "cd " + ShellQuote(d.path()) + " && ";
  // With standard input at /dev/null, a tool that took pipe:0 for the standard input would meet
  // its end at once and fail, not wait for data.
  ASSERT_EQ(0, Sh(cd + ShellQuote(Tool("codecs/MP4Box")) +
                   " -add 'pipe:0.264#video:fps=25.000000' -add 'pipe:0.mp3#audio' pipe:1.mp4 </dev/null"));
  ProbeResult r = Probe(d.file("pipe:1.mp4"));
  EXPECT_TRUE(HasStream(r, "video:h264"));
  EXPECT_TRUE(HasStream(r, "audio:mp3"));
  ASSERT_EQ(0, Sh(cd + ShellQuote(Tool("codecs/mp4creator")) +
                   " -rate=25.000000 -create=pipe:0.264 -create=pipe:0.mp3 pipe:2.mp4 </dev/null"));
  EXPECT_EQ(2u, Probe(d.file("pipe:2.mp4")).codecs.size());
  // This path is absolute, so plain ffmpeg writes a file of that name and does not use its pipe
  // protocol.
  ASSERT_EQ(0, Sh("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v wmv2 " +
                   ShellQuote(d.file("pipe:0.wmv"))));
  ASSERT_EQ(0, Sh(cd + ShellQuote(Tool("tools/asfbin")) + " -i pipe:0.wmv -o pipe:1.wmv </dev/null"));
  EXPECT_TRUE(HasStream(Probe(d.file("pipe:1.wmv")), "video:wmv2"));
}
