/*
 * Performs one blocking HTTP exchange per call on a fresh libcurl handle, with the request record
 * holding both the input and the answer. httpInitReq resets the record, the caller sets further
 * fields, and httpRequest clears the answer fields before it hands the options to libcurl. During
 * the transfer libcurl calls OnHeader and OnBody, which fill the record through a Sink on the
 * stack. A record therefore serves one request at a time.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <strings.h>

#include <mutex>

namespace {

std::once_flag g_curlInit;

struct Sink {
  HttpClientRequest* req;
  // Tells the size limit apart from other write errors, since libcurl reports both alike.
  bool tooLong = false;
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  Sink* s = static_cast<Sink*>(user);
  size_t len = size * n;
  if (s->req->body.size() + len > s->req->maxBytes) {
    s->tooLong = true;
    // Taking fewer bytes than offered makes libcurl abort the transfer. With maxBytes 10 and 8
    // bytes held, a chunk of 2 is kept and one of 3 ends the request.
    return 0;
  }
  s->req->body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  Sink* s = static_cast<Sink*>(user);
  size_t len = size * n;
  std::string line(data, len);
  // A new status line starts a new header (after a 100 Continue).
  if (line.rfind("HTTP/", 0) == 0) {
    s->req->header.clear();
    s->req->location.clear();
  }
  // A line that would take the header text past 1 MiB is dropped, but the transfer goes on and
  // Location is still read.
  if (s->req->header.size() + len <= 1u << 20) s->req->header += line;
  if (line.size() > 9 && strncasecmp(line.c_str(), "Location:", 9) == 0) {
    std::string v = line.substr(9);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.pop_back();
    s->req->location = v;
  }
  return len;
}

}  // namespace

void httpInitReq(HttpClientRequest* req, const char* url, const char* proxy) {
  if (!req) return;
  *req = HttpClientRequest();
  req->url = url ? url : "";
  req->proxy = proxy ? proxy : "";
}

int httpRequest(HttpClientRequest* req) {
  if (!req) return -1;
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  req->completed = false;
  req->status = 0;
  req->body.clear();
  req->header.clear();
  req->contentType.clear();
  req->location.clear();
  req->error.clear();
  if (req->url.rfind("http://", 0) != 0 && req->url.rfind("https://", 0) != 0) {
    req->error = "only http and https addresses are fetched";
    return -1;
  }
  CURL* c = curl_easy_init();
  if (!c) {
    req->error = "no HTTP session";
    return -1;
  }
  Sink sink{req};
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, req->url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for timeouts, which do not mix with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req->timeoutMs > 0 ? req->timeoutMs : 15000));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Fennoquill/0.7.5");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(c, CURLOPT_PROXY, req->proxy.c_str());  // "" means no proxy
  if (req->kind == kHttpHead) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  struct curl_slist* headers = nullptr;
  if (req->kind == kHttpPost) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, so postData must stay unchanged until
    // the transfer ends. The explicit size below lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req->postData.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(req->postData.size()));
    headers = curl_slist_append(headers, ("Content-Type: " + req->postType).c_str());
  }
  for (const std::string& h : req->extraHeaders) headers = curl_slist_append(headers, h.c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(c);
  int result = -1;
  if (rc == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    char* type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type);
    req->status = static_cast<int>(code);
    // The text belongs to the handle, so it is copied before curl_easy_cleanup.
    req->contentType = type ? type : "";
    req->completed = true;
    result = 0;
  } else {
    req->error = sink.tooLong ? "answer too long" : (*errbuf ? errbuf : curl_easy_strerror(rc));
    req->body.clear();
  }
  // OnHeader collects the text whatever the options say; location was taken from it separately and
  // survives this.
  if (!(req->options & kHttpKeepHeader)) req->header.clear();
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return result;
}

void httpClean(HttpClientRequest* req) {
  if (!req) return;
  req->body.clear();
  req->body.shrink_to_fit();
  req->header.clear();
  req->header.shrink_to_fit();
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up still give table indexes 0 to 15: 0xC3 becomes "%C3", a
  // space "%20".
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
