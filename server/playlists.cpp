/*
 * Builds the two M3U replies by walking the queue under its lock and appending text line by line.
 * OnQueuePlaylist writes each task's source, while OnStreamPlaylist combines the server address
 * with the folder and file name from GetStreamItemInfo. Both take their titles from
 * PlaylistDisplayText through ExtInfLine.
 */
#include "server/playlists.h"

#include "core/path.h"
#include "core/prefs.h"
#include "core/task.h"
#include "platform/socket.h"
#include "server/httprequest.h"
#include "server/mediaserver.h"
#include "server/stathandlers.h"

#include <arpa/inet.h>

#include <string>

namespace {

constexpr const char* kPlaylistHead = "#EXTM3U\n";

std::string ExtInfLine(const TaskItem* t) {
  // Whole seconds, rounded down: 215900 ms is written as 215.
  return "#EXTINF:" + std::to_string(t->durationMs / 1000) + "," + PlaylistDisplayText(t) + "\n";
}

}  // namespace

std::string PlaylistDisplayText(const TaskItem* t) {
  if (t->title && *t->title) {
    std::string text = t->artist && *t->artist ? std::string(t->artist) + " - " : std::string();
    return text + t->title;
  }
  CPath name(t->source ? t->source : "");
  name.StripDir();
  name.StripExt();
  return name.Text();
}

std::string StreamingServerHost(const HttpRequest* request) {
  std::string host = GetPrefString("overall.streaming.ip");
  // With neither a configured address nor a connection the host stays empty.
  if (host.empty() && request->connection)
    host = DottedAddress(ntohl(LocalAddress(request->connection->socket.Get())));
  return host;
}

std::string StreamingServerAddress(const HttpRequest* request) {
  return "http://" + StreamingServerHost(request) + ":" + std::to_string(request->server->port);
}

HttpFlags OnQueuePlaylist(HttpRequest* request) {
  std::string list = kPlaylistHead;
  QueueLock g = LockQueue();
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t)) {
    // A task without a known duration gets only its source line here; the streaming list writes
    // the title line for every task.
    if (t->durationMs > 0) list += ExtInfLine(t);
    list += std::string(t->source ? t->source : "") + "\n";
  }
  return httpReplyText(request, std::move(list), kMimeText);
}

HttpFlags OnStreamPlaylist(HttpRequest* request) {
  const bool transcoding = GetPrefInt("overall.streaming.transcoding") != 0;
  if (transcoding && !InStreamingMode()) return 0;
  const std::string server = StreamingServerAddress(request);
  std::string list = kPlaylistHead;
  QueueLock g = LockQueue();
  // Counts every task from 0, and the address carries index + 1, so the first task is number 1.
  int index = 0;
  for (TaskItem* t = NextTask(nullptr); t; t = NextTask(t), ++index) {
    const StreamItemInfo item = GetStreamItemInfo(t);
    list += ExtInfLine(t);
    list += server + "/MediaServer/" + item.folder + "/" + std::to_string(index + 1) + "/" +
            EncodeUrlComponent(item.fileName) + "\n";
  }
  return httpReplyText(request, std::move(list), kMimeText);
}
