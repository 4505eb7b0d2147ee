/*
 * Returns 0 from each handler without reading or altering the request, so later lookups see it as
 * it arrived.
 */
#include "staging/server_standin.h"

HttpFlags OnQueuePlaylist(HttpRequest*) { return 0; }
HttpFlags OnRtspRequest(HttpRequest*) { return 0; }
HttpFlags OnProxyStream(HttpRequest*) { return 0; }
HttpFlags OnStreamPlaylist(HttpRequest*) { return 0; }
HttpFlags OnVideoItem(HttpRequest*) { return 0; }
HttpFlags OnAudioItem(HttpRequest*) { return 0; }
