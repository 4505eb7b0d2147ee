// The request side of the server: reading a request (HTTP/1.1 and the RTSP
// methods), its header lines, the body, uploads, dispatch to the handler
// table, the query variables handlers read, and finishing a request so the
// connection either waits for the next one or closes.
//
// Grammar. A request is "METHOD SP target SP (HTTP|RTSP)/1.d CRLF", header
// lines "Name: value CRLF" and a blank line, within the 32 KB buffer. The
// methods are GET, HEAD (answered as GET without a body), POST, OPTIONS,
// DESCRIBE, SETUP, PLAY and TEARDOWN; anything else closes the connection
// without a reply. An HTTP target loses its leading "/"; an RTSP target is
// kept whole ("rtsp://host:port/..."). A target over 511 characters, a
// header that fills the buffer without ending, or a missing version closes
// the connection. A POST body is read to its Content-Length (a negative or
// unreadable one, or one over kHttpMaxBody, is answered with 413 and closes)
// or decoded from chunked coding; "Expect: 100-continue" is answered at once.
//
// All functions run on the server's I/O thread. Results of httpReceive: 0
// the connection goes on (waiting for more, or now sending), 1 the request
// is over and must be finished.
#pragma once

#include "server/httpserver.h"

#include <cstddef>

int httpReceive(CHttpServer* server, HttpConnection* connection);
// Reads the request line's version and the header lines; false when the
// request names neither HTTP/1.x nor RTSP/1.x.
bool httpParseHeaders(HttpConnection* connection);
// Recognises the method and takes the target; false when the request must
// be closed unanswered.
bool httpParseRequestLine(HttpConnection* connection);
// Hands the request to the first handler that takes it; the flags it
// returned (also added to the connection), or 0 when the request is left to
// file serving.
HttpFlags httpDispatch(CHttpServer* server, HttpConnection* connection);
void httpFinishRequest(CHttpServer* server, HttpConnection* connection);
// Takes a handler's output (its block, or the owned block it handed over)
// as the connection's pending data.
void httpTakeOutput(HttpConnection* connection, HttpRequest* request, HttpFlags flags);
// Calls a streaming reply's handler for its next block; the flags it
// returned (0 ends the stream).
HttpFlags httpCallStream(CHttpServer* server, HttpConnection* connection);

// The query variables: from the text after the target's first "?" (which is
// cut off the path) or else from the POST body; names as they stand, values
// decoded. The count, or -1 when there is no such text (or it is XML).
// Parsed once per request; the request's variables point into the
// connection.
int httpParseArgs(HttpRequest* request);
// The value of the n-th (from 0) variable named exactly name, or null.
const char* httpGetVar(const HttpVariable* variables, const char* name, int n);
// The leading decimal number of the first variable named name, or def when
// it is absent or has no value.
int httpGetVarInt(const HttpVariable* variables, const char* name, int def);
// In place: "+" becomes a blank, "%" and two hexadecimal digits that byte;
// a "%" without two following characters ends the text.
void httpDecodeUrl(char* text);

// Helpers for handlers. httpReplyText hands text over as the reply block
// (kHttpBuffer | kHttpOwnOutput) with the content type; httpOwnOutput gives
// the request an owned block of size bytes to write the reply into.
HttpFlags httpReplyText(HttpRequest* request, std::string text, HttpContentType type);
char* httpOwnOutput(HttpRequest* request, size_t size);
