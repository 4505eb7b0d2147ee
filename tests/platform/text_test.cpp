/*
 * Checks formatting that refuses formats not fitting their arguments or asking for huge fields,
 * and byte-limited copying that keeps UTF-8 characters whole.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

TEST(FormatChecked, AcceptsMatchingConversions) {
  std::string out;
  // %05.1f rounds 3.14 to one decimal and pads with zeros to five characters, giving 003.1.
  ASSERT_TRUE(FormatChecked(out, "%s %d.%d (%05.1f%%)", {"v", 1, 2, 3.14}));
  EXPECT_EQ(out, "v 1.2 (003.1%)");
}

TEST(FormatChecked, RefusesFormatsThatDoNotFit) {
  struct Case {
    const char* format;
    bool ok;
  } cases[] = {
      {"%s", true}, {"%d", false}, {"%s %s", false}, {"%n", false}, {"%*d", false}, {"100%", false}, {"%%", true},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(FormatChecked(out, c.format, {"text"}), c.ok) << c.format;
  }
  EXPECT_EQ(FormatOr("%d of %s", {"x"}), "%d of %s");
}

TEST(CopyBounded, NeverSplitsUtf8) {
  char buf[4];
  // "é" is two bytes; three bytes fit, the second é would be cut.
  EXPECT_EQ(CopyBounded(buf, "a\xC3\xA9\xC3\xA9", sizeof buf), 3u);
  EXPECT_STREQ(buf, "a\xC3\xA9");
  // Three of the four bytes would end in half of the second é, so two remain.
  EXPECT_EQ(TruncateUtf8("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
}

TEST(FormatChecked, RefusesWidthsAndPrecisionsBeyondAnyText) {
  // A language file's format must not make the formatter build a huge text.
  struct Case {
    const char* format;
    bool ok;
  } cases[] = {
      {"%100000000s", false}, {"%.100000000d", false}, {"%2147483647d", false}, {"%99999999999999999999d", false},
      {"%-1025d", false},     {"%.1025f", false},      {"%1024d", true},        {"%08.3f", true},
  };
  for (const Case& c : cases) {
    std::string out;
    bool ok = std::string(c.format).back() == 'f' ? FormatChecked(out, c.format, {1.5}) : FormatChecked(out, c.format, {7});
    EXPECT_EQ(ok, c.ok) << c.format;
    // The widest accepted format, %1024d, fills this bound exactly.
    EXPECT_LE(out.size(), 1024u) << c.format;
  }
  std::string out;
  // The table passes a number to this format; with a text argument the type fits, leaving only the
  // width to refuse.
  EXPECT_FALSE(FormatChecked(out, "%100000000s", {"x"}));
  EXPECT_TRUE(out.empty());
}
