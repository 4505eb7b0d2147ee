// System information: the three documents and the report program.
#include "core/context.h"
#include "platform/files.h"
#include "platform/sysinfo.h"
#include "platform/xml.h"
#include "server/sysinfo.h"

#include "serverfixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

bool ParsesAsXml(const std::string& text) {
  CXML xml;
  return xml.Read(text.data(), text.size());
}

// A provider with chosen answers.
CSysInfo FakeProvider() {
  // Special characters in the texts test the escaping. The original clock and the L3 size stay
  // unset, so that the tests can check how missing values are left out.
  CSysInfo p;
  p.SetText(kSysInfoVendor, "Vendor <&> \"Q\"");
  p.SetText(kSysInfoName, "Model & Co");
  p.SetText(kSysInfoCodeName, "Northwood");
  p.SetText(kSysInfoBrandName, "Brand");
  p.SetInt(kSysInfoHyperThreading, 1);
  // The hexadecimal digits f, 2 and 9 agree with the family 15, model 2 and stepping 9 set as
  // texts below.
  p.SetInt(kSysInfoVersion, 0xf29);
  p.SetText(kSysInfoFamily, "15");
  p.SetText(kSysInfoModel, "2");
  p.SetText(kSysInfoStepping, "9");
  p.SetText(kSysInfoProcessRule, "0.13");
  p.SetInt(kSysInfoCores, 2);
  p.SetText(kSysInfoClock, "2500");
  p.SetInt(kSysInfoMmx, 1);
  p.SetInt(kSysInfoSse2, 1);
  p.SetInt(kSysInfoL2, 512);
  p.SetInt(kSysInfoApicId, 0);
  p.SetText(kSysInfoBoardMaker, "Boards <Ltd>");
  return p;
}

TEST(SysXmlTest, DocumentIsWellFormedWithEscapedTexts) {
  CSysInfo p = FakeProvider();
  std::string doc = BuildSysXml(p, "style.xsl");
  ASSERT_TRUE(ParsesAsXml(doc)) << doc;
  CXML xml;
  xml.Read(doc.data(), doc.size());
  pugi::xml_node cpu = xml.Root().child("CPU");
  EXPECT_STREQ(cpu.child_value("Vendor"), "Vendor <&> \"Q\"");
  EXPECT_STREQ(cpu.child_value("Name"), "Model & Co");
  // The provider was never given this text; the builder derives it from other values.
  EXPECT_STREQ(cpu.child_value("Series"), "Intel Pentium 4 HT");
  EXPECT_STREQ(cpu.child_value("Family"), "15");
  EXPECT_STREQ(cpu.child_value("ProcessRule"), "0.13um");
  EXPECT_STREQ(cpu.child("Cache").child_value("L2"), "512");
  EXPECT_FALSE(cpu.child("Cache").child("L3"));
  // Zero is a valid id here and must be written, unlike the original clock, where "0" counts as
  // missing.
  EXPECT_STREQ(cpu.child_value("APIC"), "0");
  EXPECT_FALSE(cpu.child("OriginalClocks").next_sibling("Overclock")) << "no original clock, no overclock figure";
  // A floating-point division by a missing clock would print as inf.
  EXPECT_EQ(doc.find("inf"), std::string::npos);
  std::vector<std::string> features;
  for (pugi::xml_node f : cpu.child("Features").children()) features.push_back(f.name());
  // The names are compared in document order, and HyperThread is expected twice, so removing
  // either element from the builder fails here.
  EXPECT_EQ(features, (std::vector<std::string>{"MMX", "SSE2", "HyperThread", "HyperThread"}));
  EXPECT_STREQ(xml.Root().child("MainBoard").child_value("Manufacturer"), "Boards <Ltd>");
  EXPECT_NE(doc.find("<?xml-stylesheet type=\"text/xsl\" href=\"style.xsl\"?>"), std::string::npos);
}

TEST(SysXmlTest, OverclockAndProcessRuleForms) {
  CSysInfo p = FakeProvider();
  // A clock of 2500 against an original 2000 is 500 / 2000 = 25 % more. A process rule of 0.065 is
  // written as 65nm, while 0.13 in the test above keeps its fraction and gets um.
  p.SetText(kSysInfoOriginalClock, "2000");
  p.SetText(kSysInfoProcessRule, "0.065");
  // A version of 0 suppresses the family even though the provider still holds the text "15".
  p.SetInt(kSysInfoVersion, 0);
  std::string doc = BuildSysXml(p, nullptr);
  EXPECT_NE(doc.find("<Overclock>25%</Overclock>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<ProcessRule>65nm</ProcessRule>"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("<Family>"), std::string::npos) << "no version, no family";
  p.SetText(kSysInfoOriginalClock, "0");
  EXPECT_EQ(BuildSysXml(p, nullptr).find("Overclock"), std::string::npos);
}

TEST(AppInfoTest, FixedCounts) {
  EXPECT_EQ(BuildAppInfoXml(nullptr),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Root><VideoSources>10</VideoSources>\n"
            "<AudioSources>14</AudioSources>\n<VideoEncoders>13</VideoEncoders>\n<AudioEncoders>0</AudioEncoders>\n"
            "</Root>");
}

TEST(StylesheetNameTest, OnlyPlainNames) {
  for (const char* ok : {"a.xsl", "report-1_b.xsl"}) EXPECT_TRUE(IsPlainStylesheetName(ok)) << ok;
  // The whole name must fit the pattern. A leading dash could be read as an option by the report
  // program, and quotes, spaces, semicolons or slashes could change a command, an attribute or a
  // path.
  for (const char* bad : {"", ".xsl", "-x.xsl", "a b.xsl", "a.xsl; rm", "../a.xsl", "a\".xsl", "a.xslt", "/a.xsl"})
    EXPECT_FALSE(IsPlainStylesheetName(bad)) << bad;
  EXPECT_FALSE(IsPlainStylesheetName(nullptr));
}

TEST(ReportProgramTest, RealProgramWritesAWellFormedReport) {
  std::string out;
  ASSERT_EQ(RunShell(ShellQuote(std::string(FQ_PROG_DIR) + "/tools/sysinfo") + " view.xsl", &out), 0);
  ASSERT_TRUE(ParsesAsXml(out)) << out;
  EXPECT_NE(out.find("<Name>Linux</Name>"), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"view.xsl\""), std::string::npos);
}

class SysInfoServerTest : public ServerTest {
 protected:
  void SetUp() override {
    // The start is put off because the application path and the empty report cache must be in
    // place before a request can arrive, and the path needs the temporary folder.
    startInSetUp = false;
    ServerTest::SetUp();
    program = dir.path() + "/prog/";
    std::filesystem::create_directories(program + "tools");
    SetAppPathForTesting(program);
    ResetSysInfoScriptForTesting();
    StartServer();
  }
  void TearDown() override {
    // The kept report outlives a single server, so it is dropped here as well, or a later test
    // could receive this stub's output.
    ResetSysInfoScriptForTesting();
    SetAppPathForTesting("");
    ServerTest::TearDown();
  }
  void Register(CHttpServer* s) override {
    // Handler names have no leading slash, although the requested paths do.
    s->AddHandler("fq/sysinfo.xml", OnSysInfoScript, nullptr);
    s->AddHandler("fq/sys.xml", OnSysXml, nullptr);
    s->AddHandler("fq/appinfo.xml", OnAppInfo, nullptr);
  }
  // A report program that counts its runs and shows its arguments.
  void InstallStub(bool silent) {
    // Each run adds a line to a file beside the script, so Runs can count the runs even when the
    // silent form prints nothing.
    std::string script = "#!/bin/sh\necho run >> \"$(dirname \"$0\")/runs\"\n";
    if (!silent) script += "printf '<args n=\"%s\">' \"$#\"; for a in \"$@\"; do printf '<a>%s</a>' \"$a\"; done; echo '</args>'\n";
    std::string path = dir.write("prog/tools/sysinfo", script);
    chmod(path.c_str(), 0755);
  }
  int Runs() {
    std::string runs = ReadFile(program + "tools/runs");
    return static_cast<int>(std::count(runs.begin(), runs.end(), '\n'));
  }
  std::string program;
};

TEST_F(SysInfoServerTest, ReportRunsOnceAndKeepsItsFirstOutput) {
  InstallStub(false);
  std::string first = Curl("'" + Url("/fq/sysinfo.xml?xsl=one.xsl") + "'");
  EXPECT_EQ(first, "<args n=\"1\"><a>one.xsl</a></args>\n");
  // The second stylesheet name has no effect, because the answer is the output kept from the first
  // run.
  EXPECT_EQ(Curl("'" + Url("/fq/sysinfo.xml?xsl=two.xsl") + "'"), first);
  EXPECT_EQ(Runs(), 1);
  EXPECT_EQ(Curl("-o /dev/null -w '%{content_type}' " + Url("/fq/sysinfo.xml")), "text/xml");
}

TEST_F(SysInfoServerTest, StylesheetThatIsNoPlainNameIsNotPassedOn) {
  InstallStub(false);
  // The value decodes to a.xsl" --evil; touch x. It is dropped as a whole, not shortened to a.xsl,
  // and the program still runs, with no arguments.
  EXPECT_EQ(Curl("'" + Url("/fq/sysinfo.xml?xsl=a.xsl%22%20--evil%3B%20touch%20x") + "'"), "<args n=\"0\"></args>\n");
}

TEST_F(SysInfoServerTest, EmptyReportGivesTheBareDeclarationAndIsRetried) {
  InstallStub(true);
  EXPECT_EQ(Curl(Url("/fq/sysinfo.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(Curl(Url("/fq/sysinfo.xml")), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  // Empty output is not kept, so each of the two requests ran the program.
  EXPECT_EQ(Runs(), 2);
}

TEST_F(SysInfoServerTest, SysXmlOfThisMachine) {
  std::string doc = Curl(Url("/fq/sys.xml"));
  ASSERT_TRUE(ParsesAsXml(doc)) << doc;
  CXML xml;
  xml.Read(doc.data(), doc.size());
  // The expected number is read from the system at run time, so the test does not depend on the
  // machine.
  EXPECT_EQ(std::string(xml.Root().child("CPU").child_value("Cores")),
            std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(Curl(Url("/fq/appinfo.xml")), BuildAppInfoXml(nullptr));
}

}  // namespace
