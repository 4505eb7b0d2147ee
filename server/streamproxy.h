// The media server's caching proxy: "proxy/<address>/stream.<ext>"
// transcodes a network source into the streaming server's cache folder
// and streams the file while it grows; a later request for the same
// address and extension replays the cached file. It works in every task
// mode while the streaming server runs.
//
// The address is the percent-encoded text before "/stream.". Only network
// sources are fetched: http, https, rtsp and mms addresses, and a bare
// host name (which gets "http://"). A local path (rooted, a drive path or
// any other scheme) is refused with 403 unless the local setting
// overall.streaming.localFiles allows local files; remote callers cannot
// change that setting. The extension picks the container and the content
// type: "mov", "3gp", "ts", anything else FLV.
//
// Query variables (when a request has any) shape the transcoding: width
// and height (multiples of 8, default 320x240), fps (15), vbitrate (256),
// abitrate (64), srate (22050); a request that names width or height is
// scaled to that size even when the user's videos are not resized. They
// and the container reach only the fetch's own threads
// (server/streamoverrides.h).
//
// Cache files. A source's file is named by the MD5 of its address and the
// container's extension, so no address can place it outside the cache
// folder. A fetch writes "<name>.part": a task for the address, appended
// to the queue already claimed (no session worker takes it), runs on
// ProxyTaskThread with the part file as its kept destination; only a task
// that ends Done renames the part file to its name. A failed or stopped
// fetch leaves no cache entry, and a part file is never replayed as
// complete.
//
// Streams. Every request that follows a running fetch reads the growing
// part file (4096 bytes a call, an empty block after a 1 ms sleep while
// it waits); the stream ends once the fetch has ended and everything is
// sent, or after kProxyStallMs without new data. When the last follower of
// a running fetch goes, the fetch's task is stopped; its thread removes
// the part file and the task. A finished fetch's task leaves the queue
// when its last follower goes.
//
// Threads: the handler runs on the streaming server's thread; fetches run
// on threads of their own. The list of fetches has a lock of its own.
// StopProxyFetches (at the streaming server's stop) stops every fetch and
// waits for its thread.
#pragma once

#include "server/httpserver.h"

#include <string>

struct TaskItem;

constexpr unsigned kProxyStallMs = 30000;
constexpr int kProxyBlockBytes = 4096;
// The local setting that lets the proxy open local files.
constexpr const char* kProxyLocalFilesKey = "overall.streaming.localFiles";

HttpFlags OnProxyStream(HttpRequest* request);

// The source a proxy request names (its address already decoded), as it
// is fetched; empty when it is refused.
std::string ProxySourceUrl(const std::string& address, bool localFilesAllowed);
// The cache file name (without folder) of a source and a container
// extension.
std::string ProxyCacheName(const std::string& source, const std::string& extension);

// Runs the job of a proxy task; its state at the end (as RunTask gives
// it). Counts itself in CoreContext::streamingJobs meanwhile.
int ProxyTaskThread(TaskItem* task);

// Stops every running fetch and waits for it; removes their tasks.
void StopProxyFetches();
