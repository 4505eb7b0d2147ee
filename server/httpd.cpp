/*
 * Holds the two server objects, ties URL prefixes to handlers, and starts and stops each server.
 * Starting the web interface sets the document root, the handlers and the access rules before the
 * socket opens, then writes the port obtained back to the core context. The streaming server takes
 * its client limit and bind address from the preferences.
 */
#include "server/httpd.h"

#include "core/context.h"
#include "core/logger.h"
#include "core/prefs.h"
#include "platform/files.h"
#include "server/extensions.h"
#include "server/playlists.h"
#include "server/prefhandlers.h"
#include "server/queuehandlers.h"
#include "server/rtsp.h"
#include "server/stathandlers.h"
#include "server/streamitems.h"
#include "server/streamproxy.h"
#include "server/sysinfo.h"
#include "server/uihandlers.h"
#include "server/xmlrpc.h"

#include <arpa/inet.h>

namespace {

constexpr size_t kMaxDocumentRoot = 260;

// The web-interface table. Matching is by prefix in this order, so a
// longer prefix stands before a shorter one it begins with.
const HttpHandlerEntry kWebHandlers[] = {
    {"xmlrpc", OnXmlRpcRequest, OnXmlRpcEvent},
    {"fq/stats", OnStats},
    {"fq/put", OnPut},
    {"fq/get", OnGet},
    {"prefs/get", OnPrefsGet},
    {"prefs/set", OnPrefsSet},
    {"prefs/revert", OnPrefsRevert},
    {"prefs/prefs.xml", OnPrefsXml},
    {"prefs/plugin.xml", OnPluginXml},
    {"prefs/import", OnPrefsImport},
    {"openurl", OnOpenUrl},
    {"extensions", OnExtensions},
    {"queue", OnQueue},
    {"ui", OnUiCommand},
    {"fq/queue.m3u", OnQueuePlaylist},
    {"fq/queue", OnQueue},
    {"fq/task", OnTaskXml},
    {"fq/action", OnUiCommand},
    {"fq/sysinfo.xml", OnSysInfoScript},
    {"fq/sys.xml", OnSysXml},
    {"fq/appinfo.xml", OnAppInfo},
    {"fq/wmcodecs.xml", OnWmCodecs},
    {"fq/report.xml", OnReport},
    {"fq/mediainfo.xml", OnMediaInfo},
    {"fq/benchmark/fileread", OnReadBenchmark},
    {"start", OnStartPage},
    {"globalvars.js", OnGlobalVars},
};

// The media server's table.
const HttpHandlerEntry kStreamingHandlers[] = {
    {"play.sdp", OnRtspRequest},
    {"proxy", OnProxyStream},
    {"playlist.m3u", OnStreamPlaylist},
    {"MediaServer/VideoItems/", OnVideoItem},
    {"MediaServer/AudioItems/", OnAudioItem},
};

// The table's length is deduced from the array, so adding a row needs no count changed elsewhere.
template <size_t N>
void Register(CHttpServer* server, const HttpHandlerEntry (&table)[N]) {
  for (const HttpHandlerEntry& e : table) server->AddHandler(e.prefix, e.handler, e.eventCallback);
}

}  // namespace

CHttpServer& WebServer() {
  // Constructed at the first call; later calls return the same object.
  static CHttpServer server;
  return server;
}

CHttpServer& StreamingServer() {
  static CHttpServer server;
  return server;
}

void RegisterWebHandlers(CHttpServer* server) { Register(server, kWebHandlers); }

void RegisterStreamingHandlers(CHttpServer* server) { Register(server, kStreamingHandlers); }

int StartHttpd() {
  CoreContext* ctx = &CurrentCore();
  // Asked again while it runs (the front end opening the web interface):
  // the running server and its port stay.
  if (WebServer().running) return 0;
  std::string root = GetAppPath() + "htdocs";
  // Fails before the context or the server has been touched.
  if (root.size() >= kMaxDocumentRoot) return -1;
  ctx->htdocs = root;
  CHttpServer& web = WebServer();
  RegisterWebHandlers(&web);
  // Set before Start, so that the first request accepted already meets the access rules.
  web.loopbackHostOnly = true;
  // A port already in the context wins over the preference.
  if (ctx->httpPort == 0) ctx->httpPort = static_cast<uint32_t>(GetPrefInt("overall.httpd.port"));
  CLogger log("HTTPd");
  log.LogIdFormat("httpd_starting", static_cast<long long>(ctx->httpPort));
  int port = web.Start(static_cast<int>(ctx->httpPort), 0, root.c_str(), htonl(kLoopbackHostOrder));
  // Stored before the test: a failed start leaves 0 here, so the next attempt reads the preference
  // again.
  ctx->httpPort = static_cast<uint32_t>(port);
  if (port == 0) return -1;
  log.LogIdFormat("httpd_started", static_cast<long long>(port));
  return 0;
}

void StopHttpd() { WebServer().Stop(); }

uint32_t StreamingBindAddress() {
  constexpr int kBindAny = 0, kBindLoopback = 1;
  int type = 0;
  // Without the setting the server stays on loopback: reaching every
  // address needs the user's choice.
  if (GetPrefInfo("overall.streaming.bindIP", 1, &type) < 0) return htonl(kLoopbackHostOrder);
  int mode = GetPrefInt("overall.streaming.bindIP");
  // Zero is the any-address value and reads the same in either byte order, so it needs no htonl.
  if (mode == kBindAny) return 0;
  uint32_t address = 0;
  // Modes other than 0 and 1 all try the address text. The parsed address is returned without
  // conversion, so ParseDottedAddress has to deliver network order.
  if (mode != kBindLoopback && ParseDottedAddress(GetPrefString("overall.streaming.ip"), &address)) return address;
  return htonl(kLoopbackHostOrder);
}

int StartStreamingServer(int port, const char* cacheFolder) {
  CHttpServer& streaming = StreamingServer();
  RegisterStreamingHandlers(&streaming);
  return streaming.Start(port, GetPrefInt("overall.streaming.maxClients"), cacheFolder, StreamingBindAddress());
}

void StopStreamingServer() {
  StreamingServer().Stop();
  // The streams are gone with the connections; the fetches they started
  // end now.
  StopProxyFetches();
}
