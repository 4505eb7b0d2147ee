// The RTSP side of the media server ("play.sdp"): the session description
// of what streaming task mode sends, over HTTP (GET) and RTSP (DESCRIBE),
// and the methods a player uses to have the queue sent to it as RTP.
//
// The RTP itself comes from an ordinary transcoding session: PLAY sets
// overall.streaming.dest to the client's address and, when nothing runs,
// asks the main window to start the queue; in streaming task mode with the
// RTP protocol every task's destination is then "rtp://" + that address +
// ":" + the audio or video port. TEARDOWN asks it to stop a running
// queue. SETUP answers the configured ports, whatever the client offered.
//
// Replies to RTSP methods are raw replies (their own status line and
// headers), with the request's CSeq; the GET reply goes out with the
// server's normal header. Everything answers only in streaming task mode.
//
// The handler runs on the streaming server's thread.
#pragma once

#include "server/httpserver.h"

#include <string>

// The SDP text; with control, each media has its "a=control:" line below
// the request's path. Every line ends with CR LF.
std::string BuildSdp(const HttpRequest* request, bool withControl);

HttpFlags OnRtspRequest(HttpRequest* request);
