// Uploads on a server with the upload callbacks installed: multipart forms
// and raw uploads from curl.
#include "server/httprequest.h"

#include "serverfixture.h"

#include <mutex>

namespace {

// Guards the records below: the callbacks fill them on the server's side while the test body reads
// them.
std::mutex g_lock;
std::string g_file;                   // file data the callback received
std::vector<int> g_states;            // the block states, in order
std::vector<std::pair<std::string, std::string>> g_pairs;
std::string g_fileName;

void OnBlock(HttpMultipart* m, const char* data, int length) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!data) return;  // the final call of a request
  g_file.append(data, static_cast<size_t>(length));
  g_states.push_back(m->state);
  g_fileName = m->fileField;
}

void OnForm(HttpMultipart* m) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_pairs = m->pairs;
}

HttpFlags OnUp(HttpRequest* r) { return httpReplyText(r, "uploaded", kMimeText); }

class UploadTest : public ServerTest {
 protected:
  void SetUp() override {
    // The records are globals and outlive a test, so they are emptied before the server can call
    // back again.
    g_file.clear();
    g_states.clear();
    g_pairs.clear();
    ServerTest::SetUp();
  }
  void Register(CHttpServer* s) override {
    s->multipartCallback = OnBlock;
    s->formCallback = OnForm;
    s->AddHandler("up", OnUp, nullptr);
  }
};

TEST_F(UploadTest, MultipartFormReachesTheCallbacksAndValuesAreNeverPrinted) {
  std::string data;
  // The rows add up to 52890 bytes, enough for the file to arrive in at least two blocks, as the
  // check on g_states requires.
  for (int i = 0; i < 6000; ++i) data += "row " + std::to_string(i) + "\n";
  std::string file = dir.write("send.txt", data);
  // The server runs in this process, so its own output is captured along with the test's.
  testing::internal::CaptureStdout();
  std::string reply = Curl("-F 'secret=hunter2-value' -F 'note=second field' -F 'upload=@" + file + "' " + Url("/up"));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reply, "uploaded");
  // Taken only after curl has returned; held during the request, it would block the callbacks and
  // with them the answer.
  std::lock_guard<std::mutex> lock(g_lock);
  EXPECT_EQ(g_file, data);
  EXPECT_EQ(g_fileName, "send.txt");
  ASSERT_GE(g_states.size(), 2u);
  EXPECT_EQ(g_states.front(), kUploadFirstBlock);
  EXPECT_EQ(g_states.back(), kUploadLastBlock);
  ASSERT_EQ(g_pairs.size(), 2u);
  EXPECT_EQ(g_pairs[0], (std::pair<std::string, std::string>{"secret", "hunter2-value"}));
  EXPECT_EQ(g_pairs[1].second, "second field");
  // The field's name may appear in the output, its value may not.
  EXPECT_NE(printed.find("[secret]"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
}

TEST_F(UploadTest, RawUploadEndsAtItsLengthAndIsAnswered) {
  std::string data(70000, 'r');
  std::string file = dir.write("raw.bin", data);
  // The file name travels in the Content-Type header. No boundary closes a raw body, so the last
  // block has to be recognised by the length, here 70000 bytes.
  std::string reply =
      Curl("-H 'Content-Type: application/octet-stream; filename=raw.bin' --data-binary @" + file + " " + Url("/up"));
  EXPECT_EQ(reply, "uploaded");
  std::lock_guard<std::mutex> lock(g_lock);
  EXPECT_EQ(g_file.size(), data.size());
  EXPECT_EQ(g_fileName, "raw.bin");
  EXPECT_EQ(g_states.back(), kUploadLastBlock);
}

TEST_F(UploadTest, FormValueLargerThanTheBufferClosesTheConnection) {
  std::string big(40000, 'v');
  std::string file = dir.write("big.txt", big);
  int code = 0;
  // With < curl sends the file's content as an ordinary field value, not as a file upload, so it
  // does not go through the file blocks.
  Curl("-F 'field=<" + file + "' " + Url("/up"), &code);
  EXPECT_NE(code, 0) << "the server ends the connection unanswered";
}

}  // namespace
