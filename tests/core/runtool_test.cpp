// Version probes of external tools.
#include "core/encoder.h"

#include <gtest/gtest.h>

namespace {

TEST(RunTool, LameVersion) {
  const std::string v = CEncoder::RunTool("lame", "--version", nullptr, "LAME");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.rfind("LAME", 0), 0u) << v;
  EXPECT_NE(v.find("version"), std::string::npos) << v;
  // Cut at the first empty line: the copyright text below it is gone.
  EXPECT_EQ(v.find("Copyright"), std::string::npos) << v;
}

TEST(RunTool, CutMarkerAndStartMarker) {
  EXPECT_EQ(CEncoder::RunTool("/bin/sh", "-c \"echo 'Tool 1.2 (C) 2010'\"", "(C)", nullptr), "Tool 1.2 ");
  EXPECT_EQ(CEncoder::RunTool("/bin/sh", "-c \"printf 'junk line\\nTool 2.0\\n\\nmore'\"", nullptr, "Tool"),
            "Tool 2.0");
  EXPECT_EQ(CEncoder::RunTool("/bin/sh", "-c \"printf 'a\\r\\n\\r\\nb'\"", nullptr, nullptr), "a");
  // A marker that is not found leaves the text as it is.
  EXPECT_EQ(CEncoder::RunTool("/bin/sh", "-c \"printf 'x y'\"", "zz", "qq"), "x y");
}

TEST(RunTool, ErrorOutputIsRead) {
  EXPECT_EQ(CEncoder::RunTool("/bin/sh", "-c \"echo oops 1>&2\"", nullptr, nullptr), "oops\n");
}

TEST(RunTool, NothingToRun) {
  EXPECT_EQ(CEncoder::RunTool("", "--version", nullptr, nullptr), "");
  EXPECT_EQ(CEncoder::RunTool(nullptr, nullptr, nullptr, nullptr), "");
  EXPECT_EQ(CEncoder::RunTool("/nonexistent/tool", "--version", nullptr, nullptr), "");
  EXPECT_EQ(CEncoder::RunTool("/bin/true", nullptr, nullptr, nullptr), "");
}

TEST(RunTool, ToolReadingItsInputSeesTheEnd) {
  // cat copies its input: it ends at once instead of waiting for a terminal.
  EXPECT_EQ(CEncoder::RunTool("cat", nullptr, nullptr, nullptr, 60000), "");
}

TEST(RunTool, ToolThatNeverExitsIsKilled) {
  const std::string v =
      CEncoder::RunTool("/bin/sh", "-c \"echo Tool 3.1; exec sleep 600\"", nullptr, nullptr, 500);
  EXPECT_EQ(v, "Tool 3.1\n");
}

}  // namespace
