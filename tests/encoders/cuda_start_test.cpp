// The GPU encoder's start: the driver, program and pass checks with their
// messages, the program's own GPU check, the verification token, and the
// start of a program that reads the frames from its standard input. The
// encoder program is a small script standing in for the GPU program (no
// GPU here); the driver libraries are answered by the platform's probe,
// which on this machine finds none.
#include "encoders/cudaencoder.h"
#include "h264fixture.h"
#include "platform/files.h"
#include "platform/gpu.h"
#include "support/testsupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

constexpr char kNoDriver[] = "You need to install the latest GeForce driver in order to use CUDA H.264 encoder.";

class CudaStart : public EncoderLineTest {
 protected:
  void SetUp() override {
    EncoderLineTest::SetUp();
    SetPrefString("videoenc.cuda264.path", program_.c_str());
  }
  void TearDown() override {
    SetGpuProbeForTesting(nullptr);
    EncoderLineTest::TearDown();
  }

  // The stand-in program: answers the GPU check with the given text, else
  // records its arguments and copies its standard input to a file; with
  // quit it ends at once instead.
  void WriteProgram(const std::string& answer, bool quit = false) {
    std::string script = "#!/bin/sh\nif [ \"$1\" = -detectgpu ]; then echo '" + answer + "'; exit 0; fi\n";
    script += quit ? "exit 1\n"
                   : "printf '%s\\n' \"$@\" > '" + dir_.file("args") + "'\ncat > '" + dir_.file("out") + "'\n";
    dir_.write("cudaenc", script);
    ASSERT_EQ(0, chmod(program_.c_str(), 0755));
  }
  // Every driver library loads.
  static void DriverPresent() {
    SetGpuProbeForTesting([](const std::string&) { return true; });
  }

  std::unique_ptr<CVideoEncoder> Opened() {
    std::unique_ptr<CVideoEncoder> e(CreateVideoEncoder(kVideoEncCuda));
    e->videoPipe = true;
    EXPECT_TRUE(e->SetFormat(&frames_, nullptr));
    EXPECT_TRUE(e->Open(nullptr));
    EXPECT_TRUE(e->Prepare(nullptr));
    return e;
  }
  static std::vector<std::string> Alerts() {
    std::vector<std::string> out;
    for (const Note& n : NoteRecorder::Of(kNotifyAlert)) out.push_back(n.text);
    return out;
  }

  TempDir dir_;
  std::string program_ = dir_.file("cudaenc");
  VideoFormatInfo frames_ = PalFrames();
  NoteRecorder notes_;
};

// This machine has no GPU driver: the encoder refuses to start with the
// driver message, and the program is never run.
TEST_F(CudaStart, WithoutTheDriverTheStartFailsWithItsMessage) {
  WriteProgram("Yes");
  EXPECT_EQ("libcuda.so.1", GpuLibraryFile("nvcuda.dll"));
  EXPECT_EQ("libnvidia-encode.so.1", GpuLibraryFile("NVCUVENC.DLL"));
  ASSERT_FALSE(GpuLibraryLoads("nvcuvenc.dll")) << "a GPU driver is installed here";
  std::unique_ptr<CVideoEncoder> e = Opened();
  EXPECT_FALSE(e->Start(e->GetCommandLine().c_str()));
  EXPECT_EQ(std::vector<std::string>{kNoDriver}, Alerts());
  EXPECT_FALSE(FileExist(dir_.file("args")));
  e->Shutdown();
}

// The encoding library found in the program's own folder is enough.
TEST_F(CudaStart, EncoderLibraryBesideTheProgram) {
  WriteProgram("GPU found: Yes");
  const std::string beside = dir_.file("nvcuvenc.dll");
  std::vector<std::string> asked;
  SetGpuProbeForTesting([&](const std::string& name) {
    asked.push_back(name);
    return name == "nvcuda.dll" || name == beside;
  });
  std::unique_ptr<CCudaEnc> e(static_cast<CCudaEnc*>(CreateVideoEncoder(kVideoEncCuda).release()));
  EXPECT_FALSE(e->DetectGpu());  // the system has no encoding library
  EXPECT_TRUE(NoteRecorder::Of(kNotifyPopup).empty());
  e->videoPipe = true;
  ASSERT_TRUE(e->SetFormat(&frames_, nullptr));
  ASSERT_TRUE(e->Open(nullptr));
  ASSERT_TRUE(e->Prepare(nullptr));
  asked.clear();
  // The start finds the library beside the program; the GPU check then
  // asks the system again and fails without running the program.
  EXPECT_FALSE(e->Start(e->GetCommandLine().c_str()));
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ("nvcuvenc.dll", asked[0]);
  EXPECT_EQ(beside, asked[1]);
  EXPECT_TRUE(Alerts().empty());
  e->Shutdown();
}

TEST_F(CudaStart, MissingProgramAndMultiplePassesAreRefused) {
  DriverPresent();
  SetPrefString("videoenc.cuda264.path", dir_.file("none").c_str());
  std::unique_ptr<CVideoEncoder> e = Opened();
  EXPECT_FALSE(e->Start(e->GetCommandLine().c_str()));
  EXPECT_EQ(std::vector<std::string>{"CUDA H.264 encoder is not included in this distribution."}, Alerts());
  e->Shutdown();

  NoteRecorder::Clear();
  WriteProgram("Yes");
  SetPrefString("videoenc.cuda264.path", program_.c_str());
  SetPrefInt("overall.video.mode", 3);
  std::unique_ptr<CVideoEncoder> two(CreateVideoEncoder(kVideoEncCuda));
  ASSERT_TRUE(two->Open(nullptr));
  EXPECT_FALSE(two->Start("\"cudaenc\" -i -"));
  EXPECT_EQ(std::vector<std::string>{"CUDA H.264 encoder does not support multiple-pass."}, Alerts());
  EXPECT_FALSE(FileExist(dir_.file("args")));
  two->Shutdown();
}

// The program's own answer decides: any text with "Yes" passes; anything
// else is shown to the user under the encoder's title.
TEST_F(CudaStart, GpuCheckByTheProgramsAnswer) {
  DriverPresent();
  const struct {
    const char* answer;
    bool passes;
  } rows[] = {
      {"Yes", true},
      {"CUDA device 0: GeForce GTX 460 ... Yes", true},
      {"No CUDA device found", false},
      {"yes", false},
      {"", false},
  };
  for (const auto& r : rows) {
    NoteRecorder::Clear();
    WriteProgram(r.answer);
    std::unique_ptr<CCudaEnc> e(static_cast<CCudaEnc*>(CreateVideoEncoder(kVideoEncCuda).release()));
    EXPECT_EQ(r.passes, e->DetectGpu()) << r.answer;
    std::vector<Note> popups = NoteRecorder::Of(kNotifyPopup);
    if (r.passes) {
      EXPECT_TRUE(popups.empty()) << r.answer;
    } else {
      ASSERT_EQ(1u, popups.size()) << r.answer;
      EXPECT_EQ(std::string(r.answer) + "\n", popups[0].text);
      EXPECT_EQ("CUDA Encoder", popups[0].title);
    }
  }
  // Without the driver library the program is not asked.
  SetGpuProbeForTesting([](const std::string& name) { return name != "nvcuda.dll"; });
  NoteRecorder::Clear();
  std::unique_ptr<CCudaEnc> e(static_cast<CCudaEnc*>(CreateVideoEncoder(kVideoEncCuda).release()));
  EXPECT_FALSE(e->DetectGpu());
  EXPECT_TRUE(NoteRecorder::Of(kNotifyPopup).empty());
}

// A GPU check that never ends is given up after its time: what it said
// by then decides, and it is ended.
TEST_F(CudaStart, GpuCheckThatHangsIsBounded) {
  DriverPresent();
  const struct {
    const char* name;
    const char* script;
    bool passes;
  } rows[] = {
      {"answers, then hangs", "echo Yes; exec sleep 600", true},
      {"hangs without a word", "exec sleep 600", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    dir_.write("cudaenc", std::string("#!/bin/sh\n") + r.script + "\n");
    ASSERT_EQ(0, chmod(program_.c_str(), 0755));
    std::unique_ptr<CCudaEnc> e(static_cast<CCudaEnc*>(CreateVideoEncoder(kVideoEncCuda).release()));
    e->gpuCheckMs = 300;
    EXPECT_EQ(r.passes, e->DetectGpu());
    std::string left;
    RunShell("pgrep -f '^sleep 600$' -P " + std::to_string(getpid()), &left);
    EXPECT_EQ("", left) << "the check is ended";
  }
}

// A started program gets the line with the token appended and reads the
// frames from its standard input until the encoder closes it.
TEST_F(CudaStart, StartsWithTheTokenAndFeedsTheFrames) {
  DriverPresent();
  WriteProgram("Yes");
  std::unique_ptr<CVideoEncoder> e = Opened();
  std::string line = e->GetCommandLine();
  line.replace(line.find("$(DestFile)"), 11, dir_.file("o.264"));
  ASSERT_TRUE(e->Start(line.c_str()));
  std::vector<Note> echoed = NoteRecorder::Of(kNotifyCommandLine);
  ASSERT_EQ(1u, echoed.size());
  EXPECT_EQ(line, echoed[0].text);  // shown without the token
  ASSERT_GE(e->videoInFd, 0);
  EXPECT_EQ(6, e->WriteVideo("frames", 6));
  e->Close(0);
  EXPECT_TRUE(e->Succeeded(nullptr));
  e->Shutdown();
  EXPECT_EQ("frames", ReadFile(dir_.file("out")));
  std::vector<std::string> args;
  std::istringstream lines(ReadFile(dir_.file("args")));
  for (std::string a; std::getline(lines, a);) args.push_back(a);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ("-verify", args[args.size() - 2]);
  const std::string token = args.back();
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(std::string::npos, token.find_first_not_of("0123456789")) << token;
  EXPECT_EQ("-i", args[0]);
  EXPECT_EQ("-", args[1]);
}

// A program that ends within a second of its start fails the start.
TEST_F(CudaStart, ProgramGoneAtOnceFailsTheStart) {
  DriverPresent();
  WriteProgram("Yes", true);
  std::unique_ptr<CVideoEncoder> e = Opened();
  EXPECT_FALSE(e->Start(e->GetCommandLine().c_str()));
  e->Shutdown();
}

// The token is the count of whole periods since the epoch; the start waits
// while the next change is less than the margin away.
TEST(CudaToken, PeriodsAndTheirChange) {
  const struct {
    int64_t ms;
    const char* token;
    bool near;
  } rows[] = {
      {0, "0", false},
      {9749, "0", false},
      {9750, "0", true},
      {9999, "0", true},
      {10000, "1", false},
      {1700000004321, "170000000", false},
      {1700000009800, "170000000", true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.token, CCudaEnc::VerifyToken(r.ms)) << r.ms;
    EXPECT_EQ(r.near, CCudaEnc::NearTokenChange(r.ms)) << r.ms;
  }
}

}  // namespace
