#include "server/httpserver.h"

#include "platform/http.h"
#include "platform/system.h"
#include "server/httpreply.h"
#include "server/httprequest.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr int kPollMs = 1000;
constexpr int kAcceptDelayMs = 200;
constexpr int kSelfTestAttempts = 10;
constexpr int kStopWaitSteps = 30;
constexpr int kStopWaitStepMs = 100;
// Send steps one connection may take per wake before the others get a turn.
constexpr int kStepsPerWake = 16;
// Connections accepted per wake of the listener.
constexpr int kAcceptsPerWake = 16;
constexpr const char* kSelfTestPrefix = "~test";

std::string SelfTestText() { return "fqhttptest" + std::to_string(getpid()); }

HttpFlags OnHttpSelfTest(HttpRequest* request) { return httpReplyText(request, SelfTestText(), kMimeText); }

// The address the self-test fetches: the bound one, or loopback when the
// server listens on every address or on loopback.
std::string SelfTestUrl(const CHttpServer* server) {
  uint32_t host = ntohl(server->bindAddress);
  std::string address = host == 0 ? DottedAddress(kLoopbackHostOrder) : DottedAddress(host);
  return "http://" + address + ":" + std::to_string(server->port) + "/" + kSelfTestPrefix;
}

bool PassesSelfTest(const CHttpServer* server) {
  HttpClientRequest req;
  httpInitReq(&req, SelfTestUrl(server).c_str());
  req.timeoutMs = 3000;
  bool ok = httpRequest(&req) == 0 && req.status == 200 && req.body == SelfTestText();
  httpClean(&req);
  return ok;
}

// One write cycle of a sending connection: 0 more to send, 1 complete, -1
// failed.
int SendStep(CHttpServer* server, HttpConnection* c) {
  if (c->flags & kHttpRedirect) return 1;
  if (c->flags & (kHttpBuffer | kHttpStream | kHttpRaw)) return httpSendBuffer(server, c);
  if (c->flags & (kHttpFile | kHttpOpenedFile)) return httpSendFile(server, c);
  return 1;
}

// Sends until the socket is full, the reply is over, or the connection has
// had its share of this wake.
int SendSteps(CHttpServer* server, HttpConnection* c) {
  c->wouldBlock = false;
  int result = 0;
  for (int i = 0; i < kStepsPerWake && result == 0 && !c->wouldBlock; ++i) result = SendStep(server, c);
  return result;
}

void CloseAndFinish(CHttpServer* server, HttpConnection* c) {
  httpForceClose(c);
  httpFinishRequest(server, c);
}

// A connection whose socket the poll found ready.
void ServeReady(CHttpServer* server, HttpConnection* c, short events, int64_t now) {
  if (events & (POLLERR | POLLNVAL)) return CloseAndFinish(server, c);
  int result;
  if (c->flags & kHttpSending) {
    // The client speaks or hangs up while a reply goes out: it is gone or
    // misbehaves, so the reply ends here.
    if (events & (POLLIN | POLLHUP)) return CloseAndFinish(server, c);
    result = SendSteps(server, c);
  } else if (c->flags & kHttpReceiving) {
    result = httpReceive(server, c);
    if (result == 0 && (c->flags & kHttpDetach)) {
      c->socket.Release();  // the handler owns the descriptor now
      server->clients--;
      return;
    }
    if (result == 0 && (c->flags & kHttpSending)) result = SendSteps(server, c);
  } else {
    return CloseAndFinish(server, c);
  }
  if (result != 0) {
    httpFinishRequest(server, c);
  } else if ((c->flags & kHttpSending) || c->headerLength > 0 || c->multipart) {
    // Traffic on a request under way keeps the connection; waiting for a
    // request header does not (its deadline stands).
    c->expiry = now + server->idleTimeout;
  }
}

// False when no record could be allocated (the thread then ends).
bool AcceptSome(CHttpServer* server, int64_t now) {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    if (server->clients > server->maxClients) {
      server->acceptNotBeforeMs = httpNowMs() + kAcceptDelayMs;
      return true;
    }
    uint32_t peer = 0;
    int fd = AcceptClient(server->listener.Get(), &peer);
    if (fd < 0) return true;
    HttpConnection* c = new (std::nothrow) HttpConnection;
    if (!c) {
      close(fd);
      return false;
    }
    c->server = server;
    c->socket.Reset(fd);
    if (server->receiveBufferKB > 0) SetReceiveBuffer(fd, server->receiveBufferKB * 1024);
    c->clientAddress = peer;
    c->flags = kHttpReceiving;
    c->data = c->buffer.data();
    c->capacity = kHttpBufferSize;
    c->connectTime = now;
    c->expiry = now + server->keepAliveTimeout;
    server->connections.emplace_front(c);
    int clients = ++server->clients;
    if (clients > server->peakClients) server->peakClients = clients;
  }
  return true;
}

void RemoveClosed(CHttpServer* server) {
  server->connections.remove_if([](const std::unique_ptr<HttpConnection>& c) { return !c->socket.IsOpen(); });
}

void httpServerThread(CHttpServer* server) {
  std::vector<pollfd> fds;
  std::vector<HttpConnection*> polled;
  constexpr size_t kFirstConnection = 2;  // after the wake-up and the listener
  while (!server->quit) {
    int64_t now = httpNow();
    int64_t nowMs = httpNowMs();
    bool acceptNow = nowMs >= server->acceptNotBeforeMs;
    fds.clear();
    polled.clear();
    fds.push_back({server->wakeup.Fd(), POLLIN, 0});
    fds.push_back({acceptNow ? server->listener.Get() : -1, POLLIN, 0});
    for (auto& record : server->connections) {
      HttpConnection* c = record.get();
      if (!c->socket.IsOpen()) continue;
      if (now > c->expiry) {
        server->expired++;
        CloseAndFinish(server, c);
        continue;
      }
      short events = (c->flags & kHttpSending) ? (POLLIN | POLLOUT) : POLLIN;
      fds.push_back({c->socket.Get(), events, 0});
      polled.push_back(c);
    }
    int timeout = acceptNow ? kPollMs : static_cast<int>(std::clamp<int64_t>(server->acceptNotBeforeMs - nowMs, 1, kPollMs));
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (server->quit) break;
      SleepMs(1000);
      continue;
    }
    if (fds[0].revents) server->wakeup.Clear();
    now = httpNow();
    for (size_t i = 0; i < polled.size(); ++i) {
      short events = fds[kFirstConnection + i].revents;
      if (events && polled[i]->socket.IsOpen()) ServeReady(server, polled[i], events, now);
    }
    bool ok = true;
    if (fds[1].revents & POLLIN) ok = AcceptSome(server, now);
    RemoveClosed(server);
    if (!ok) break;
  }
  for (auto& record : server->connections) {
    if (record->socket.IsOpen()) CloseAndFinish(server, record.get());
  }
  RemoveClosed(server);
  server->quit = 0;
  server->running = 0;
}

// Event callbacks run while the I/O thread does not: before it starts and
// after it has ended, so that what they create or destroy is never in use.
void httpCallEventCallbacks(CHttpServer* server, int event) {
  std::lock_guard<std::mutex> lock(server->handlerLock);
  for (HttpHandlerEntry& e : server->handlers) {
    if (!e.handler || !e.eventCallback) continue;
    if (e.eventCallback(event, 0, server) != 0 && event == kHttpEventStart) e.handler = nullptr;
  }
}

}  // namespace

int64_t httpNow() { return static_cast<int64_t>(time(nullptr)); }

int64_t httpNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void httpForceClose(HttpConnection* connection) {
  connection->flags = (connection->flags & kHttpStream) | kHttpClose;
}

int httpServerStart(CHttpServer* server) {
  if (!server || server->running) return -1;
  uint16_t bound = 0;
  std::string error;
  int backlog = std::max(server->maxClients - 1, 1);
  int fd = OpenListener(server->bindAddress, static_cast<uint16_t>(server->port), backlog, &bound, &error);
  if (fd < 0) return -1;
  server->listener.Reset(fd);
  server->port = bound;
  httpCallEventCallbacks(server, kHttpEventStart);
  server->rootFolder.Reset(OpenFolder(server->documentRoot));
  server->startTime = httpNow();
  server->acceptNotBeforeMs = 0;
  server->quit = 0;
  server->running = 1;
  if (server->idleTimeout == 0) server->idleTimeout = 120;
  try {
    server->thread = std::thread(httpServerThread, server);
  } catch (const std::system_error&) {
    server->running = 0;
    server->listener.Reset();
    httpCallEventCallbacks(server, kHttpEventStop);
    return -1;
  }
  return 0;
}

int httpServerStop(CHttpServer* server) {
  if (!server || !server->thread.joinable()) return 0;
  server->quit = 1;
  server->wakeup.Signal();
  for (int i = 0; i < kStopWaitSteps && server->running; ++i) SleepMs(kStopWaitStepMs);
  // The thread leaves its loop within one poll period of the quit flag (at
  // once when no handler is busy); it is joined, never abandoned.
  server->thread.join();
  server->listener.Reset();
  server->rootFolder.Reset();
  server->quit = 0;
  httpCallEventCallbacks(server, kHttpEventStop);
  return 0;
}

CHttpServer::~CHttpServer() {
  if (thread.joinable()) httpServerStop(this);
}

int CHttpServer::Start(int firstPort, int clientLimit, const char* root, uint32_t address) {
  maxClients = clientLimit > 0 ? clientLimit : 32;
  documentRoot = root ? root : "webroot";
  bindAddress = address;
  idleTimeout = 3600;
  AddHandler(kSelfTestPrefix, OnHttpSelfTest, nullptr);
  int served = 0;
  for (int i = 0; i < kSelfTestAttempts && served == 0; ++i) {
    port = firstPort > 0 ? static_cast<uint32_t>(firstPort + i) : 0;
    if (port > 65535 || httpServerStart(this) != 0) continue;
    SleepMs(10);
    bool ok = PassesSelfTest(this);
    if (!ok && i == 0) {
      SleepMs(250);
      ok = PassesSelfTest(this);
    }
    if (ok) {
      served = static_cast<int>(port);
    } else {
      httpServerStop(this);
    }
  }
  RemoveHandler(kSelfTestPrefix);
  return served;
}

void CHttpServer::Stop() {
  if (running) httpServerStop(this);
  RemoveHandler("~stats");
  documentRoot.clear();
}

int CHttpServer::AddHandler(const char* prefix, HttpHandler handler, HttpEventCallback eventCallback) {
  std::lock_guard<std::mutex> lock(handlerLock);
  if (!prefix) return static_cast<int>(handlers.size());
  for (const HttpHandlerEntry& e : handlers) {
    if (strcmp(e.prefix, prefix) == 0) return 0;
  }
  handlers.push_back({prefix, handler, eventCallback, nullptr});
  return static_cast<int>(handlers.size()) - 1;
}

int CHttpServer::RemoveHandler(const char* prefix) {
  if (!prefix) return -1;
  std::lock_guard<std::mutex> lock(handlerLock);
  auto it = std::find_if(handlers.begin(), handlers.end(),
                         [&](const HttpHandlerEntry& e) { return strcmp(e.prefix, prefix) == 0; });
  if (it == handlers.end()) return -1;
  handlers.erase(it);
  return 0;
}
