// What the media server's parts share: the task mode its item paths and
// RTSP methods answer in, its log source, the core record, and the
// escaping of names it writes into addresses.
//
// The media server is the streaming server's handler table: the queue's
// items streamed over HTTP (server/streamitems.h), the caching proxy for
// network addresses (server/streamproxy.h), the playlists
// (server/playlists.h) and the RTSP methods with their SDP
// (server/rtsp.h). Its handlers run on the streaming server's thread;
// each item or proxy stream adds threads of its own.
//
// All functions may be called from any thread.
#pragma once

#include "core/context.h"
#include "core/logger.h"

#include <string>

// CoreContext::taskMode of the streaming task mode.
constexpr int kMediaServerTaskMode = 5;

CLogger& MediaServerLog();
CoreContext& MediaCore();
// Whether the core runs in the streaming task mode.
bool InStreamingMode();

// The text with every byte outside the unreserved characters of an
// address (letters, digits, "-._~") written as "%XX".
std::string EncodeUrlComponent(const std::string& text);
