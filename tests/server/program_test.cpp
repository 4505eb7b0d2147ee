// The web interface of the real program: started by core start-up from
// the preferences, reached with curl, with its extensions and page data.
#include "server/httpaccess.h"

#include "programfixture.h"

#include <unistd.h>

#include <string>

namespace {

class ProgramServerTest : public RunningProgramTest {
 protected:
  void PrepareProgramFolder() override {
    prog.write("extensions/demo/extension.xml", "<extension><category>tools</category><name>Demo</name></extension>");
    prog.write("extensions/demo/index.htm", "demo page");
    prog.write("pack/extension.xml", "<extension><name>Packed</name></extension>");
    std::string out;
    ASSERT_EQ(RunShell("cd " + ShellQuote(prog.file("pack")) + " && 7z a -bd -y ../extensions/packed.7z . >/dev/null", &out), 0)
        << out;
  }
};

TEST_F(ProgramServerTest, WebInterfaceServesPagesExtensionsAndSystemData) {
  ASSERT_EQ(Code("/index.htm"), "200") << Log();
  std::string page = Curl("-i " + ShellQuote(Url("/")));
  EXPECT_NE(page.find(std::string(kHttpTokenHeader) + ": "), std::string::npos) << page.substr(0, 500);
  EXPECT_NE(page.find("fq.js"), std::string::npos);

  std::string out;
  RunShell("curl -s " + ShellQuote(Url("/extensions/extensions.xml")) +
               " | xmllint --xpath 'concat(//extension[@id=\"demo\"]/@name, \" \", "
               "//category[@id=\"other\"]/extension[@id=\"packed.7z\"]/@zipped)' -",
           &out);
  EXPECT_EQ(out, "Demo true\n");
  EXPECT_EQ(Curl(ShellQuote(Url("/extensions/demo/"))), "demo page");

  RunShell("curl -s " + ShellQuote(Url("/fq/sys.xml")) + " | xmllint --xpath 'string(//CPU/Cores)' -", &out);
  EXPECT_EQ(out, std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + "\n");
  EXPECT_NE(Curl(ShellQuote(Url("/fq/sysinfo.xml"))).find("<SystemInformation>"), std::string::npos);

  // What a client may not reach: the program folder's own files, and the
  // server by a foreign name.
  EXPECT_EQ(Code("/~fqcore.xml"), "404");
  EXPECT_EQ(Code("/~prefs.xml"), "404");
  EXPECT_EQ(Code("/../prefs.xml", "--path-as-is"), "404");
  EXPECT_EQ(Code("/index.htm", "-H 'Host: rebound.example:" + std::to_string(port) + "'"), "403");
}

}  // namespace
