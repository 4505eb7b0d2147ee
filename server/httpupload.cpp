/*
 * Takes in POST bodies as they arrive, without holding a whole upload in memory.
 * httpNoteUploadType creates c->multipart from the content type, and it must have done so before
 * httpBeginUpload moves the first body bytes to the front of the connection buffer.
 * httpContinueUpload then appends what the socket delivers, and ParseForm or RawUpload passes file
 * data to the multipart callback and frees the space. httpEndUpload gives the callback its closing
 * call and drops the state. HttpChunkDecoder works apart from this: it appends chunked data to a
 * string and keeps its position between calls.
 */
#include "server/httpupload.h"

#include "server/httpreply.h"
#include "server/httpserver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kMaxSizeLine = 64;
constexpr size_t kMaxTrailerLine = 4096;
// With the two leading dashes this gives the 79 characters HttpMultipart::boundary allows, and
// with the CRLF in front a delimiter of at most 81 bytes.
constexpr size_t kMaxBoundary = 77;

// The text after key up to the closing quote (or the line end), or "".
std::string QuotedAfter(const std::string& text, const char* key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return {};
  at += strlen(key);
  bool quoted = at < text.size() && text[at] == '"';
  if (quoted) ++at;
  // A quoted value may contain semicolons and spaces: name="a; b" gives a; b, while the unquoted
  // name=a; b gives just a.
  size_t end = text.find_first_of(quoted ? "\"\r\n" : "; \r\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Hands file data to the callback in blocks; the block that ends the file
// carries kUploadLastBlock.
void DeliverBlocks(CHttpServer* server, HttpMultipart* m, const char* data, size_t length, bool last) {
  // The body runs at least once, so an empty file still reaches the callback as one block of
  // length 0.
  do {
    size_t n = std::min<size_t>(length, kUploadBlock);
    bool end = last && n == length;
    // A file that fits into one block is first and last at once, so both bits are set. After the
    // last block the state returns to first, ready for another file in the same form.
    if (end) m->state = m->state == kUploadFirstBlock ? (kUploadFirstBlock | kUploadLastBlock) : kUploadLastBlock;
    if (server->multipartCallback) server->multipartCallback(m, data, static_cast<int>(n));
    m->state = end ? kUploadFirstBlock : kUploadMiddleBlock;
    data += n;
    length -= n;
  } while (length > 0);
}

// Drops the first n bytes of the buffer.
void Consume(HttpConnection* c, size_t n) {
  // The ranges overlap, hence memmove. n must not exceed dataLength.
  memmove(c->data, c->data + n, static_cast<size_t>(c->dataLength) - n);
  c->dataLength -= static_cast<int>(n);
  c->data[c->dataLength] = 0;
}

size_t Find(const HttpConnection* c, const std::string& what) {
  std::string_view v(c->data, static_cast<size_t>(c->dataLength));
  return v.find(what);
}

// After a boundary: "--" ends the form, CRLF starts the next part.
int AfterBoundary(CHttpServer* server, HttpConnection* c) {
  HttpMultipart* m = c->multipart.get();
  if (c->dataLength < 2) return 0;
  if (c->data[0] == '-' && c->data[1] == '-') {
    m->phase = HttpMultipart::Phase::kDone;
    printf("Multipart POST on socket %d complete!\n", c->socket.Get());
    if (!m->pairs.empty() && server->formCallback) server->formCallback(m);
    // The path began as a copy of the request path and is tested after the form callback has run,
    // so a callback that clears it gets the redirect to "/" as the reply.
    if (m->path.empty()) {
      httpSendRedirect(c, "/");
      return kUploadReplied;
    }
    return 1;
  }
  if (c->data[0] != '\r' || c->data[1] != '\n') return -1;
  Consume(c, 2);
  m->phase = HttpMultipart::Phase::kPartHeader;
  return -2;  // go on parsing
}

int ParseForm(CHttpServer* server, HttpConnection* c) {
  HttpMultipart* m = c->multipart.get();
  // Values and file data end at the CRLF before the boundary, which belongs to the delimiter and
  // not to the content. The preamble searches for the bare boundary, because the first one may
  // open the body with no CRLF before it.
  const std::string delimiter = "\r\n" + m->boundary;
  for (;;) {
    switch (m->phase) {
      case HttpMultipart::Phase::kPreamble: {
        size_t at = Find(c, m->boundary);
        if (at == std::string::npos) {
          // httpContinueUpload leaves one byte for the terminator, so capacity - 1 (32767 bytes)
          // is a full buffer. No more can be received then, and waiting longer could not succeed.
          if (c->dataLength >= c->capacity - 1) return -1;
          return 0;
        }
        Consume(c, at + m->boundary.size());
        int r = AfterBoundary(server, c);
        if (r != -2) return r;
        break;
      }
      case HttpMultipart::Phase::kPartHeader: {
        size_t end = Find(c, "\r\n\r\n");
        if (end == std::string::npos) {
          printf("Waiting for multipart header description on socket %d\n", c->socket.Get());
          return c->dataLength >= c->capacity - 1 ? -1 : 0;
        }
        std::string header(c->data, end);
        m->partName = QuotedAfter(header, "name=");
        // The mere presence of filename= makes the part a file, even if the name is empty.
        if (header.find("filename=") != std::string::npos) {
          m->fileField = QuotedAfter(header, "filename=");
          m->phase = HttpMultipart::Phase::kFileData;
          m->state = kUploadFirstBlock;
        } else {
          m->phase = HttpMultipart::Phase::kValue;
        }
        Consume(c, end + 4);
        break;
      }
      case HttpMultipart::Phase::kValue: {
        size_t at = Find(c, delimiter);
        if (at == std::string::npos) {
          if (c->dataLength >= c->capacity - 1) {
            printf("Error, posted variable too large?\n");
            return -1;
          }
          printf("Waiting for multipart variable value on socket %d\n", c->socket.Get());
          return 0;
        }
        // Variables past the limit are dropped, but their bytes are still consumed below so that
        // parsing goes on with the next part.
        if (static_cast<int>(m->pairs.size()) < kUploadMaxPairs) {
          m->pairs.emplace_back(m->partName, std::string(c->data, at));
          printf("Http multipart POST var %d [%s]\n", static_cast<int>(m->pairs.size()) - 1, m->partName.c_str());
        }
        Consume(c, at + delimiter.size());
        int r = AfterBoundary(server, c);
        if (r != -2) return r;
        break;
      }
      case HttpMultipart::Phase::kFileData: {
        size_t at = Find(c, delimiter);
        if (at == std::string::npos) {
          // Keep what could be the start of the delimiter.
          size_t keep = std::min<size_t>(delimiter.size(), static_cast<size_t>(c->dataLength));
          // A delimiter may be split between two receives, so its length is held back. With a
          // 20-byte delimiter and 32767 bytes buffered, 32747 go out and 20 stay for the next
          // search.
          size_t ready = static_cast<size_t>(c->dataLength) - keep;
          if (ready >= static_cast<size_t>(kUploadBlock) || c->dataLength >= c->capacity - 1) {
            DeliverBlocks(server, m, c->data, ready, false);
            Consume(c, ready);
          }
          return 0;
        }
        DeliverBlocks(server, m, c->data, at, true);
        printf("Multipart file POST on socket %d complete\n", c->socket.Get());
        Consume(c, at + delimiter.size());
        int r = AfterBoundary(server, c);
        if (r != -2) return r;
        break;
      }
      case HttpMultipart::Phase::kDone:
        return 1;
    }
  }
}

// A raw upload: hand over what is buffered when the buffer is full or the
// body is complete.
int RawUpload(CHttpServer* server, HttpConnection* c, bool closed) {
  HttpMultipart* m = c->multipart.get();
  int64_t total = m->buffered + c->dataLength;
  // Without a Content-Length only the closing of the connection completes the upload. With 40000
  // announced, a full buffer of 32767 goes out first, and the remaining 7233 complete it.
  bool complete = closed || (c->contentLength > 0 && total >= c->contentLength);
  if (!complete && c->dataLength < c->capacity - 1) return 0;
  DeliverBlocks(server, m, c->data, static_cast<size_t>(c->dataLength), complete);
  m->buffered += c->dataLength;
  c->dataLength = 0;
  if (closed) return -1;
  return complete ? 1 : 0;
}

}  // namespace

// Returns 1 when the body is complete, 0 when more input is needed and -1 on malformed or
// oversized input. *used is set except on -1; bytes beyond it, such as half a size line, were not
// taken and must be passed in again with what follows.
int HttpChunkDecoder::Feed(const char* data, size_t length, std::string* body, int64_t maxBody, size_t* used) {
  size_t pos = 0;
  auto lineEnd = [&](size_t limit) -> size_t {
    std::string_view v(data + pos, length - pos);
    size_t at = v.find("\r\n");
    // Two sentinels: npos means the line is still incomplete, npos - 1 that it is incomplete and
    // already over the limit.
    if (at == std::string_view::npos) return length - pos > limit ? std::string_view::npos - 1 : std::string_view::npos;
    return at;
  };
  int result = 0;
  while (result == 0 && step_ != Step::kDone) {
    if (step_ == Step::kSize) {
      size_t at = lineEnd(kMaxSizeLine);
      if (at == std::string_view::npos) break;
      if (at == std::string_view::npos - 1) return -1;
      std::string line(data + pos, at);
      line = line.substr(0, line.find(';'));
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      // Fifteen hex digits stay below 2^60, so neither stoull nor the sum checked against maxBody
      // can overflow. For "1A;x" the extension is cut off first and the size is 26.
      if (line.empty() || line.size() > 15 || line.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return -1;
      left_ = static_cast<int64_t>(std::stoull(line, nullptr, 16));
      // Checked on the announced size, before any of the chunk's data is appended.
      if (static_cast<int64_t>(body->size()) + left_ > maxBody) return -1;
      pos += at + 2;
      step_ = left_ == 0 ? Step::kTrailer : Step::kData;
    } else if (step_ == Step::kData) {
      // left_ survives between calls: of a 26-byte chunk with 10 bytes at hand, 10 are appended
      // and 16 remain for later.
      size_t take = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(length - pos)));
      if (take == 0) break;
      body->append(data + pos, take);
      pos += take;
      left_ -= static_cast<int64_t>(take);
      if (left_ == 0) step_ = Step::kDataEnd;
    } else if (step_ == Step::kDataEnd) {
      if (length - pos < 2) break;
      if (data[pos] != '\r' || data[pos + 1] != '\n') return -1;
      pos += 2;
      step_ = Step::kSize;
    } else {
      size_t at = lineEnd(kMaxTrailerLine);
      if (at == std::string_view::npos) break;
      if (at == std::string_view::npos - 1) return -1;
      pos += at + 2;
      // Trailer lines are skipped unread; the empty line ends the body.
      if (at == 0) step_ = Step::kDone;
    }
  }
  *used = pos;
  return step_ == Step::kDone ? 1 : 0;
}

void httpNoteUploadType(HttpConnection* c, const char* value) {
  // With no upload callback installed no state is created, and c->multipart stays as it was.
  if (!c->server || !c->server->multipartCallback) return;
  std::string v(value, strcspn(value, "\r\n"));
  const char* form = "multipart/form-data; boundary=";
  if (v.rfind(form, 0) == 0) {
    std::string boundary = v.substr(strlen(form));
    if (boundary.size() > 1 && boundary.front() == '"' && boundary.back() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty()) return;
    c->multipart = std::make_unique<HttpMultipart>();
    c->multipart->boundary = "--" + boundary.substr(0, kMaxBoundary);
  } else if (v.find("; filename=") != std::string::npos) {
    c->multipart = std::make_unique<HttpMultipart>();
    c->multipart->rawUpload = true;
    c->multipart->fileField = QuotedAfter(v, "; filename=");
  } else {
    return;
  }
  c->multipart->server = c->server;
}

int httpBeginUpload(CHttpServer* server, HttpConnection* c, int arrived) {
  HttpMultipart* m = c->multipart.get();
  m->path = c->path;
  // This can overwrite the header text, so pointers into the buffer such as host and referer must
  // not be relied on afterwards. The path is a string of its own and survives.
  memmove(c->buffer.data(), c->buffer.data() + c->headerLength, static_cast<size_t>(arrived));
  // From here on c->multipart, not headerLength, is what makes ServeReady extend the deadline with
  // each receive.
  c->headerLength = 0;
  c->data = c->buffer.data();
  c->capacity = kHttpBufferSize;
  c->dataLength = arrived;
  c->data[arrived] = 0;
  if (m->rawUpload) return RawUpload(server, c, false);
  return ParseForm(server, c);
}

int httpContinueUpload(CHttpServer* server, HttpConnection* c) {
  int room = c->capacity - c->dataLength - 1;
  if (room <= 0) return -1;
  ssize_t n = ReceiveSome(c->socket.Get(), c->data + c->dataLength, static_cast<size_t>(room));
  if (n == kSocketWouldBlock) return 0;
  bool closed = n <= 0;
  if (!closed) {
    c->dataLength += static_cast<int>(n);
    c->data[c->dataLength] = 0;
  }
  // A raw upload still hands over its buffered bytes when the peer closes, whereas a form cut off
  // before its final boundary simply fails.
  if (c->multipart->rawUpload) return RawUpload(server, c, closed);
  if (closed) return -1;
  return ParseForm(server, c);
}

void httpEndUpload(CHttpServer* server, HttpConnection* c) {
  if (!c->multipart) return;
  // The null data pointer sets this closing call apart from the block of an empty file, which has
  // length 0 but a real pointer. The state is destroyed right after, so the callback must not keep
  // the pointer to it.
  if (server->multipartCallback) server->multipartCallback(c->multipart.get(), nullptr, 0);
  c->multipart.reset();
}
