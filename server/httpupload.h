// Request bodies that are not a plain Content-Length block: chunked coding,
// and uploads (multipart form data and raw file uploads) for a server with
// the upload callbacks installed. Without the callbacks an upload is read
// like any other POST body and handed to the handlers.
//
// Multipart: parts are delimited by "\r\n" + "--boundary"; a part whose
// Content-Disposition names a "filename" is a file whose data goes to the
// upload callback in blocks of at most kUploadBlock bytes (the first block
// with kUploadFirstBlock, the block that ends at its boundary with
// kUploadLastBlock); every other part becomes a name/value pair (at most
// kUploadMaxPairs). The closing boundary completes the form: the form
// callback receives the pairs, and a request with an empty path is answered
// with a redirect to "/". A value that does not fit the 32 KB buffer ends
// the connection. Progress lines go to the standard output; they name parts
// but never show a posted value.
//
// Raw uploads (a Content-Type with "; filename="): everything after the
// header goes to the upload callback as it arrives, the last block with
// kUploadLastBlock when the Content-Length is reached (the request is then
// answered) or the client closes.
//
// Results of the upload steps: -1 close the connection, 0 wait for more,
// 1 the request is complete (dispatch it), 2 it has been answered already.
// All functions run on the server's I/O thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct CHttpServer;
struct HttpConnection;

constexpr int kUploadBlock = 16384;
constexpr int kUploadReplied = 2;

// Decodes a chunked request body as it arrives.
class HttpChunkDecoder {
 public:
  // Decodes from data into body, which may not grow past maxBody; *used is
  // set to the bytes consumed (the rest must be fed again with more). 1 the
  // last chunk and the trailer have been read, 0 more is needed, -1 the
  // coding is malformed or the body too large.
  int Feed(const char* data, size_t length, std::string* body, int64_t maxBody, size_t* used);

 private:
  enum class Step { kSize, kData, kDataEnd, kTrailer, kDone } step_ = Step::kSize;
  int64_t left_ = 0;
};

// A Content-Type header value: sets the connection up for an upload when it
// names one and the server has an upload callback.
void httpNoteUploadType(HttpConnection* connection, const char* value);
// The header of an upload is complete; arrived bytes of the body follow it
// in the buffer.
int httpBeginUpload(CHttpServer* server, HttpConnection* connection, int arrived);
// Reads and handles the next bytes of an upload.
int httpContinueUpload(CHttpServer* server, HttpConnection* connection);
// The request ends: the final callback with no data, and the pairs go.
void httpEndUpload(CHttpServer* server, HttpConnection* connection);
