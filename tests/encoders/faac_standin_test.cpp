// The FAAC stand-in (codecs/faac) on the lines the AAC encoder class
// writes: a WAV stream on its standard input becomes ADTS or MP4 AAC, read
// back with ffprobe; a line FAAC would refuse leaves no file.
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace {

// Splits each key=value line at its first equals sign, so a title may hold more of them. Tags
// arrive under keys such as TAG:title. A field that ffprobe did not print reads as an empty string
// through operator[], which atof turns into 0, so a failed probe shows up in the comparisons.
std::map<std::string, std::string> ProbeAac(const std::string& file) {
  std::string out;
  RunShell("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bit_rate:format=format_name,duration"
           ":format_tags=title,artist -of default=nw=1 " + ShellQuote(file),
           &out);
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

class FaacStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wav = dir.file("in.wav");
    std::string out;
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its WAV
    // input.
    ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i sine=duration=2 -ac 2 -ar 44100 " + ShellQuote(wav), &out), 0)
        << out;
  }
  // args go to the shell unquoted, so callers quote their own paths and may add a redirection,
  // while the WAV file is fed to standard input.
  int Faac(const std::string& args, std::string* out = nullptr) {
    return RunShell(ShellQuote(FQ_PROG_DIR "/codecs/faac") + " " + args + " < " + ShellQuote(wav), out);
  }
  TempDir dir;
  std::string wav;
};

TEST_F(FaacStandinTest, LinesOfTheEncoderClassBecomeAac) {
  struct Row {
    const char* name;
    const char* args;
    const char* output;
    const char* format;
    // The measured rate only has to fall in this range, since an encoder does not hit its target
    // exactly: -b 64 may give 48 to 80 kbit/s.
    int minKbps, maxKbps;
    const char* title;
  } rows[] = {
      {"quality to ADTS", "-q 100 --mpeg-vers 4", "a.aac", "aac", 100, 160, ""},
      {"bitrate, MPEG-2, TNS", "-b 64 --mpeg-vers 2 --tns", "b.aac", "aac", 48, 80, ""},
      {"MP4 with tags", "-q 50 --title 'Two words' --artist Someone", "c.m4a", "mov,mp4,m4a,3gp,3g2,mj2", 40, 90,
       "Two words"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string out = dir.file(r.output);
    std::string log;
    ASSERT_EQ(Faac(std::string(r.args) + " -o " + ShellQuote(out) + " -", &log), 0) << log;
    auto f = ProbeAac(out);
    EXPECT_EQ(f["codec_name"], "aac");
    EXPECT_EQ(f["channels"], "2");
    EXPECT_EQ(f["format_name"], r.format);
    EXPECT_NEAR(std::atof(f["duration"].c_str()), 2.0, 0.05);
    const double kbps = std::atof(f["bit_rate"].c_str()) / 1000;
    EXPECT_GE(kbps, r.minKbps);
    EXPECT_LE(kbps, r.maxKbps);
    EXPECT_EQ(f["TAG:title"], r.title);
  }
}

TEST_F(FaacStandinTest, StandardOutputGetsAdts) {
  const std::string out = dir.file("piped.aac");
  std::string log;
  // The first lone dash is the value of -o, the second is the input.
  ASSERT_EQ(Faac("-q 100 -o - - > " + ShellQuote(out), &log), 0) << log;
  EXPECT_EQ(ProbeAac(out)["format_name"], "aac");
}

TEST_F(FaacStandinTest, ALineFaacRefusesLeavesNoFileAndKeepsAnOlderOne) {
  const std::string older = dir.write("old.aac", "older output");
  struct Row {
    const char* args;
    const char* message;
  } rows[] = {
      {"-q 5 -o OUT -", "bad quality for -q"},
      {"-b many -o OUT -", "bad bitrate for -b"},
      {"--mpeg-vers 3 -o OUT -", "--mpeg-vers takes 2 or 4"},
      {"--surround -o OUT -", "unknown option --surround"},
      {"-q 100 -", "no output (-o)"},
      {"-o OUT", "no input"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    std::string args = r.args;
    // Puts the quoted path of the older file in place of each OUT. The loop ends when no OUT is
    // left, so the path itself must not contain those letters.
    for (size_t at; (at = args.find("OUT")) != std::string::npos;) args.replace(at, 3, ShellQuote(older));
    std::string log;
    // A refused line has to exit with 2, while the garbage input below may fail with any code but
    // 0.
    EXPECT_EQ(Faac(args, &log), 2);
    EXPECT_NE(log.find(r.message), std::string::npos) << log;
    EXPECT_EQ(ReadFile(older), "older output");
  }
  // Input that is no WAV stream fails the encoder; the older file stays.
  std::string log;
  EXPECT_NE(RunShell("echo garbage | " + ShellQuote(FQ_PROG_DIR "/codecs/faac") + " -o " + ShellQuote(older) + " -", &log),
            0);
  EXPECT_EQ(ReadFile(older), "older output");
  std::set<std::string> left;
  // Lists the folder after all the failed runs, so a temporary file left by any of them would be
  // an extra name in the set.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"in.wav", "old.aac"})) << "no temporary file is left";
}

}  // namespace
