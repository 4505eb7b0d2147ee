// The HTTP client of the common library, on libcurl: one request record,
// filled in, sent and cleaned.
//
//   HttpClientRequest req;
//   httpInitReq(&req, "http://127.0.0.1:19811/~test", proxy);
//   if (httpRequest(&req) == 0 && req.status == 200) use(req.body);
//   httpClean(&req);
//
// Only http and https addresses are fetched. Redirections are not followed:
// a 3xx answer comes back with its Location header, for the caller to
// decide.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum HttpOptions : uint32_t {
  kHttpKeepHeader = 0x4,  // keep the answer's header text in header
};

enum HttpKind : int {
  kHttpGet = 0,
  kHttpHead = 1,  // status and header only
  kHttpPost = 2,
};

struct HttpClientRequest {
  // The request.
  std::string url;
  std::string proxy;  // "" for a direct connection
  int kind = kHttpGet;
  uint32_t options = 0;
  std::string postData;
  std::string postType = "application/x-www-form-urlencoded";
  std::vector<std::string> extraHeaders;  // "Name: value"
  int timeoutMs = 15000;
  size_t maxBytes = 64u << 20;  // a longer answer fails

  // The answer.
  bool completed = false;
  int status = 0;
  std::string contentType;
  std::string location;  // of a redirection
  std::string header;    // with kHttpKeepHeader
  std::string body;
  std::string error;     // why the request failed
};

void httpInitReq(HttpClientRequest* req, const char* url, const char* proxy = nullptr);
// 0 when an answer came (whatever its status), -1 when none did.
int httpRequest(HttpClientRequest* req);
void httpClean(HttpClientRequest* req);

// A text for a query value: everything but letters, digits and "-._~" as
// %XX.
std::string UrlEncode(const std::string& text);
