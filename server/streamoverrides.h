// The preference values of one media-server stream. A client shapes its own
// stream through its request (the picture size, the frame rate, the
// bitrates, the sampling rate); those values go into a preference overlay
// (core/preftree.h) that only the threads of that stream carry, so they
// never reach the shared tree, other tasks or prefs.xml.
//
// Which keys a client may set is one table (kClientKeys): the scale and
// frame-rate filter keys, overall.video.bitrate, every audio encoder's
// bitrate and the resampling rate. A query variable whose name holds two
// dots names a preference; one outside the table, or a value its key
// refuses, is left out (and logged), and the stream is served without it.
//
// Every overlay also says that the stream goes over HTTP
// (overall.streaming.protocol), since the item and proxy streams are HTTP
// replies or files whatever protocol the RTSP side is set to.
//
// All functions may be called from any thread; an overlay is filled before
// any thread carries it.
#pragma once

#include "core/preftree.h"
#include "server/httpserver.h"

#include <memory>

// Whether a streaming client may set the key for its own stream.
bool IsStreamClientKey(const char* key);
// A new overlay that holds the values every HTTP stream needs.
std::shared_ptr<CPrefOverlay> NewStreamOverlay();
// Puts the request's preference variables (names with two dots) that a
// client may set on the overlay; the number taken.
int ApplyQueryOverrides(HttpRequest* request, CPrefOverlay* overlay);
