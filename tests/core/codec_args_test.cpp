// The codec-definition template interpreter and its conditions.
#include "core/childprocess.h"
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/encoder.h"
#include "core/encodertypes.h"
#include "platform/xml.h"
#include "core/prefs.h"
#include "support/testprefs.h"
#include "core/task.h"
#include "support/testsupport.h"
#include "core/taskvars.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Adds only a fixed name to CEncoder, so what a test reads back from fileExt and flags was put
// there by the template it built.
struct TestEncoder : CEncoder {
  const char* GetName() override { return "test"; }
};

struct TaskSetup {
  // False makes the test pass a null task, and the other fields are then ignored.
  bool present = false;
  int channels = 0;
  int sampleRate = 0;
  const char* codec = "";
  uint32_t flags = 0;
};

// One template with its surroundings and the exact command line it must give. The prefs are
// applied on top of kEncoderTestPrefs, so a key the row leaves out, such as t.zero, keeps its
// value from there.
struct Row {
  const char* name;
  // Pasted into the XML as it stands, so a template must escape its own special characters, as in
  // expr="&lt;".
  const char* tmpl;      // children of the encoder element
  const char* prefs;     // "key=value;..."
  TaskSetup task;
  // Also decides whether the encoder gets an input at all: with 0 it has none, and inputChannels
  // is not used.
  int inputRate;         // the encoder's input format; 0 = none
  int inputChannels;
  // Compared character by character, separators included. An argument brings its own leading space
  // unless its prefix or text starts with "=", ":" or "/", which joins it to what stands before:
  // "-b" followed by prefix "=" and the value 4 gives " -b=4".
  const char* expected;
};

const TaskSetup kNoTask{};
// Leaves the flags at 0, so the task has no kTaskHasTags; rows that need tags spell out the whole
// TaskSetup.
TaskSetup Stream(int ch, int rate, const char* codec = "") { return TaskSetup{true, ch, rate, codec, 0}; }

// A ratio multiplies the stored number, and for an enum that is the entry's index: CBR is entry 1,
// so ratio 10 gives 10. A test condition, in contrast, compares the enum's text, so value="1" does
// not match CBR. Alternatives are picked by index from 0, and an index past the last one writes
// nothing. A samplerate range excludes its bottom and includes its top: 32000~48000 takes 44100
// and 48000 but not 32000, and a top of 0 leaves it open.
const Row kRows[] = {
    {"ratio_half", R"(<arg key="t.num" ratio="0.5">-q</arg>)", "t.num=4", kNoTask, 0, 0, " -q2"},
    {"ratio_enum_index", R"(<arg key="t.mode" ratio="10">-m</arg>)", "t.mode=CBR", kNoTask, 0, 0, " -m10"},
    {"ratio_float", R"(<arg key="t.f" ratio="2">-s</arg>)", "t.f=0.75", kNoTask, 0, 0, " -s1.5"},
    {"ratio_default_equal", R"(<arg key="t.num" ratio="2" default="4">-n</arg>)", "t.num=4", kNoTask, 0, 0, ""},
    {"ratio_text_value_only", R"(<arg key="t.s" ratio="1">-x</arg>)", "t.s=abc", kNoTask, 0, 0, " abc"},
    {"alternatives_pick", R"(<arg key="t.num">low|mid|high</arg>)", "t.num=2", kNoTask, 0, 0, " high"},
    {"alternatives_past_end", R"(<arg key="t.num">low|mid|high</arg>)", "t.num=5", kNoTask, 0, 0, ""},
    {"enum_alternatives", R"(<arg key="t.mode">--vbr|--cbr|--abr</arg>)", "t.mode=ABR", kNoTask, 0, 0, " --abr"},
    {"int_value", R"(<arg key="t.num">-b </arg>)", "t.num=128", kNoTask, 0, 0, " -b 128"},
    {"int_zero_no_default", R"(<arg key="t.zero">-z</arg>)", "", kNoTask, 0, 0, ""},
    {"default_text_equal", R"(<arg key="t.num" default="4">-n </arg>)", "t.num=4", kNoTask, 0, 0, ""},
    {"default_text_differs", R"(<arg key="t.num" default="3">-n </arg>)", "t.num=4", kNoTask, 0, 0, " -n 4"},
    {"prefix_equals_joins", R"(<arg>-b</arg><arg key="t.num" prefix="="/>)", "t.num=4", kNoTask, 0, 0, " -b=4"},
    {"prefix_dash", R"(<arg key="t.num" prefix="-b"/>)", "t.num=96", kNoTask, 0, 0, " -b 96"},
    {"prefix_dash_ratio", R"(<arg key="t.num" prefix="-q" ratio="0.5"/>)", "t.num=4", kNoTask, 0, 0, " -q 2"},
    {"prefix_dash_text", R"(<arg key="t.s" prefix="--title" ratio="1"/>)", "t.s=abc", kNoTask, 0, 0,
     " --title abc"},
    {"prefix_without_key", R"(<arg prefix="-x">y</arg><arg prefix="=">:z</arg>)", "", kNoTask, 0, 0, " -x y=:z"},
    {"prefix_colon_ratio", R"(<arg>-o</arg><arg key="t.num" prefix=":q" ratio="1"/>)", "t.num=4", kNoTask, 0, 0,
     " -o:q4"},
    {"template_colon_joins", R"(<arg>-x</arg><arg>:y</arg>)", "", kNoTask, 0, 0, " -x:y"},
    {"template_slash_joins_key", R"(<arg>-a</arg><arg key="t.num">/q</arg>)", "t.num=4", kNoTask, 0, 0, " -a/q4"},
    {"template_equals_joins", R"(<arg>--level</arg><arg>=8</arg>)", "", kNoTask, 0, 0, " --level=8"},
    {"unknown_key_dropped", R"(<arg>-a</arg><arg key="t.nokey" prefix="-p" postfix="X">-z</arg>)", "", kNoTask, 0, 0,
     " -a"},
    {"group_key_dropped", R"(<arg key="t.grp">-g</arg>)", "", kNoTask, 0, 0, ""},
    {"default_drops_prefix_and_postfix",
     R"(<arg>-a</arg><arg key="t.num" prefix="-b" postfix="k" default="4" ratio="1"/><arg>-c</arg>)", "t.num=4",
     kNoTask, 0, 0, " -a -c"},
    {"nothing_written_drops_postfix", R"(<arg>-a</arg><arg key="t.zero" postfix="k">-z</arg>)", "", kNoTask, 0,
     0, " -a"},
    {"default_differs_keeps_prefix_and_postfix",
     R"(<arg key="t.num" prefix="-b" postfix="k" default="3" ratio="1"/>)", "t.num=4", kNoTask, 0, 0, " -b 4k"},
    {"postfix_direct", R"(<arg key="t.num" postfix="k">-b </arg>)", "t.num=64", kNoTask, 0, 0, " -b 64k"},
    {"bool_empty_off_part", R"(<arg key="t.flag">|-on</arg>)", "t.flag=false", kNoTask, 0, 0, " "},
    {"bool_on_part", R"(<arg key="t.flag">|-on</arg>)", "t.flag=true", kNoTask, 0, 0, " -on"},
    {"bool_plain_off", R"(<arg key="t.flag">-x</arg>)", "t.flag=false", kNoTask, 0, 0, ""},
    {"string_value", R"(<arg key="t.s">-t </arg>)", "t.s=abc", kNoTask, 0, 0, " -t abc"},
    {"string_empty", R"(<arg key="t.file">-f </arg>)", "", kNoTask, 0, 0, ""},
    {"no_key_literal", R"x(<arg>-</arg><arg>"$(DestFile)"</arg>)x", "", kNoTask, 0, 0, R"x( - "$(DestFile)")x"},
    {"samplerate_range_inside", R"(<if samplerate="32000~48000"><arg>-in</arg></if>)", "", Stream(2, 44100), 0, 0,
     " -in"},
    {"samplerate_range_top", R"(<if samplerate="32000~48000"><arg>-in</arg></if>)", "", Stream(2, 48000), 0, 0,
     " -in"},
    {"samplerate_range_bottom_excluded", R"(<if samplerate="32000~48000"><arg>-in</arg></if>)", "",
     Stream(2, 32000), 0, 0, ""},
    {"samplerate_range_open_top", R"(<if samplerate="8000~0"><arg>-in</arg></if>)", "", Stream(2, 96000), 0, 0,
     " -in"},
    {"samplerate_input_wins", R"(<if samplerate="22050"><arg>-lo</arg></if>)", "", Stream(2, 44100), 22050, 2,
     " -lo"},
    {"samplerate_default_44100", R"(<if samplerate="44100"><arg>-cd</arg></if>)", "", kNoTask, 0, 0, " -cd"},
    {"samplerate_less", R"(<if samplerate="44100" expr="&lt;"><arg>-lo</arg></if>)", "", Stream(2, 22050), 0, 0,
     " -lo"},
    {"test_enum_by_name", R"(<if test="t.mode" value="CBR"><arg>-cbr</arg></if>)", "t.mode=CBR", kNoTask, 0, 0,
     " -cbr"},
    {"test_enum_not_index", R"(<if test="t.mode" value="1"><arg>-cbr</arg></if>)", "t.mode=CBR", kNoTask, 0, 0, ""},
    {"test_without_value", R"(<if test="t.zero" expr="&gt;"><arg>-z</arg></if>)", "", kNoTask, 0, 0, " -z"},
    {"test_without_value_largest", R"(<if test="t.num" expr="&gt;"><arg>-z</arg></if>)", "t.num=2147483647",
     kNoTask, 0, 0, " -z"},
    {"test_bad_expr_false", R"(<if test="t.mode" value="CBR" expr="!"><arg>-x</arg></if>)", "t.mode=CBR", kNoTask, 0,
     0, ""},
    {"ifnot_channels", R"(<ifnot channels="2"><arg>-mono</arg></ifnot>)", "", Stream(1, 44100), 0, 0, " -mono"},
    {"ifnot_channels_default_two", R"(<ifnot channels="2"><arg>-mono</arg></ifnot>)", "", kNoTask, 0, 0, ""},
    {"channels_greater", R"(<if channels="2" expr="&gt;"><arg>-multi</arg></if>)", "", Stream(6, 48000), 0, 0,
     " -multi"},
    {"no_condition_attribute_true", R"(<if><arg>-always</arg></if>)", "", kNoTask, 0, 0, " -always"},
    {"nested_in_place", R"(<if test="t.zero" value="0"><arg>-a</arg><if channels="2"><arg>-b</arg></if></if><arg>-c</arg>)",
     "", kNoTask, 0, 0, " -a -b -c"},
    {"source_codec_match", R"(<if source_acodec="ac3"><arg>-a52</arg></if>)", "", Stream(2, 48000, "ac3"), 0, 0,
     " -a52"},
    {"source_codec_other", R"(<if source_acodec="ac3"><arg>-a52</arg></if>)", "", Stream(2, 48000, "eac3"), 0, 0,
     ""},
    {"source_codec_no_task", R"(<if source_acodec="ac3"><arg>-a52</arg></if>)", "", kNoTask, 0, 0, ""},
    {"stdin_fed", R"(<if stdin="true"><arg>-</arg></if>)", "", kNoTask, 44100, 2, " -"},
    {"stdin_not_fed", R"(<if stdin="true"><arg>-</arg></if><ifnot stdin="TRUE"><arg>-file</arg></ifnot>)", "",
     kNoTask, 0, 0, " -file"},
    {"tagging_wanted", R"(<if tagging="true"><arg>--tt</arg></if>)", "overall.tagging.tag=true",
     TaskSetup{true, 2, 44100, "", kTaskHasTags}, 0, 0, " --tt"},
    {"tagging_no_tags", R"(<if tagging="true"><arg>--tt</arg></if>)", "overall.tagging.tag=true", Stream(2, 44100),
     0, 0, ""},
    {"tagging_off", R"(<if tagging="false"><arg>--notags</arg></if>)", "overall.tagging.tag=false",
     TaskSetup{true, 2, 44100, "", kTaskHasTags}, 0, 0, " --notags"},
    {"var_without_task", R"(<var name="Bitrate" prefix="-b "/>)", "", kNoTask, 0, 0, ""},
    {"path_text", R"(<path>lame</path><arg>-V2</arg>)", "", kNoTask, 0, 0, "lame -V2"},
    {"path_key_empty", R"(<path key="t.file"/><arg>-x</arg>)", "", kNoTask, 0, 0, " -x"},
    {"other_elements_silent", R"(<verinfo arg="--version"/><target><bitrate>128</bitrate></target><arg>-x</arg>)",
     "", kNoTask, 0, 0, " -x"},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in reports instead
// of the raw bytes of the struct.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class CodecArgs : public ::testing::TestWithParam<Row> {};

// Wraps the template in a minimal definitions document and runs the interpreter on it. The encoder
// comes in by reference because some elements change its state rather than the text, and callers
// check that afterwards.
std::string Build(const std::string& tmpl, TaskItem* task, TestEncoder& enc) {
  CXML doc;
  const std::string xml = "<codecs><audio><encoder name=\"t\">" + tmpl + "</encoder></audio></codecs>";
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_TRUE(doc.Read(xml.data(), xml.size()));
  std::string out;
  // BuildCodecArgs starts at the cursor's element and goes on through its siblings, so the cursor
  // has to stand on the first child, not on the encoder element itself.
  if (!doc.GotoPath("/codecs/audio/encoder[@name=\"t\"]") || !doc.GotoChild()) return out;
  enc.BuildCodecArgs(task, doc, out);
  return out;
}

TEST_P(CodecArgs, Builds) {
  const Row& r = GetParam();
  LoadTestPrefs(kEncoderTestPrefs);
  // Comes after LoadTestPrefs so that the row's values replace the base ones.
  ApplyPrefs(r.prefs);
  // Declared before the encoder, so it is destroyed after the encoder that points to it.
  CSource input;
  TestEncoder enc;
  TaskItem* task = nullptr;
  if (r.task.present) {
    task = NewTask("/media/in.wav");
    AudioStreamInfo* stream = AppendAudioStream(task);
    stream->channels = r.task.channels;
    stream->sampleRate = r.task.sampleRate;
    // The row holds a string literal, so the stream is given a copy of its own.
    stream->codec = StrDup(r.task.codec);
    task->SetFlag(r.task.flags);
  }
  // The encoder's input format takes precedence over the task's stream: in samplerate_input_wins
  // the input has 22050 and the stream 44100, and the condition sees 22050. With neither,
  // conditions assume 44100 Hz and two channels. The stdin condition also depends on this input
  // being set.
  if (r.inputRate) {
    input.SetFormat(r.inputRate, r.inputChannels, 16, 0);
    enc.inputFormat = &input;
  }
  EXPECT_EQ(Build(r.tmpl, task, enc), r.expected);
  // Rows without a task get here with a null pointer, so FreeTask has to accept one.
  FreeTask(task);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores; GoogleTest rejects others when it registers the tests.
INSTANTIATE_TEST_SUITE_P(Table, CodecArgs, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// The line as the job runs it: built from the template, then expanded once.
std::string BuildAndExpand(const std::string& tmpl, TaskItem* task, TestEncoder& enc) {
  const std::string line = Build(tmpl, task, enc);
  // This pass sees the finished line, including values that var elements have already put into it;
  // those must come through unchanged while references written in the template are replaced.
  return ExpandTaskMacros(nullptr, line.c_str(), task);
}

TEST(CodecArgsQuoting, TaskVariablesStayOneArgument) {
  LoadTestPrefs(kEncoderTestPrefs);
  TestEncoder enc;
  // Each name would break naive quoting in its own way: a space or tab splits the argument, an
  // inner quote ends it early and lets -o through as a switch, and a final backslash escapes the
  // closing quote.
  const char* names[] = {"my file.wav", "a\" -o \"/tmp/evil", "ends with\\", "tab\there"};
  for (const char* name : names) {
    TaskItem* task = NewTask(name);
    const std::string out = BuildAndExpand(
        R"(<arg>-i</arg><var name="SourceFile" prefix="&quot;" postfix="&quot;"/><arg>-q</arg>)", task, enc);
    FreeTask(task);
    const std::vector<std::string> argv = SplitCommandLine(out.c_str());
    // Stops the test here on a wrong count, because the checks below index into argv.
    ASSERT_EQ(argv.size(), 3u) << out;
    EXPECT_EQ(argv[0], "-i");
    EXPECT_EQ(argv[1], name);
    EXPECT_EQ(argv[2], "-q");
  }
}

TEST(CodecArgsQuoting, UnquotedVariableIsOneArgument) {
  LoadTestPrefs(kEncoderTestPrefs);
  TestEncoder enc;
  TaskItem* task = NewTask("/media/in.wav");
  const std::string out = BuildAndExpand(
      R"(<var name="AudioBitrate" prefix="-b "/><var name="Album" prefix="--tl "/><arg>-x</arg>)", task, enc);
  FreeTask(task);
  // Checked on the raw line because splitting it discards the spacing: one separating space, then
  // the prefix "-b " with its own space kept.
  EXPECT_EQ(out.substr(0, 4), " -b ");
  // An empty value stays an argument, so the switch never takes the next one.
  EXPECT_EQ(SplitCommandLine(out.c_str()), (std::vector<std::string>{"-b", "128", "--tl", "", "-x"}));
}

// A global because the context's callback is a plain function, which cannot capture a local
// counter.
int g_userInputAsked = 0;
int CountUserInput(int code, const void*, intptr_t) {
  if (code == 21) ++g_userInputAsked;
  return 0;
}

// A tag is text, never a template: whatever references it holds reach the
// program as they stand, add no argument and raise no prompt.
TEST(CodecArgsQuoting, TagValuesAreNeverExpandedAgain) {
  LoadTestPrefs(kEncoderTestPrefs);
  // The group expansion below looks at queued tasks, so tasks left over from elsewhere must not be
  // in the queue.
  ClearQueue();
  TaskItem* task = NewTask("/media/a.wav");
  TaskItem* next = NewTask("/media/b.wav");
  AppendTask(task);
  AppendTask(next);
  // Sharing a group makes the template's own $(SourceFile) stand for both files, which shows that
  // expansion does run on this line while the tags stay untouched.
  task->group = next->group = 5;
  task->SetFlag(kTaskHasTags);
  ReplaceString(&task->title, "$(SourceFile)");
  ReplaceString(&task->artist, "$(UserInput)");
  // Holds a backslash, a double quote and a reference that is never closed. The expected argument
  // keeps the backslash and the open reference, but the double quote has become a single one.
  ReplaceString(&task->comment, "x\\\" $(DestFile");
  // Refers to itself, so expanding the value again could never reach an end.
  ReplaceString(&task->album, "$(Album)");
  g_userInputAsked = 0;
  g_coreContext.callback = CountUserInput;
  TestEncoder enc;
  const std::string line = BuildAndExpand(
      R"(<var name="Title" prefix="--tt "/><var name="Artist" prefix="--ta "/>)"
      R"(<var name="Comment" prefix="--tc="/><var name="Album" prefix="--tl &quot;" postfix="&quot;"/>)"
      R"x(<arg>-i "$(SourceFile)"</arg>)x",
      task, enc);
  // The context is shared by the whole program, so the callback is removed before other tests run.
  g_coreContext.callback = nullptr;
  EXPECT_EQ(g_userInputAsked, 0);
  // The quoted $(SourceFile) of the template becomes two arguments, one per task of the group,
  // while each tag remains a single argument with its reference text intact.
  EXPECT_EQ(SplitCommandLine(line.c_str()),
            (std::vector<std::string>{"--tt", "$(SourceFile)", "--ta", "$(UserInput)", "--tc=x\\' $(DestFile",
                                      "--tl", "$(Album)", "-i", "/media/a.wav", "/media/b.wav"}))
      << line;
  // The tasks were handed to the queue, so they are cleared with it instead of being passed to
  // FreeTask.
  ClearQueue();
}

TEST(CodecArgsQuoting, TextValuesAndPathsStayOneArgument) {
  LoadTestPrefs(kEncoderTestPrefs);
  // Put in bare, this text would split and make --evil a switch of its own. The line is only built
  // here, not expanded, so the quoting must come from BuildCodecArgs. A simple value such as abc
  // is written without quotes, as the string_value row shows.
  SetPrefText("t.s", "x\" --evil \"y");
  SetPrefText("t.file", "/opt/my tools/enc");
  TestEncoder enc;
  // Covers three ways for a text to enter the line: as the program path, after the template text,
  // and through a ratio, where a text value is written alone.
  const std::string out = Build(R"(<path key="t.file"/><arg key="t.s">--title=</arg><arg key="t.s" ratio="1"/>)",
                                nullptr, enc);
  const std::vector<std::string> argv = SplitCommandLine(out.c_str());
  ASSERT_EQ(argv.size(), 3u) << out;
  EXPECT_EQ(argv[0], "/opt/my tools/enc");
  EXPECT_EQ(argv[1], "--title=x\" --evil \"y");
  EXPECT_EQ(argv[2], "x\" --evil \"y");
}

TEST(CodecArgsEffects, ExtnameInputAndTaggingSetEncoderState) {
  LoadTestPrefs(kEncoderTestPrefs);
  TestEncoder enc;
  EXPECT_EQ(Build(R"(<extname>mp3</extname><input type="pcm"/>)", nullptr, enc), "");
  EXPECT_EQ(enc.fileExt, "mp3");
  // Compared for equality, so the input element may set this flag and no other; the later check
  // looks at one bit because the same encoder is used again.
  EXPECT_EQ(enc.flags, static_cast<uint32_t>(kAefRawPcm));
  Build(R"(<input type="file"/>)", nullptr, enc);
  EXPECT_TRUE(enc.flags & kAefFileInput);

  // The tagging condition marks the encoder only when asked for a task.
  TestEncoder noTask;
  Build(R"(<if tagging="true"><arg>-t</arg></if>)", nullptr, noTask);
  EXPECT_FALSE(noTask.flags & kAefNoTagging);
  TestEncoder withTask;
  TaskItem* task = NewTask("/media/in.wav");
  Build(R"(<if tagging="true"><arg>-t</arg></if>)", task, withTask);
  // The task has no kTaskHasTags, so the mark comes from evaluating the condition for a task, not
  // from the condition being true.
  EXPECT_TRUE(withTask.flags & kAefNoTagging);
  FreeTask(task);
}

// Works on its own document instead of calling Build, whose document is gone by the time it
// returns. The nested if makes the build descend and come back, yet the cursor must end on the
// first arg, where it started.
TEST(CodecArgsCursor, BuildLeavesTheCursorInPlace) {
  LoadTestPrefs(kEncoderTestPrefs);
  CXML doc;
  const std::string xml = R"(<codecs><audio><encoder name="a"><arg>-x</arg><if><arg>-y</arg></if></encoder></audio></codecs>)";
  ASSERT_TRUE(doc.Read(xml.data(), xml.size()));
  ASSERT_TRUE(doc.GotoPath("/codecs/audio/encoder[@name=\"a\"]"));
  ASSERT_TRUE(doc.GotoChild());
  TestEncoder enc;
  std::string out;
  enc.BuildCodecArgs(nullptr, doc, out);
  EXPECT_EQ(out, " -x -y");
  EXPECT_STREQ(doc.ElementName(), "arg");
}

// The definitions document and its number and value queries.
TEST(CodecDefs, NumbersAndValues) {
  LoadTestPrefs(kEncoderTestPrefs);
  SetPrefText("t.num", "7");
  SetPrefText("t.f", "1.5");
  const char* xml = R"(<codecs><audio><encoder name="e">
      <path key="t.s"/>
      <target><bitrate min="32" max="320">192</bitrate></target>
      <n1 key="t.num" ratio="1000" offset="5"/>
      <n2 key="t.f" ratio="3"/>
      <n3 key="t.num" ratio="0"/>
      <n4 key="t.s"/>
      <n5 key="t.none"/>
      <n6 ratio="0.5" offset="0.9">7</n6>
      <v1>plain</v1>
    </encoder></audio></codecs>)";
  // With true the second argument is the XML text and the third its length; with false, as used
  // further down, it is a file path. Zero means success.
  ASSERT_EQ(LoadCodecDefs(true, xml, strlen(xml)), 0);
  CXML& doc = CodecDefs();
  // The document and its cursor are shared, so the lock is held from moving the cursor until the
  // value has been read.
  std::lock_guard<std::recursive_mutex> g(doc.Lock());
  const std::string base = CodecDefPath(kAudioEncoderDefPath, "e");
  ASSERT_TRUE(doc.GotoPath((base + "/target/bitrate").c_str()));
  // Without an argument the query uses the cursor of the shared document, which the line above has
  // just placed.
  EXPECT_EQ(GetCodecNumber(), 192);
  EXPECT_EQ(doc.AttrInt("max"), 320);
  struct {
    const char* el;
    int expected;
  } numbers[] = {{"n1", 7005}, {"n2", 4}, {"n3", 7}, {"n4", 0}, {"n5", 0}, {"n6", 4}};
  for (auto& n : numbers) {
    ASSERT_TRUE(doc.GotoPath((base + "/" + n.el).c_str())) << n.el;
    EXPECT_EQ(GetCodecNumber(doc), n.expected) << n.el;
  }
  ASSERT_TRUE(doc.GotoPath((base + "/path").c_str()));
  EXPECT_EQ(GetCodecValue(doc), "abc");
  ASSERT_TRUE(doc.GotoPath((base + "/v1").c_str()));
  EXPECT_EQ(GetCodecValue(doc), "plain");
  EXPECT_FALSE(doc.GotoPath(CodecDefPath(kAudioEncoderDefPath, "missing").c_str()));
}

// Templates nest conditions; a document nested beyond any template's need
// is refused when it is loaded, with the reason, before a build could run
// out of stack on it.
TEST(CodecDefs, DeepNestingIsRefusedAtLoad) {
  LoadTestPrefs(kEncoderTestPrefs);
  // The depth counts only the if elements; codecs, audio, encoder and the inner arg add four more
  // levels.
  auto nested = [](int depth) {
    std::string xml = "<codecs><audio><encoder name=\"deep\"><path>lame</path>";
    for (int i = 0; i < depth; ++i) xml += "<if>";
    xml += "<arg>-x</arg>";
    for (int i = 0; i < depth; ++i) xml += "</if>";
    return xml + "</encoder></audio></codecs>";
  };
  const std::string deep = nested(30000);
  EXPECT_NE(LoadCodecDefs(true, deep.data(), deep.size()), 0);
  EXPECT_NE(CodecDefsError().find("nested"), std::string::npos) << CodecDefsError();
  TempDir dir;
  // With the surrounding elements added, this many conditions already goes over the limit, so a
  // file just past it is refused as well as the extreme case above.
  const std::string file = dir.write("fqcodecs.xml", nested(kMaxCodecDefDepth));
  EXPECT_NE(LoadCodecDefs(false, file.c_str(), 0), 0);
  EXPECT_NE(CodecDefsError().find("fqcodecs.xml"), std::string::npos) << CodecDefsError();

  // What templates need loads and builds.
  const std::string fine = nested(kMaxCodecDefDepth - 5);
  ASSERT_EQ(LoadCodecDefs(true, fine.data(), fine.size()), 0) << CodecDefsError();
  // A successful load must also clear the message left by the refused ones.
  EXPECT_EQ(CodecDefsError(), "");
  CXML& doc = CodecDefs();
  std::lock_guard<std::recursive_mutex> g(doc.Lock());
  ASSERT_TRUE(doc.GotoPath(CodecDefPath(kAudioEncoderDefPath, "deep").c_str()));
  ASSERT_TRUE(doc.GotoChild());
  TestEncoder enc;
  std::string out;
  enc.BuildCodecArgs(nullptr, doc, out);
  // An if without attributes is true, so the arg is reached through all the levels. The path opens
  // the line without a leading space.
  EXPECT_EQ(out, "lame -x");
}

TEST(CodecDefs, BadDocumentIsRefused) {
  const char* bad = "<codecs><audio>";
  EXPECT_NE(LoadCodecDefs(true, bad, strlen(bad)), 0);
  EXPECT_NE(LoadCodecDefs(false, "/nonexistent/fqcodecs.xml", 0), 0);
  EXPECT_NE(CodecDefsError().find("/nonexistent/fqcodecs.xml"), std::string::npos) << CodecDefsError();
  // A quote in the name would end the string inside the path's predicate and let the rest act as
  // path syntax, so such a name yields an empty path.
  EXPECT_EQ(CodecDefPath(kMuxerDefPath, "a\"]|//x[\""), "");
}

}  // namespace
