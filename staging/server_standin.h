// Stand-ins for the media server's handlers until it is built: each
// declines every request (returns 0), so that the request falls through to
// the next prefix and finally to the file lookup.
#pragma once

#include "server/httpserver.h"

HttpFlags OnQueuePlaylist(HttpRequest* request);
HttpFlags OnRtspRequest(HttpRequest* request);
HttpFlags OnProxyStream(HttpRequest* request);
HttpFlags OnStreamPlaylist(HttpRequest* request);
HttpFlags OnVideoItem(HttpRequest* request);
HttpFlags OnAudioItem(HttpRequest* request);
