// Preference switch tables written as command-line text.
#include "core/childprocess.h"
#include "core/preftree.h"
#include "core/prefs.h"
#include "support/testprefs.h"

#include <gtest/gtest.h>

namespace {

// One case: the preferences to set, the switch table to apply and the text expected from it. The
// name also becomes part of the gtest name, so it must be unique and made of letters, digits and
// underscores.
struct Row {
  const char* name;
  const char* prefs;
  PrefSwitch table[3];
  const char* expected;
};

// gtest calls this for the parameter, so a failure shows the case name instead of the bytes of the
// struct.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// A template with | is a list from which the value picks: 1 in "a|b|c" gives b, a negative number
// gives the first entry and one past the end gives nothing. Without | the value is appended to the
// template. A number equal to its default is left out, so 0 appears only where the default is not
// 0, but an enum's index is written even when it is 0.
const Row kRows[] = {
    {"int_alternative", "t.num=1", {{"t.num", "a|b|c"}, {nullptr, nullptr}}, " b"},
    {"int_negative_first", "t.num=-3", {{"t.num", "a|b|c"}, {nullptr, nullptr}}, " a"},
    {"int_past_last", "t.num=3", {{"t.num", "a|b|c"}, {nullptr, nullptr}}, ""},
    {"int_empty_alternative", "t.num=1", {{"t.num", "a||c"}, {nullptr, nullptr}}, ""},
    {"int_value", "t.num=42", {{"t.num", "-q "}, {nullptr, nullptr}}, " -q 42"},
    {"int_zero_default_zero", "", {{"t.zero", "-z"}, {nullptr, nullptr}}, ""},
    {"int_zero_default_nonzero", "t.withdef=0", {{"t.withdef", "-w"}, {nullptr, nullptr}}, " -w0"},
    {"enum_index_always", "t.mode=VBR", {{"t.mode", "-m"}, {nullptr, nullptr}}, " -m0"},
    {"enum_alternative", "t.mode=ABR", {{"t.mode", "x|y|z"}, {nullptr, nullptr}}, " z"},
    {"bool_on_off_true", "t.flag=true", {{"t.flag", "-off|-on"}, {nullptr, nullptr}}, " -on"},
    {"bool_on_off_false", "t.flag=false", {{"t.flag", "-off|-on"}, {nullptr, nullptr}}, " -off"},
    {"bool_empty_off", "t.flag=false", {{"t.flag", "|-on"}, {nullptr, nullptr}}, " "},
    {"bool_off_only_true", "t.flag=true", {{"t.flag", "-disable|"}, {nullptr, nullptr}}, ""},
    {"bool_plain", "t.flag=true", {{"t.flag", "-psnr"}, {nullptr, nullptr}}, " -psnr"},
    {"float_default", "", {{"t.f", "-s "}, {nullptr, nullptr}}, ""},
    {"float_changed", "t.f=0.5", {{"t.f", "-s "}, {nullptr, nullptr}}, " -s 0.5"},
    {"string_value", "t.s=abc", {{"t.s", "--tag="}, {nullptr, nullptr}}, " --tag=abc"},
    {"string_empty_template", "t.s=-x -y", {{"t.s", ""}, {nullptr, nullptr}}, " \"-x -y\""},
    {"file_empty", "", {{"t.file", "-f "}, {nullptr, nullptr}}, ""},
    {"unknown_and_group_skipped", "t.num=2", {{"t.none", "-n"}, {"t.grp", "-g"}, {"t.num", "-q"}}, " -q2"},
};

class Options : public ::testing::TestWithParam<Row> {};

TEST_P(Options, Spaced) {
  const Row& r = GetParam();
  LoadTestPrefs(kEncoderTestPrefs);
  ApplyPrefs(r.prefs);
  // The last case fills all three rows and has no end marker of its own, so one is added here;
  // BuildOptionsSpaced stops at it.
  PrefSwitch table[4] = {r.table[0], r.table[1], r.table[2], {nullptr, nullptr}};
  // Rows after the table's own end marker stay unread.
  EXPECT_EQ(g_prefTree.BuildOptionsSpaced(table), r.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, Options, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

TEST(OptionsSeparators, CharacterAndTextSeparators) {
  LoadTestPrefs(kEncoderTestPrefs);
  ApplyPrefs("t.num=3;t.flag=true");
  const PrefSwitch table[] = {{"t.num", "Level="}, {"t.flag", "Fast=1"}, {nullptr, nullptr}};
  // The separator goes before every option, including the first, and not between them.
  EXPECT_EQ(g_prefTree.BuildOptionsSep(table, " -p "), " -p Level=3 -p Fast=1");
  EXPECT_EQ(g_prefTree.BuildOptions(table, ':'), ":Level=3:Fast=1");
  // A zero character means no separator at all.
  EXPECT_EQ(g_prefTree.BuildOptions(table, 0), "Level=3Fast=1");
  EXPECT_EQ(g_prefTree.BuildOptionsSpaced(nullptr), "");
}

// Checks the quoting by a round trip: the written text is split again and must give back one
// argument. The final backslash is the hard case, because it comes just before the closing quote
// and would escape it if left single.
TEST(OptionsQuoting, TextWithQuotesStaysOneArgument) {
  LoadTestPrefs(kEncoderTestPrefs);
  SetPrefText("t.s", "a \"b\" c\\");
  const PrefSwitch table[] = {{"t.s", "--comment="}, {nullptr, nullptr}};
  const std::string out = g_prefTree.BuildOptionsSpaced(table);
  EXPECT_EQ(SplitCommandLine(out.c_str()), (std::vector<std::string>{"--comment=a \"b\" c\\"}));
}

}  // namespace
