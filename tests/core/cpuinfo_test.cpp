// The processor record: the clock estimate, the query that fills the
// record and the series rules.
#include "core/context.h"
#include "core/cpuinfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

namespace {

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

TEST(CpuClockTest, RestartSamplesForAboutATenthOfASecondThenReadsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  int mhz = GetCpuClock(1);
  // The limit lies slightly below a tenth of a second to leave room for timer rounding.
  EXPECT_GE(ElapsedMs(start), 95);
  EXPECT_GT(mhz, 100);
  EXPECT_LT(mhz, 20000);
  start = std::chrono::steady_clock::now();
  int later = GetCpuClock(0);
  EXPECT_LT(ElapsedMs(start), 90) << "a later read has a sample to measure";
  // A processor may change its clock between two reads, so the second only has to lie within a
  // factor of two of the first.
  EXPECT_GT(later, mhz / 2);
  EXPECT_LT(later, mhz * 2);
}

// The code name decides as well as the name: "Pentium 4" becomes a series for Northwood, Cedar
// Mill and "Prescott XE", but stays unchanged for plain Prescott. The ht flag adds "HT" to the
// Northwood row and nothing to the Merom row. Names that fit no rule come back as they are, such
// as the one with "(TM)" before its 2.
TEST(CpuSeriesTest, Rules) {
  struct Row {
    const char* name;
    const char* codeName;
    bool ht;
    const char* series;
  } rows[] = {
      {"Intel(R) Core(TM)2 Duo", "", false, "Intel(R) Core(TM)2 Duo"},
      {"Genuine Intel Core 2 Quad Q6600", "Kentsfield", false, "Intel Core 2 Quad"},
      {"Intel Core 2 Duo T7200", "Merom", true, "Intel Core 2 Duo"},
      {"Intel Core Solo U1300", "", false, "Intel Core Solo"},
      {"Pentium 4", "Northwood", true, "Intel Pentium 4 HT"},
      {"Pentium 4", "Northwood", false, "Intel Pentium 4"},
      {"Pentium 4", "Cedar Mill", false, "Intel Pentium 4"},
      {"Pentium 4", "Prescott XE", false, "Intel Pentium 4 XE"},
      {"Pentium 4", "Prescott", false, "Pentium 4"},
      {"Pentium M 740", "Dothan", false, "Intel Pentium M"},
      {"Intel Xeon E5", "Sandy Bridge", false, "Intel Xeon"},
      {"Atom N270", "Silverthorne", false, "Intel Atom"},
      {"AMD Ryzen 7", "", false, "AMD Ryzen 7"},
  };
  for (const Row& r : rows) EXPECT_EQ(GetCpuSeries(r.name, r.codeName, r.ht), r.series) << r.name << " / " << r.codeName;
}

TEST(SqueezeTest, RunsOfBlanksBecomeOne) {
  EXPECT_EQ(SqueezeBlanks("Intel(R)  Core(TM)   i7  CPU"), "Intel(R) Core(TM) i7 CPU");
  // The result is cut to 255 characters, so 300 characters without a blank lose 45.
  EXPECT_EQ(SqueezeBlanks(std::string(300, 'x')).size(), 255u);
}

TEST(SysInfoRecordTest, QueryFillsTheProcessorRecord) {
  SystemInfo info;
  ASSERT_EQ(QuerySysInfo(&info), 0);
  EXPECT_EQ(info.processorCount.load(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GT(info.cpuClockMHz.load(), 0);
#if defined(__x86_64__)
  // The identification fields are required on x86-64 alone; elsewhere the count and the clock are
  // enough.
  EXPECT_FALSE(info.cpu.vendor.empty());
  EXPECT_GT(info.cpu.family, 0);
  EXPECT_TRUE(info.cpu.sse2) << "every x86-64 processor has SSE2";
  EXPECT_EQ(info.cpuName.find("  "), std::string::npos);
#endif
  SystemInfo preset;
  preset.processorCount = 3;
  QuerySysInfo(&preset);
  EXPECT_EQ(preset.processorCount.load(), 3) << "a count already set is kept";
}

}  // namespace
