// Stand-ins for the handlers of the web interface, remote control and
// media server until they are built: each declines every request (returns
// 0), so that the request falls through to the next prefix and finally to
// the file lookup. The XML-RPC event callback creates nothing.
#pragma once

#include "server/httpserver.h"

HttpFlags OnXmlRpcRequest(HttpRequest* request);
int OnXmlRpcEvent(int event, int zero, CHttpServer* server);
HttpFlags OnStats(HttpRequest* request);
HttpFlags OnPut(HttpRequest* request);
HttpFlags OnGet(HttpRequest* request);
HttpFlags OnPrefsGet(HttpRequest* request);
HttpFlags OnPrefsSet(HttpRequest* request);
HttpFlags OnPrefsRevert(HttpRequest* request);
HttpFlags OnPrefsXml(HttpRequest* request);
HttpFlags OnPluginXml(HttpRequest* request);
HttpFlags OnPrefsImport(HttpRequest* request);
HttpFlags OnOpenUrl(HttpRequest* request);
HttpFlags OnQueue(HttpRequest* request);
HttpFlags OnUiCommand(HttpRequest* request);
HttpFlags OnQueuePlaylist(HttpRequest* request);
HttpFlags OnTaskXml(HttpRequest* request);
HttpFlags OnWmCodecs(HttpRequest* request);
HttpFlags OnReport(HttpRequest* request);
HttpFlags OnMediaInfo(HttpRequest* request);
HttpFlags OnReadBenchmark(HttpRequest* request);
HttpFlags OnStartPage(HttpRequest* request);
HttpFlags OnGlobalVars(HttpRequest* request);

HttpFlags OnRtspRequest(HttpRequest* request);
HttpFlags OnProxyStream(HttpRequest* request);
HttpFlags OnStreamPlaylist(HttpRequest* request);
HttpFlags OnVideoItem(HttpRequest* request);
HttpFlags OnAudioItem(HttpRequest* request);

// The ui.* remote-control methods; nothing to register on yet.
void RegisterUiMethods();
