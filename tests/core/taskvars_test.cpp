/*
 * Checks the text that task variables give and what command-line templates become once those
 * variables are filled in. The fixture loads known preferences and resets the shared queue and
 * core globals, so each test starts from the same state. Most tests build a task, optionally give
 * it a context with a muxer and encoders, and then read variables through `GetTaskVariable` or
 * expand a template through `ExpandTaskMacros`. The first returns a value, the second also escapes
 * it for its place between quotes. Destination names and the cleanup of temporary files are tested
 * on the same tasks, because both build on the task's temporary name.
 */
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/prefs.h"
#include "core/task.h"
#include "core/taskvars.h"
#include "encoders/audioencoder.h"
#include "core/encodertypes.h"
#include "encoders/muxers.h"
#include "encoders/videoencoder.h"
#include "platform/files.h"
#include "platform/system.h"
#include "support/testprefs.h"
#include "core/transcodecontext.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace {

// Tasks hold only a borrowed pointer to `ctx`, and `ctx` gets a plain pointer to a muxer that the
// fixture keeps. Code that frees a task itself must therefore also take it out of `tasks`, or
// TearDown would read freed memory.
class TaskVarsTest : public ::testing::Test {
 protected:
  // The preferences, the queue and the core context are process-wide, so whatever an earlier test
  // left there has to be put back here. The temporary folder is set after the load, since the
  // loaded preferences know nothing of this test's folder.
  void SetUp() override {
    ASSERT_EQ(LoadTestPrefs(kQueueTestPrefs), 0);
    // The shipped codec definitions: the audio encoders take their file
    // extension from them.
    ASSERT_EQ(LoadCodecDefs(false, FQ_SOURCE_DIR "/data/fqcodecs.xml", 0), 0);
    // The trailing slash is part of `temp`, so tests can cut a folder off a path with
    // `substr(temp.size())` and get the bare file name.
    temp = tmp.path() + "/";
    SetPrefString("overall.task.tempdir", temp.c_str());
    ClearQueue();
    InitTaskDefaults();
    g_coreContext.doneCount = 0;
    g_coreContext.taskMode = 0;
    g_queue.commonFolderLen = 0;
    g_queue.partCounter = 0;
  }
  // The context dies with the fixture while the tasks remain in the queue until the next SetUp
  // clears it. Detaching it here keeps them from pointing at a destroyed object.
  void TearDown() override {
    for (TaskItem* t : tasks) {
      // Only a slot that still holds this context is cleared; tasks that never got one are left as
      // they are.
      if (t->contexts[0] == ctx.get()) t->contexts[0] = nullptr;
    }
    SetClockForTesting(nullptr);
    g_coreContext.callback = nullptr;
    g_coreContext.taskMode = 0;
    FreeTaskDefaults();
  }
  // The task goes into the queue as well as into `tasks`: the queue is what makes it a queued item
  // with possible group members, the vector is what TearDown walks.
  TaskItem* Task(const char* src) {
    TaskItem* t = NewTask(src);
    AppendTask(t);
    tasks.push_back(t);
    return t;
  }
  // Puts the context last with a null default, so a test without a context reads the plain task
  // value.
  std::string Var(TaskItem* t, const char* name, CTranscodeContext* c = nullptr) {
    return GetTaskVariable(t, c, name);
  }
  // An audio encoder of the factory, prepared for the task as a run
  // prepares it (its definition gives the file extension).
  static std::unique_ptr<CAudioEncoder> PreparedAudioEncoder(int index, TaskItem* task) {
    std::unique_ptr<CAudioEncoder> e = CreateAudioEncoder(index);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A failed creation stops at the null test before `Prepare` is called.
    EXPECT_TRUE(e && e->Prepare(task)) << index;
    return e;
  }
  // A context in final-output state with the MP4Box muxer (MP4), the x264
  // video encoder (H.264 stream) and the LAME audio encoder (MP3).
  CTranscodeContext* Context(TaskItem* owner) {
    // A second call destroys the previous context, so a task that still refers to it has to be
    // detached first, as the loop in DestFileSteps does.
    ctx = std::make_unique<CTranscodeContext>(0);
    ctx->owner = owner;
    ctx->state = kCtxFinal;
    // Created once and reused by later calls; the context is given only the raw pointer.
    if (!muxer) muxer = CreateMuxer(kMuxerMp4box);
    ctx->muxer = muxer.get();
    ctx->muxerIndex = kMuxerMp4box;
    ctx->videoEncoder = CreateVideoEncoder(kVideoEncX264);
    ctx->audioEncoders[0] = PreparedAudioEncoder(kAudioEncLame, owner);
    // Registers the context with its task, the counterpart of `owner` above; TearDown undoes this
    // link.
    owner->contexts[0] = ctx.get();
    return ctx.get();
  }
  TempDir tmp;
  std::string temp;
  std::vector<TaskItem*> tasks;
  std::unique_ptr<CTranscodeContext> ctx;
  std::unique_ptr<CMuxer> muxer;
  std::unique_ptr<CMuxer> aviMuxer;
};

// The `Track` rows show that a format is applied only if it holds one plain number conversion:
// `%02d` turns 7 into 07 and `%%%03d` into %007, while `%s%n`, two conversions, `%ld` or a huge
// width come back as literal text. Overlong text is cut. Double quotes become single ones in
// `Artist` but stay in `Genre`. The source bitrate is size times 1000 over duration: 3000000 *
// 1000 / 1000000 = 3000. Names are case-sensitive, so `artist` is unknown and gives an empty
// string.
TEST_F(TaskVarsTest, TaskFieldsAndTags) {
  TaskItem* t = Task("/media/b.c.avi");
  t->sizeKB = 3000000;
  t->durationMs = 1000000;
  t->trackNumber = 7;
  ReplaceString(&t->artist, "Say \"Hi\"");
  ReplaceString(&t->genre, "Rock \"n\"");
  ReplaceString(&t->subtitle, "/media/b.srt");
  ReplaceString(&t->audioFile, "/media/b.wav");
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"Artist", "Say 'Hi'"},
      {"Title", "Untitled"},
      {"Album", ""},
      {"Comment", ""},
      {"Genre", "Rock \"n\""},
      {"Year", ""},
      {"Track", "7"},
      {"Track,%02d", "07"},
      {"Track,[%-4d]", "[7   ]"},
      {"Track,%%%03d", "%007"},
      {"Track,%s%n", "%s%n"},
      {"Track,%d-%d", "%d-%d"},
      {"Track,%ld", "%ld"},
      {"Track,%99999d", "%99999d"},
      {"Track,no number", "no number"},
      {"Track,%02d.........................................................................",
       "07.............................................................."},
      {"Track,%s..........................................................................",
       "%s.............................................................."},
      {"AudioBitrate", "128"},
      {"AudioBitrate*1K", "128000"},
      {"VideoBitrate", "1000"},
      {"VideoBitrate*1K", "1000000"},
      {"SourceFileName", "b.c"},
      {"SourceFileExt", "avi"},
      {"SourceFileSize", "3000000"},
      {"SourceFileDuration", "1000000"},
      {"SourceFileBitrate", "3000"},
      {"SourceFile", "/media/b.c.avi"},
      {"SubtitleFile", "/media/b.srt"},
      {"AudioFile", ""},
      {"AudioBytes", "0"},
      {"DestDir", "/media/"},
      {"DestFile", ""},
      {"Channels", ""},
      {"SampleRate", ""},
      {"ProcessID", std::to_string(getpid())},
      {"TempDir", temp},
      {"NoSuchName", ""},
      {"artist", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Var(t, c.name), c.value) << c.name;
  // The audio file was set from the start, yet `AudioFile` was empty in the table: the value
  // counts only once this flag is set.
  t->SetFlag(kTaskExtAudio);
  EXPECT_EQ(Var(t, "AudioFile"), "/media/b.wav");
  // A chosen folder replaces the source's own folder and is returned as written, with no slash
  // added.
  SetPrefString("overall.task.destdir", "/out");
  EXPECT_EQ(Var(t, "DestDir"), "/out");
  EXPECT_EQ(GetTaskVariable(nullptr, nullptr, "Title"), "");
}

// Products of size, rate and duration pass the 32-bit range well before the inputs look unusual,
// so the intermediate steps need 64 bits too.
TEST_F(TaskVarsTest, NumbersBeyondThirtyTwoBits) {
  TaskItem* t = Task("/m/long.wav");
  AudioStreamInfo* a = AppendAudioStream(t);
  a->sampleBits = 16;
  a->channels = 2;
  a->sampleRate = 44100;
  t->durationMs = 3723;
  // 176400 bytes/s for 3.723 s = 656737.2, down to a multiple of 8.
  EXPECT_EQ(Var(t, "AudioBytes"), "656736");
  // 2000000 seconds at 176400 bytes each make 352800000000, which is already a multiple of 8.
  t->durationMs = 2000000000;  // 23 days of CD audio
  EXPECT_EQ(Var(t, "AudioBytes"), "352800000000");
  // 2000000000 * 1000 / 100 = 20000000000; both the product and the result exceed 32 bits.
  t->sizeKB = 2000000000;
  t->durationMs = 100;
  EXPECT_EQ(Var(t, "SourceFileBitrate"), "20000000000");
  CTranscodeContext* c = Context(t);
  // With a context the byte rate comes from its audio format instead of the source stream: 192000
  // bytes/s for 0.1 s gives 19200.
  c->audioFormat.bytesPerSecond = 192000;
  // Times 1000 this is 3000000000, above the largest signed 32-bit value of 2147483647.
  c->audioBitrate = 3000000;
  EXPECT_EQ(Var(t, "AudioBytes", c), "19200");
  EXPECT_EQ(Var(t, "AudioBitrate*1K", c), "3000000000");
}

// These variables describe the input format of the encoder chosen by `audioTrack`, and are empty
// until that encoder has been given one.
TEST_F(TaskVarsTest, SampleFormatOfTheTracksAudioEncoder) {
  TaskItem* t = Task("/m/a.wav");
  CTranscodeContext* c = Context(t);
  EXPECT_EQ(Var(t, "SampleRate", c), "") << "the encoder has no input format yet";
  EXPECT_EQ(Var(t, "SampleBits", c), "");
  CSource first, second;
  first.SetFormat(44100, 2, 24, 0);
  second.SetFormat(8000, 1, 0, 0);  // 0 bits stand for 16
  ASSERT_TRUE(c->audioEncoders[0]->SetFormat(&first));
  c->audioEncoders[1] = PreparedAudioEncoder(kAudioEncNero, t);
  ASSERT_TRUE(c->audioEncoders[1]->SetFormat(&second));
  // The kHz value is cut to a whole number, so 44100 gives 44. Track 5 has no encoder and falls
  // back to the first one's format.
  struct Case {
    int track;
    const char* rate;
    const char* khz;
    const char* bits;
  } cases[] = {{0, "44100", "44", "24"}, {1, "8000", "8", "16"}, {5, "44100", "44", "24"}};
  for (const Case& k : cases) {
    c->audioTrack = k.track;
    EXPECT_EQ(Var(t, "SampleRate", c), k.rate) << k.track;
    EXPECT_EQ(Var(t, "SampleRateKhz", c), k.khz) << k.track;
    EXPECT_EQ(Var(t, "SampleBits", c), k.bits) << k.track;
  }
  c->audioTrack = 1;
  // Track 1 is still selected, but its slot is now empty, so the lookup has to fall back instead
  // of using a null encoder.
  c->audioEncoders[1] = nullptr;
  EXPECT_EQ(Var(t, "SampleRate", c), "44100") << "a track without an encoder of its own uses the first";
}

// The time is built as local time and read back as local time, so the expected fields do not
// depend on the machine's time zone. The weekday counts from Sunday as 0, which makes Friday 05,
// and the month is printed from 1 although `tm_mon` starts at 0.
TEST_F(TaskVarsTest, ClockVariables) {
  struct tm when {};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 5;  // a Friday
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 9;
  // A negative value lets `mktime` work out whether daylight saving time applies; a wrong fixed
  // choice could shift the hour.
  when.tm_isdst = -1;
  time_t fixed = mktime(&when);
  // Captured by value, so the clock stays valid after this function's locals are gone; TearDown
  // removes it.
  SetClockForTesting([fixed] { return fixed; });
  TaskItem* t = Task("/a.avi");
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"NowYear", "2024"}, {"NowMonth", "01"}, {"NowDay", "05"}, {"NowWeekDay", "05"},
               {"NowHour", "03"},   {"NowMin", "04"},   {"NowSec", "09"}, {"NowCentury", ""}};
  for (const Case& c : cases) EXPECT_EQ(Var(t, c.name), c.value) << c.name;
}

// A start value given after `=` is the number for a done count of one, so 100 with two done gives
// 100 + 2 - 1 = 101. Without one the count itself is used, and a suffix such as `_1` does not
// change it.
TEST_F(TaskVarsTest, CounterFollowsTheDoneCount) {
  TaskItem* t = Task("/a.avi");
  g_coreContext.doneCount = 2;
  EXPECT_EQ(Var(t, "Counter"), "2");
  EXPECT_EQ(Var(t, "Counter=100"), "101");
  EXPECT_EQ(Var(t, "Counter_1"), "2");
}

// Separators and spaces become underscores, a run of them becomes a single one, and `?` and `*`
// are dropped. In the second row the dropped `*` does not break up the run, so everything between
// `a` and `b` gives one underscore.
TEST_F(TaskVarsTest, SourceFileNameOfAUrl) {
  struct Case {
    const char* source;
    const char* name;
  } cases[] = {
      {"http://host/a b//c?x*y", "http_host_a_b_cxy"},
      {"http://host/a /*/ b", "http_host_a_b"},
      {"http://host/a_/b_", "http_host_a__b_"},  // a '_' of the address itself stays
  };
  for (const Case& c : cases) EXPECT_EQ(Var(Task(c.source), "SourceFileName"), c.name) << c.source;
}

// At file scope because the host callback is a plain function and cannot capture a counter from
// the test.
int g_inputCalls = 0;
// Plays the host: it answers code 21 only and ignores other notifications. The task arrives as an
// integer in `extra`, and the answer goes back through the task's `userInput` field, not through
// the return value.
int AnswerUserInput(int code, const void* data, intptr_t extra) {
  if (code != 21) return 0;
  ++g_inputCalls;
  EXPECT_STREQ(static_cast<const char*>(data), "user_input");
  TaskItem* t = reinterpret_cast<TaskItem*>(extra);
  EXPECT_EQ(t->userInput, nullptr) << "cleared before asking";
  ReplaceString(&t->userInput, "typed answer");
  return 0;
}

// An old answer must never be taken for a new one, so the field is cleared before the host is
// asked and again once the answer has been read. With no callback installed the result is
// therefore empty, even though "stale" was stored.
TEST_F(TaskVarsTest, UserInputAsksTheHost) {
  TaskItem* t = Task("/a.avi");
  ReplaceString(&t->userInput, "stale");
  EXPECT_EQ(Var(t, "UserInput"), "") << "nobody answers without a host";
  g_coreContext.callback = AnswerUserInput;
  g_inputCalls = 0;
  EXPECT_EQ(Var(t, "UserInput"), "typed answer");
  EXPECT_EQ(g_inputCalls, 1);
  EXPECT_EQ(t->userInput, nullptr);
}

// Names derived from the source path alone would make these two tasks overwrite each other's
// files, so each task needs a name of its own that also stays the same on every read.
TEST_F(TaskVarsTest, TemporaryAndPassLogNamesArePerTask) {
  TaskItem* a = Task("/same/source.avi");
  TaskItem* b = Task("/same/source.avi");
  std::string ta = Var(a, "TempFile");
  // `rfind` with position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(ta.rfind(temp + "fqtemp" + std::to_string(getpid()), 0), 0u) << ta;
  EXPECT_NE(ta, Var(b, "TempFile")) << "one source queued twice";
  EXPECT_NE(Var(a, "PassLogFile"), Var(b, "PassLogFile"));
  EXPECT_EQ(Var(a, "PassLogFile").rfind(temp + "fqpass", 0), 0u);
  EXPECT_EQ(Var(a, "TempFile"), ta) << "stable for the task";
  EXPECT_EQ(Var(a, "TempFileName"), ta.substr(temp.size())) << "without the folder";
  // A context for segment 2 adds `-2` to the task's name, which keeps the files of segments apart.
  CTranscodeContext seg2(2);
  seg2.owner = a;
  std::string t2 = Var(a, "TempFile", &seg2);
  EXPECT_EQ(t2, ta + "-2");
  // A folder set without a trailing slash gets one before the file name is added.
  SetPrefString("overall.task.tempdir", "/no/slash");
  EXPECT_EQ(Var(a, "TempFile").rfind("/no/slash/fqtemp", 0), 0u);
}

// Unknown and empty variables vanish, while a reference with no closing parenthesis is copied as
// it stands. A backslash needs doubling only where a quote follows: `C:\dir\` gets a second one at
// its end inside quotes, but none before `x`.
TEST_F(TaskVarsTest, MacroExpansion) {
  TaskItem* t = Task("/v/in.avi");
  ReplaceString(&t->genre, "Rock \"n\" Roll");
  ReplaceString(&t->comment, "C:\\dir\\");
  CTranscodeContext* c = Context(t);
  const char* tmpl = "-o \"$(DestFile)\" $(Unknown)| -g \"$(Genre)\" $(Title";
  std::string before = tmpl;
  struct Case {
    const char* tmpl;
    std::string out;
  } cases[] = {
      {tmpl, "-o \"/v/in.mp4\" | -g \"Rock \\\"n\\\" Roll\" $(Title"},
      {"\"$(Comment)\"", "\"C:\\dir\\\\\""},
      {"$(Comment)x", "C:\\dir\\x"},
      {"$(", "$("},
      {"$()", ""},
      {"plain", "plain"},
      {"$(Track)$(Year)", ""},
      {"a$(SourceFileExt)b$(SourceFileExt)", "aavibavi"},
  };
  // The task argument is null here, so the task is found through the context's owner.
  for (const Case& k : cases) EXPECT_EQ(ExpandTaskMacros(c, k.tmpl, nullptr), k.out) << k.tmpl;
  EXPECT_EQ(tmpl, before);
  EXPECT_EQ(ExpandTaskMacros(nullptr, tmpl, nullptr), "") << "no task";
  EXPECT_EQ(ExpandTaskMacros(nullptr, "$(SourceFileExt)", t), "avi");
}

// Group members are joined by `" "`, which closes one quoted argument and opens the next; the
// template supplies the outermost quotes. `GetTaskVariable` leaves the paths unescaped, and the
// expansion escapes the quotes and the final backslash of each path without touching the joining
// quotes.
TEST_F(TaskVarsTest, GroupedSourcesStaySeparateArguments) {
  TaskItem* a = Task("/v/a \"1\".avi");
  TaskItem* b = Task("/v/b\\");
  TaskItem* c = Task("/v/c.avi");
  a->group = b->group = 4;
  EXPECT_EQ(GetTaskVariable(a, nullptr, "SourceFile"), "/v/a \"1\".avi\" \"/v/b\\");
  EXPECT_EQ(ExpandTaskMacros(nullptr, "-i \"$(SourceFile)\"", a), "-i \"/v/a \\\"1\\\".avi\" \"/v/b\\\\\"");
  EXPECT_EQ(ExpandTaskMacros(nullptr, "\"$(SourceFile)\"", c), "\"/v/c.avi\"");
  // Without a quote after it, a trailing backslash is a plain character and
  // stays single; inside the list a quote always follows.
  TaskItem* d = Task("/v/d\\");
  EXPECT_EQ(ExpandTaskMacros(nullptr, "-i $(SourceFile) -o x", d), "-i /v/d\\ -o x");
  TaskItem* e = Task("/v/e\\");
  TaskItem* f = Task("/v/f\\");
  // The first path is followed by the list's own quote, so its backslash is doubled. The last one
  // ends the line with no quote after it and keeps a single backslash.
  e->group = f->group = 7;
  EXPECT_EQ(ExpandTaskMacros(nullptr, "-i $(SourceFile)", e), "-i /v/e\\\\\" \"/v/f\\");
}

// With a video source in the context the value arrives already escaped, so the expansion must
// insert it as it is. A second escaping would put extra backslashes into the paths.
TEST_F(TaskVarsTest, VideoSourceNamesTheInputFiles) {
  TaskItem* a = Task("/v/a \"1\".avi");
  TaskItem* b = Task("/v/b\\");
  a->group = b->group = 4;
  CTranscodeContext* c = Context(a);
  c->videoSource = new CVideoSource;
  // The video source names the task's own files, ready for between quotes:
  // the same argument boundaries as without one, each path escaped once.
  EXPECT_EQ(GetTaskVariable(a, c, "SourceFile"), "/v/a \\\"1\\\".avi\" \"/v/b\\\\");
  EXPECT_EQ(ExpandTaskMacros(c, "-i \"$(SourceFile)\"", nullptr), "-i \"/v/a \\\"1\\\".avi\" \"/v/b\\\\\"");
  // A demuxed track file of the selected stream takes their place.
  VideoStreamInfo* s = AppendVideoStream(a);
  // One track file now stands for the whole group, so the second member's path disappears from the
  // result.
  ReplaceString(&s->trackFile, "/t/track \"v\".264");
  EXPECT_EQ(GetTaskVariable(a, c, "SourceFile"), "/t/track \\\"v\\\".264");
  EXPECT_EQ(ExpandTaskMacros(c, "-i \"$(SourceFile)\"", nullptr), "-i \"/t/track \\\"v\\\".264\"");
}

// An empty `setup` leaves the defaults, and `audio` reads `DestFileAudio` instead of `DestFile`.
// `setup` runs after the context is built, so it can change both records as well as the
// preferences.
struct DestCase {
  const char* label;
  const char* source;
  std::function<void(TaskItem*, CTranscodeContext*)> setup;
  std::string expect;  // "TEMP" stands for the task's temporary name
  bool audio = false;
};

// Each row changes one or a few settings and checks the whole resulting path. The name length
// counts bytes but cuts between characters: with a limit of 5, four two-byte letters shrink to
// two, since a third would need 6 bytes.
TEST_F(TaskVarsTest, DestFileSteps) {
  std::vector<DestCase> cases = {
      {"own folder, muxer extension", "/v/in.avi", nullptr, "/v/in.mp4"},
      {"chosen folder", "/v/in.avi", [](TaskItem*, CTranscodeContext*) { SetPrefString("overall.task.destdir", "/out"); },
       "/out/in.mp4"},
      {"chosen folder with separator", "/v/in.avi",
       [](TaskItem*, CTranscodeContext*) { SetPrefString("overall.task.destdir", "/out/"); }, "/out/in.mp4"},
      {"folder characters are kept", "/v/in.avi",
       [](TaskItem*, CTranscodeContext*) { SetPrefString("overall.task.destdir", "/a:b;c/d?e"); }, "/a:b;c/d?e/in.mp4"},
      {"same as the source", "/v/in.mp4", nullptr, "/v/in_transcoded.mp4"},
      {"same ignoring case", "/v/IN.MP4", nullptr, "/v/IN_transcoded.mp4"},
      {"drive path to AVI", "D:\\a\\b.avi",
       [this](TaskItem*, CTranscodeContext* c) {
         // Kept by the fixture because the context receives only a raw pointer. The AVI output
         // would equal the source path, hence the `_transcoded` suffix.
         if (!aviMuxer) aviMuxer = CreateMuxer(kMuxerMencoder);
         c->muxer = aviMuxer.get();
         c->muxerIndex = kMuxerMencoder;
       },
       "D:\\a\\b_transcoded.avi"},
      {"track and chapter", "/v/in.avi",
       [](TaskItem* t, CTranscodeContext*) {
         t->track = 3;
         t->chapter = 2;
       },
       "/v/in.track3.chapter2.mp4"},
      {"segment", "/v/in.avi", [](TaskItem*, CTranscodeContext* c) { c->segment = 2; }, "/v/in_2.mp4"},
      {"forced extension", "/v/in.avi",
       [](TaskItem*, CTranscodeContext*) { SetPrefString("overall.output.forceFileExt", "mkv"); }, "/v/in.mkv"},
      {"test run", "/v/in.avi", [](TaskItem* t, CTranscodeContext*) { t->testRun = 1; }, "/v/in_sample.mp4"},
      {"name length", "/v/longname.avi",
       [](TaskItem*, CTranscodeContext*) { SetPrefInt("overall.output.maxFileNameLen", 3); }, "/v/lon.mp4"},
      {"test run with a name length", "/v/longname.avi",
       [](TaskItem* t, CTranscodeContext*) {
         // The limit applies to the base name before the suffix is added: `longname` is cut to
         // `lon`, then `_sample` follows in full.
         t->testRun = 1;
         SetPrefInt("overall.output.maxFileNameLen", 3);
       },
       "/v/lon_sample.mp4"},
      {"intermediate of a test run", "/v/in.avi",
       [](TaskItem* t, CTranscodeContext* c) {
         // An intermediate file carries the temporary name, so the test-run suffix is not added to
         // it.
         c->state = kCtxRunning;
         t->testRun = 1;
       },
       "TEMP.264"},
      {"intermediate with a name length", "/v/in.avi",
       [](TaskItem*, CTranscodeContext* c) {
         // Eight characters would cut the temporary name soon after `fqtemp` and lose the part
         // that keeps tasks apart, so the limit is not applied to it.
         c->state = kCtxRunning;
         SetPrefInt("overall.output.maxFileNameLen", 8);
       },
       "TEMP.264"},
      {"name length of a multibyte name", "/v/ääää.avi",
       [](TaskItem*, CTranscodeContext*) { SetPrefInt("overall.output.maxFileNameLen", 5); }, "/v/ää.mp4"},
      {"alias with bad characters", "/v/in.avi", [](TaskItem* t, CTranscodeContext*) { ReplaceString(&t->alias, "my:na*me|x"); },
       "/v/my_na_me_x.mp4"},
      {"alias stays in the folder", "/v/in.avi",
       [](TaskItem* t, CTranscodeContext*) { ReplaceString(&t->alias, "../../etc/cron.d\\x"); }, "/v/etccron.dx.mp4"},
      {"tags stay in the folder", "/v/in.avi",
       [](TaskItem* t, CTranscodeContext*) {
         // Slashes and backslashes inside a tag value are removed, and so are the leading dots, so
         // a value cannot name another folder.
         SetPrefInt("overall.tagging.formatting", 1);
         ReplaceString(&t->artist, "AC/DC");
         ReplaceString(&t->title, "../../etc\\passwd");
         t->SetFlag(kTaskHasTags);
       },
       "/v/ACDC - etcpasswd.mp4"},
      {"format folders with tags", "/v/in.avi",
       [](TaskItem* t, CTranscodeContext*) {
         SetPrefInt("overall.tagging.formatting", 1);
         // Slashes written in the format itself do create folders, unlike those inside a value.
         // `Why?` becomes `Why_`, and track 4 is padded to 04.
         SetPrefString("overall.tagging.fileNameFormat", "$(Artist)/$(Album)/$(Track,%02d) $(Title)");
         ReplaceString(&t->artist, "Queen");
         ReplaceString(&t->album, "A Night");
         ReplaceString(&t->title, "Why?");
         t->trackNumber = 4;
         t->SetFlag(kTaskHasTags);
       },
       "/v/Queen/A Night/04 Why_.mp4"},
      {"values next to each other never step up", "/v/in.avi",
       [](TaskItem* t, CTranscodeContext*) {
         SetPrefInt("overall.tagging.formatting", 1);
         // Each value is harmless alone, but `.` next to `.` gives `..`, as does `.` followed by
         // the format's dot and an empty year. The check has to run on the assembled folder names;
         // both parts are dropped and only `x` remains.
         SetPrefString("overall.tagging.fileNameFormat", "$(Album)$(Comment)/$(Artist).$(Year)/$(Title)");
         ReplaceString(&t->album, ".");
         ReplaceString(&t->comment, ".");
         ReplaceString(&t->artist, ".");
         ReplaceString(&t->title, "x");
         t->SetFlag(kTaskHasTags);
       },
       "/v/x.mp4"},
      {"format folders without tags", "/v/in.avi",
       [](TaskItem*, CTranscodeContext*) {
         // Without the tag flag a format that contains folders is not used and the source name
         // stays. The flat format in the next row is still used, with placeholder texts for artist
         // and title.
         SetPrefInt("overall.tagging.formatting", 1);
         SetPrefString("overall.tagging.fileNameFormat", "$(Artist)/$(Title)");
       },
       "/v/in.mp4"},
      {"flat format without tags", "/v/in.avi",
       [](TaskItem*, CTranscodeContext*) { SetPrefInt("overall.tagging.formatting", 1); },
       "/v/Unknown artist - Untitled.mp4"},
      {"no muxer: the video encoder's", "/v/in.avi", [](TaskItem*, CTranscodeContext* c) { c->muxer = nullptr; }, "/v/in.264"},
      {"no muxer, no video: the audio encoder's", "/v/in.avi",
       [](TaskItem*, CTranscodeContext* c) {
         // With no muxer the extension comes from an encoder, and the video encoder is asked
         // first. Disabling video leaves the audio encoder's mp3.
         c->muxer = nullptr;
         c->videoEnabled = false;
       },
       "/v/in.mp3"},
      {"intermediate video", "/v/in.avi", [](TaskItem*, CTranscodeContext* c) { c->state = kCtxRunning; }, "TEMP.264"},
      {"intermediate audio", "/v/in.avi", [](TaskItem*, CTranscodeContext* c) { c->state = kCtxRunning; }, "TEMP.mp3",
       true},
      {"second audio track", "/v/in.avi",
       [](TaskItem*, CTranscodeContext* c) {
         // With two output tracks the track number goes in front of the extension, so the second
         // track does not overwrite the first. The extension comes from that track's own encoder.
         c->state = kCtxRunning;
         c->outputTracks = 2;
         c->audioTrack = 1;
         c->audioEncoders[1] = PreparedAudioEncoder(kAudioEncNero, c->owner);
       },
       "TEMP.1.mp4", true},
      {"raw stream container is final", "/v/in.avi",
       [](TaskItem*, CTranscodeContext* c) {
         // Although the state is that of an intermediate step, this container index makes the
         // stream itself the result, so it gets the destination name rather than a temporary one.
         c->state = kCtxRunning;
         c->containerIndex = 1;
       },
       "/v/in.264"},
      {"stored destination", "/v/in.avi",
       [](TaskItem* t, CTranscodeContext*) {
         // The stored path is returned unchanged, even though its extension differs from the
         // muxer's.
         ReplaceString(&t->destination, "/x/y.mkv");
         t->SetFlag(kTaskKeepDest);
       },
       "/x/y.mkv"},
      {"stored destination, split mode", "/v/in.avi",
       [](TaskItem* t, CTranscodeContext*) {
         // In this mode the extension is replaced by the muxer's. The dot in the folder `/x.d`
         // makes sure that only the file name is searched for it.
         ReplaceString(&t->destination, "/x.d/y.mkv");
         t->SetFlag(kTaskKeepDest);
         g_coreContext.taskMode = 3;
       },
       "/x.d/y.mp4"},
      {"standard output", "/v/in.avi", [](TaskItem*, CTranscodeContext* c) { c->writesStdout = true; }, "-"},
      {"streaming video", "/v/in.avi",
       [](TaskItem*, CTranscodeContext*) {
         // Here the destination is a stream address instead of a file. Audio and video get
         // different ports, 1234 and 1236, so the two do not collide.
         g_coreContext.taskMode = 5;
         SetPrefInt("overall.streaming.protocol", 0);
       },
       "rtp://239.0.0.1:1236"},
      {"streaming audio", "/v/in.avi",
       [](TaskItem*, CTranscodeContext*) {
         g_coreContext.taskMode = 5;
         SetPrefInt("overall.streaming.protocol", 0);
       },
       "rtp://239.0.0.1:1234", true},
      {"no output", "/v/in.avi", [](TaskItem*, CTranscodeContext*) { g_coreContext.taskMode = 1; }, "/dev/null"},
      {"network source into the temporary folder", "http://host/a b.flv", nullptr, "TEMPDIRhttp_host_a_b.flv.mp4"},
      {"common folder, duplicated", "/video/a/x.avi",
       [](TaskItem*, CTranscodeContext*) {
         // `/video/` is 7 characters long, so the part after it, `a/x.avi`, keeps its folder `a`
         // below the chosen one.
         g_queue.commonFolderLen = 7;
         SetPrefInt("overall.task.dupDir", 1);
         SetPrefString("overall.task.destdir", "/out");
       },
       "/out/a/x.mp4"},
      {"common folder, flat", "/video/a/x.avi",
       [](TaskItem*, CTranscodeContext*) {
         // The same common length without duplication: the folder `a` is left out.
         g_queue.commonFolderLen = 7;
         SetPrefString("overall.task.destdir", "/out");
       },
       "/out/x.mp4"},
      {"part counter", "/v/in.avi", [](TaskItem*, CTranscodeContext*) { g_queue.partCounter = 2; }, "/v/in-2.mp4"},
      {"no folder at all", "in.avi", nullptr, "in.mp4"},
  };
  for (const DestCase& c : cases) {
    // Rows change preferences and globals freely, so everything is loaded and reset before each
    // one. That also wipes the temporary folder, which has to be set again.
    ASSERT_EQ(LoadTestPrefs(kQueueTestPrefs), 0);
    SetPrefString("overall.task.tempdir", temp.c_str());
    g_coreContext.taskMode = 0;
    g_queue.commonFolderLen = 0;
    g_queue.partCounter = 0;
    TaskItem* t = Task(c.source);
    CTranscodeContext* x = Context(t);
    if (c.setup) c.setup(t, x);
    std::string expect = c.expect;
    // The longer marker is tested first, because `TEMPDIR` also begins with `TEMP` and would
    // otherwise turn into the temporary name followed by `DIR`.
    if (expect.rfind("TEMPDIR", 0) == 0) expect = temp + expect.substr(7);
    else if (expect.rfind("TEMP", 0) == 0) expect = GetTempFileName(t, 0) + expect.substr(4);
    EXPECT_EQ(Var(t, c.audio ? "DestFileAudio" : "DestFile", x), expect) << c.label;
    // The fixture owns the context, so it is detached before the task is freed. The vector is
    // emptied afterwards, because TearDown would otherwise visit the freed task.
    t->contexts[0] = nullptr;
    RemoveTask(t);
    FreeTask(t);
    tasks.clear();
  }
  // The last rows leave their values behind, and TearDown resets only the task mode.
  g_coreContext.taskMode = 0;
  g_queue.commonFolderLen = 0;
  g_queue.partCounter = 0;
}

// Ownership of a file is judged by its name: only paths that begin with the task's temporary name
// are deleted, whatever else the mux list contains.
TEST_F(TaskVarsTest, CleanTempFilesDeletesOnlyTheTasksOwnFiles) {
  TaskItem* t = Task("/v/in.avi");
  EXPECT_EQ(CleanTempFiles(t, true), -1) << "no context";
  CTranscodeContext* c = Context(t);
  std::string own = GetTempFileName(t, 0) + ".264";
  std::string ownAudio = GetTempFileName(t, 0) + ".mp3";
  std::string foreign = tmp.write("user.mp3", "keep");
  // `write` takes a name inside the temporary folder, so the folder part is cut off the full path.
  tmp.write(own.substr(temp.size()), "x");
  tmp.write(ownAudio.substr(temp.size()), "x");
  c->muxList[0].path = StrDup(own.c_str());
  c->muxList[0].type = 2;
  c->muxList[3].path = StrDup(foreign.c_str());
  c->muxList[15].path = StrDup(ownAudio.c_str());
  c->muxList[15].type = 1;
  // The entry of type 2 is left out of the audio list. The text has no opening quote but ends in a
  // quote and a space, so a template has to supply the first quote. The expansion below inserts
  // these quotes without escaping them.
  EXPECT_EQ(GetTaskVariable(t, c, "AudioFiles"), foreign + "\" \"" + ownAudio + "\" ");
  EXPECT_EQ(ExpandTaskMacros(c, "$(AudioFiles)", nullptr), foreign + "\" \"" + ownAudio + "\" ");
  EXPECT_EQ(CleanTempFiles(t, false), 0);
  EXPECT_TRUE(FileExist(own)) << "kept without delete";
  for (const MuxEntry& m : c->muxList) EXPECT_EQ(m.path, nullptr);
  // The previous call emptied the list although it deleted nothing, so the entries are filled in
  // again for the deleting run.
  c->muxList[0].path = StrDup(own.c_str());
  c->muxList[1].path = StrDup(foreign.c_str());
  c->muxList[2].path = StrDup(ownAudio.c_str());
  EXPECT_EQ(CleanTempFiles(t, true), 0);
  EXPECT_FALSE(FileExist(own));
  EXPECT_FALSE(FileExist(ownAudio));
  EXPECT_TRUE(FileExist(foreign)) << "a file outside the temporary name stays";
  for (const MuxEntry& m : c->muxList) EXPECT_EQ(m.path, nullptr);
}

}  // namespace
