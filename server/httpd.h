// The program's two server instances and their start and stop: the web
// interface (loopback only, document root "htdocs" in the program folder,
// the handler table of the web pages, remote control and the page data)
// and the streaming server (the media server's handlers, its cache folder
// as the document root).
//
// The web-interface instance applies the access rules of
// server/httpaccess.h. The streaming instance listens on loopback unless
// overall.streaming.bindIP asks for every address (0) or for the address
// text in overall.streaming.ip (2); an address text that does not parse
// keeps it on loopback.
//
// Start and stop come from the start-up, shutdown or GUI thread, one at a
// time; the handlers run on each instance's own thread.
#pragma once

#include "server/httpserver.h"

#include <cstdint>

CHttpServer& WebServer();
CHttpServer& StreamingServer();

// Register the web-interface table and the media server's table (each in
// its fixed order) on a server.
void RegisterWebHandlers(CHttpServer* server);
void RegisterStreamingHandlers(CHttpServer* server);
// 0 when the web interface runs (also when it already ran), -1 when no port
// passed the self-test.
int StartHttpd();
void StopHttpd();

// The streaming server's bind address (network order) from the
// preferences.
uint32_t StreamingBindAddress();
// The port served, or 0.
int StartStreamingServer(int port, const char* cacheFolder);
// Stops the server, then every proxy fetch its streams started.
void StopStreamingServer();
