// The queue as M3U playlists: "fq/queue.m3u" on the web-interface server
// lists the sources themselves, "playlist.m3u" on the streaming server
// lists the media server's address of every task.
//
// Both start with "#EXTM3U" and walk the queue from its head under the
// queue lock; every line ends with a line feed. A task's display text is
// its artist and " - " (when it has one) before its title, or without a
// title its source's file name without folder and extension.
//
// The streaming list's addresses name the streaming server as its client
// reached it: the host is overall.streaming.ip when set, else the address
// the client connected to, and the port is the one the server listens on
// (which may differ from overall.streaming.port when that was taken). With
// overall.streaming.transcoding on, the list answers only in streaming
// task mode, as the item paths it names do.
//
// Both handlers only read; they run on their server's thread.
#pragma once

#include "server/httpserver.h"

#include <string>

struct TaskItem;

std::string PlaylistDisplayText(const TaskItem* task);
// The streaming server's host as the request's client reaches it, and its
// "http://host:port".
std::string StreamingServerHost(const HttpRequest* request);
std::string StreamingServerAddress(const HttpRequest* request);

HttpFlags OnQueuePlaylist(HttpRequest* request);
HttpFlags OnStreamPlaylist(HttpRequest* request);
