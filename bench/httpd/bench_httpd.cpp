// The web server under load, beside Debian's nginx serving the same files
// in the same run: wrk with 64 connections against a small page, a 32 KB
// file and a small handler, on our single I/O thread and on one nginx
// worker (and on nginx with a worker per processor, for reference).
//
//   cmake --build build --target bench_httpd && build/bench/bench_httpd [seconds]
//
// Prints requests per second, errors and the ratio ours / nginx per case.
// Target: at least 0.5 times one nginx worker, with no errors. nginx is
// started on a free loopback port with a configuration of its own in a
// temporary folder, and stopped at the end.
#include "platform/socket.h"
#include "platform/system.h"
#include "server/httprequest.h"
#include "server/httpserver.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The nginx configuration in StartNginx spells out the same text for /hello, so both servers send
// a body of 23 bytes. Change the two together, or the handler case compares different replies.
constexpr const char* kHello = "hello from the handler\n";

HttpFlags OnHello(HttpRequest* r) { return httpReplyText(r, kHello, kMimeText); }

// Listens on port 0, which makes the system pick an unused port, and returns the number reported
// through the port argument.
int FreePort() {
  uint16_t port = 0;
  CFd probe(OpenListener(htonl(kLoopbackHostOrder), 0, 1, &port, nullptr));
  return port;
}

// The stream is a temporary, closed at the end of the statement, so the file is complete on
// return. StartNginx relies on that when it launches nginx on the configuration just written.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Collects what the command prints until it closes its output. The exit status is dropped, so
// callers judge by the text: main takes an empty answer to "command -v" as a missing tool. A pipe
// that cannot be opened also gives an empty text.
std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A rate left at 0 means that wrk printed none; main then gives no credit for the case.
struct WrkResult {
  double rps = 0;
  long errors = 0;
};

// Sums every error count wrk prints.
WrkResult Wrk(const std::string& url, int seconds) {
  std::string out = Run("wrk -t4 -c64 -d" + std::to_string(seconds) + "s " + url);
  WrkResult r;
  size_t at = out.find("Requests/sec:");
  // 13 is the length of the label; atof skips the blanks after it.
  if (at != std::string::npos) r.rps = atof(out.c_str() + at + 13);
  // wrk prints this line only when there were socket errors, so its absence counts as none.
  at = out.find("Socket errors:");
  if (at != std::string::npos) {
    long a = 0, b = 0, c = 0, d = 0;
    // For example, "connect 0, read 3, write 0, timeout 2" adds 5. A number that cannot be read
    // stays 0.
    sscanf(out.c_str() + at, "Socket errors: connect %ld, read %ld, write %ld, timeout %ld", &a, &b, &c, &d);
    r.errors += a + b + c + d;
  }
  at = out.find("Non-2xx or 3xx responses:");
  if (at != std::string::npos) r.errors += atol(out.c_str() + at + 26);
  if (r.rps == 0) fprintf(stderr, "wrk said:\n%s\n", out.c_str());
  return r;
}

// nginx in the foreground with its own configuration; its pid, or -1.
pid_t StartNginx(const std::string& folder, const std::string& root, int port, const char* workers) {
  // The worker setting is part of the name, giving nginx-1.conf and nginx-auto.conf, so the two
  // instances do not overwrite each other's configuration or pid file.
  std::string conf = folder + "/nginx-" + workers + ".conf";
  // A master started by root would otherwise switch its workers to nginx's default user. For other
  // users the directive has no effect, so it is left out.
  std::string user = geteuid() == 0 ? "user root;\n" : "";
  // "daemon off" keeps the master in the forked process, so the pid returned is the one StopNginx
  // can signal and wait for. The temp paths keep nginx from needing its system-wide folders.
  WriteFile(conf, user + "worker_processes " + workers + ";\ndaemon off;\npid " + folder + "/nginx-" + workers +
                      ".pid;\nerror_log " + folder + "/nginx-error.log;\nevents { worker_connections 1024; }\n"
                      "http {\n  access_log off;\n  sendfile on;\n  tcp_nodelay on;\n"
                      "  types { text/html htm html; }\n  default_type application/octet-stream;\n"
                      "  client_body_temp_path " + folder + "/body;\n  proxy_temp_path " + folder + "/proxy;\n"
                      "  fastcgi_temp_path " + folder + "/fastcgi;\n  uwsgi_temp_path " + folder + "/uwsgi;\n"
                      "  scgi_temp_path " + folder + "/scgi;\n"
                      "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root + ";\n"
                      "    location = /hello { default_type text/plain; return 200 \"" + std::string("hello from the handler\\n") +
                      "\"; }\n  }\n}\n");
  pid_t pid = fork();
  if (pid == 0) {
    execlp("nginx", "nginx", "-p", folder.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and the buffered output copied from the parent. A failed exec
    // is noticed only because the loop below gets no answer.
    _exit(127);
  }
  // Up to 100 tries with 50 ms between them, so about 5 seconds plus the time curl takes. Fetching
  // a real page shows that the root folder is readable too, not just that the port is open.
  for (int i = 0; i < 100; ++i) {
    if (Run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/small.htm") == "200")
      return pid;
    SleepMs(50);
  }
  kill(pid, SIGTERM);
  // Reaps the child even when it had already ended by itself.
  waitpid(pid, nullptr, 0);
  return -1;
}

// The guard matters because main passes -1 for an instance that failed to start, and kill with -1
// would signal every process the user may signal. SIGQUIT asks nginx for a graceful stop.
void StopNginx(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGQUIT);
  waitpid(pid, nullptr, 0);
}

}  // namespace

// Returns 0 when the target is met, 1 when it is missed and 2 when the benchmark could not be set
// up.
int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 5;
  if (seconds <= 0) seconds = 5;
  if (Run("command -v wrk").empty() || Run("command -v nginx").empty()) {
    fprintf(stderr, "bench_httpd needs wrk and nginx (scripts/setup.sh installs them)\n");
    return 2;
  }
  char pattern[] = "/tmp/fqbench.XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  std::string folder = pattern;
  // mkdtemp makes the folder with mode 0700; this lets processes of other users read the files
  // served from it.
  chmod(folder.c_str(), 0755);
  std::string root = folder + "/htdocs";
  std::filesystem::create_directories(root);
  std::string small(1024, 's'), medium(32768, 'm');
  WriteFile(root + "/small.htm", "<html>" + small + "</html>");
  WriteFile(root + "/medium.bin", medium);

  CHttpServer ours;
  ours.documentRoot = root;
  ours.maxClients = 256;
  ours.bindAddress = htonl(kLoopbackHostOrder);
  ours.port = static_cast<uint32_t>(FreePort());
  ours.AddHandler("hello", OnHello, nullptr);
  if (httpServerStart(&ours) != 0) {
    fprintf(stderr, "our server did not start\n");
    return 2;
  }
  // Chosen while our server is already listening, so neither can be its port.
  int nginxPort = FreePort(), nginxAutoPort = FreePort();
  pid_t nginx = StartNginx(folder, root, nginxPort, "1");
  pid_t nginxAuto = StartNginx(folder, root, nginxAutoPort, "auto");
  if (nginx < 0 || nginxAuto < 0) {
    fprintf(stderr, "nginx did not start; see %s/nginx-error.log\n", folder.c_str());
    StopNginx(nginx);
    StopNginx(nginxAuto);
    httpServerStop(&ours);
    return 2;
  }

  struct Case {
    const char* name;
    const char* path;
  } cases[] = {{"small page (1 KB)", "/small.htm"}, {"file (32 KB)", "/medium.bin"}, {"handler", "/hello"}};
  printf("wrk -t4 -c64 -d%ds, requests per second\n", seconds);
  printf("%-20s %12s %8s %12s %8s %8s %14s %8s\n", "case", "ours", "errors", "nginx x1", "errors", "ratio",
         "nginx auto", "ratio");
  bool ok = true;
  for (const Case& c : cases) {
    auto url = [&](int port) { return "http://127.0.0.1:" + std::to_string(port) + c.path; };
    // The servers are loaded one after another, so they do not compete for the processors.
    WrkResult a = Wrk(url(static_cast<int>(ours.port)), seconds);
    WrkResult b = Wrk(url(nginxPort), seconds);
    WrkResult d = Wrk(url(nginxAutoPort), seconds);
    // Without an nginx rate the ratio is 0 and the case misses the target. For example, 30000
    // against 50000 gives 0.60, which passes.
    double ratio = b.rps > 0 ? a.rps / b.rps : 0;
    double ratioAuto = d.rps > 0 ? a.rps / d.rps : 0;
    printf("%-20s %12.0f %8ld %12.0f %8ld %8.2f %14.0f %8.2f\n", c.name, a.rps, a.errors, b.rps, b.errors, ratio, d.rps,
           ratioAuto);
    // Only the single-worker ratio and our own errors decide; nginx's errors and the "auto"
    // figures are just printed.
    if (ratio < 0.5 || a.errors != 0) ok = false;
  }
  printf("target: ours >= 0.5 x one nginx worker with no errors: %s\n", ok ? "met" : "NOT met");
  // The servers stop before the folder with their files and logs is removed.
  StopNginx(nginx);
  StopNginx(nginxAuto);
  httpServerStop(&ours);
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
