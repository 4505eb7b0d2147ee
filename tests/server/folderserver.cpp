/*
 * Runs a Python web server as a child process and hands back its address once it answers. Start
 * picks a free port and builds the command line, for the stock module or, with a delay, for the
 * script below, which it first writes to the object's temporary folder. It then polls with curl
 * until the folder's root page gives 200. The child belongs to the object, so a further Start
 * replaces it.
 */
#include "folderserver.h"

#include "platform/system.h"
#include "serverfixture.h"

namespace {

// Takes the port, the folder and the pause in milliseconds, in that order. Overriding copyfile
// slows the body but not the headers, and the flush sends each piece before the pause.
const char* const kSlowServer = R"py(import http.server, sys, time
port, folder, delay = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]) / 1000.0
class Slow(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **k):
        super().__init__(*a, directory=folder, **k)
    def copyfile(self, source, out):
        while True:
            piece = source.read(4096)
            if not piece:
                return
            out.write(piece)
            out.flush()
            time.sleep(delay)
http.server.ThreadingHTTPServer(("127.0.0.1", port), Slow).serve_forever()
)py";

// 100 tries with 50 ms between them give the server at least five seconds to come up.
constexpr int kStartTries = 100;
constexpr unsigned kStartStepMs = 50;

}  // namespace

std::string FolderWebServer::Start(const std::string& folder, int delayMs) {
  const int port = FreeLoopbackPort();
  std::string line = "python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory " + Q(folder);
  if (delayMs > 0)
    line = "python3 " + Q(scripts_.write("slowserver.py", kSlowServer)) + " " + std::to_string(port) + " " + Q(folder) +
           " " + std::to_string(delayMs);
  child_ = std::make_unique<CChildProcess>(kCpNoStdHandles);
  if (!child_->Create(line.c_str())) return {};
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  for (int i = 0; i < kStartTries; ++i) {
    std::string code;
    RunShell("curl -s -o /dev/null -w '%{http_code}' " + ShellQuote(address), &code);
    if (code == "200") return address;
    SleepMs(kStartStepMs);
  }
  // The child stays in child_ after a timeout, until Stop, another Start or the destructor.
  return {};
}
