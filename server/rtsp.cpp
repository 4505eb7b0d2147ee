/*
 * Turns the method bits of a request's connection into one complete reply string per branch, or
 * returns 0 when nothing here answers. The session description and the SETUP answer read the same
 * port settings, and the control lines of a DESCRIBE reply end in the track names that SETUP later
 * compares. PLAY and TEARDOWN keep no state here: they act through a preference and through
 * commands sent to the application, then acknowledge at once without waiting for the session to
 * start or stop.
 */
#include "server/rtsp.h"

#include "core/prefs.h"
#include "core/task.h"
#include "platform/text.h"
#include "server/httprequest.h"
#include "server/mediaserver.h"
#include "server/playlists.h"
#include "server/webshared.h"

#include <cstring>

namespace {

// The payload types the session description offers.
constexpr int kAudioPayload = 95;
constexpr int kVideoPayload = 96;

// overall.video.format entries with an RTP mapping of their own.
constexpr int kVideoFormatXvid = 0;
constexpr int kVideoFormatH264 = 1;
constexpr int kVideoFormatMpeg4 = 4;

// SETUP and PLAY both send this id, so a player sees one session across the two replies.
constexpr const char* kSessionId = "12345678";

// The encoding name of the audio format for its rtpmap line.
const char* AudioEncodingName() {
  // The entry is compared by its text: MP3 and MP2 must match exactly, while any name containing
  // AAC counts as AAC. MPA is the RTP name for MPEG audio.
  const std::string format = GetPrefEnumText("overall.audio.format", -1);
  if (format == "MP3" || format == "MP2") return "MPA";
  if (format.find("AAC") != std::string::npos) return "MPEG4-GENERIC";
  return "GENERIC";
}

HttpFlags RawReply(HttpRequest* request, std::string reply) {
  return httpReplyText(request, std::move(reply), kMimeNone) | kHttpRaw;
}

HttpFlags AnswerSetup(HttpRequest* request, int cseq) {
  const char* track = request->path ? request->path : "";
  int port = 0;
  if (strcmp(track, "/audio") == 0) port = GetPrefInt("overall.streaming.audioPort");
  else if (strcmp(track, "/video") == 0) port = GetPrefInt("overall.streaming.videoPort");
  // An unknown track and a port setting of 0 both end here, so neither gets a transport line. With
  // a port of 5004 the reply names 5004-5005, the usual RTP and RTCP pair.
  if (port == 0) return 0;
  return RawReply(request, StrPrintf("RTSP/1.0 200 OK\r\nCSeq: %d\r\nTransport: RTP/AVP;unicast;client_port=%d-%d;"
                                     "server_port=0\r\nSession: %s\r\n\r\n",
                                     cseq, port, port + 1, kSessionId));
}

HttpFlags AnswerPlay(HttpRequest* request, int cseq) {
  // The address is stored before the start is requested, because the tasks build their
  // destinations from it. When the core is not idle, only the setting changes and the player still
  // gets its 200 reply.
  SetPrefString("overall.streaming.dest", ClientAddress(request).c_str());
  if (IsCoreIdle()) CoreNotify(kNotifyAppCommand, "start", 0);
  return RawReply(request, StrPrintf("RTSP/1.0 200 OK\r\nCSeq: %d\r\nSession: %s\r\nRTP-Info: url=%s/video\r\n\r\n",
                                     cseq, kSessionId, request->connection->path.c_str()));
}

HttpFlags AnswerTeardown(HttpRequest* request, int cseq) {
  // Only an encoding session is asked to stop; in another state the request is just acknowledged.
  if (GetTaskState(nullptr) == kTaskEncoding) CoreNotify(kNotifyAppCommand, "stop", 0);
  return RawReply(request, StrPrintf("RTSP/1.0 200 OK\r\nCSeq: %d\r\n\r\n", cseq));
}

}  // namespace

std::string BuildSdp(const HttpRequest* request, bool withControl) {
  const std::string path = request->connection ? request->connection->path : std::string();
  std::string sdp = "v=0\r\no=- 0 0 IN IP4 " + StreamingServerHost(request) + "\r\ns=No Name\r\nc=IN IP4 " +
                    ClientAddress(request) + "\r\nt=0 0\r\na=tool:fennoquill\r\n";
  if (GetPrefInt("overall.audio.enabled")) {
    // The payload number must be the same here and in the rtpmap line below, since a player joins
    // the two by it.
    sdp += StrPrintf("m=audio %d RTP/AVP %d\r\n", GetPrefInt("overall.streaming.audioPort"), kAudioPayload);
    // For a path of "/play.sdp" this gives "/play.sdp/audio"; the "/audio" ending is what
    // AnswerSetup matches.
    if (withControl) sdp += "a=control:" + path + "/audio\r\n";
    sdp += StrPrintf("a=rtpmap:%d %s/44100/2\r\n", kAudioPayload, AudioEncodingName());
  }
  if (GetPrefInt("overall.video.enabled")) {
    sdp += StrPrintf("m=video %d RTP/AVP %d\r\n", GetPrefInt("overall.streaming.videoPort"), kVideoPayload);
    if (withControl) sdp += "a=control:" + path + "/video\r\n";
    const int format = GetPrefInt("overall.video.format");
    if (format == kVideoFormatXvid || format == kVideoFormatMpeg4) {
      sdp += StrPrintf("a=rtpmap:%d MP4V-ES/90000\r\na=fmtp:%d profile-level-id=1\r\n", kVideoPayload, kVideoPayload);
    } else if (format == kVideoFormatH264) {
      sdp += StrPrintf("a=rtpmap:%d H264/90000\r\na=fmtp:%d packetization-mode=1\r\n", kVideoPayload, kVideoPayload);
    }
  }
  return sdp + "b=AS:0\r\n";
}

HttpFlags OnRtspRequest(HttpRequest* request) {
  if (!InStreamingMode() || !request->connection) return 0;
  const HttpFlags method = request->connection->flags & kHttpMethodMask;
  const int cseq = request->connection->cseq;
  if (method & kHttpMethodOptions)
    return RawReply(request, StrPrintf("RTSP/1.0 200 OK\r\nCseq: %d\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY\r\n\r\n",
                                       cseq));
  if (method & kHttpMethodGet) return httpReplyText(request, BuildSdp(request, false), kMimeSdp);
  if (method & kHttpMethodDescribe) {
    // The text is built first because its byte count goes into the Content-Length header ahead of
    // it.
    const std::string sdp = BuildSdp(request, true);
    return RawReply(request, StrPrintf("RTSP/1.0 200 OK\r\nCSeq: %d\r\nContent-Type: application/sdp\r\n"
                                       "Content-Length: %d\r\n\r\n",
                                       cseq, static_cast<int>(sdp.size())) +
                                 sdp);
  }
  if (method & kHttpMethodSetup) return AnswerSetup(request, cseq);
  if (method & kHttpMethodPlay) return AnswerPlay(request, cseq);
  if (method & kHttpMethodTeardown) return AnswerTeardown(request, cseq);
  return 0;
}
