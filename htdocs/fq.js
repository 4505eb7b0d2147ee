// Helpers for the web interface's pages.
//
// Every reply of the web interface carries the run's token in the header
// X-Fennoquill-Token. A request that changes something (sets preferences,
// runs or opens something, changes the queue) must send it back, in the
// same header or as the variable "token"; fqPost and fqSend do that.
var fqTokenHeader = "X-Fennoquill-Token";
var fqTokenValue = null;

// The token, read once from a reply of this server.
function fqToken() {
  if (fqTokenValue) return Promise.resolve(fqTokenValue);
  return fetch("fq/appinfo.xml", {cache: "no-store"}).then(function (r) {
    fqTokenValue = r.headers.get(fqTokenHeader);
    return fqTokenValue;
  });
}

// An XML document of the server.
function fqGet(path) {
  return fetch(path, {cache: "no-store"}).then(function (r) { return r.text(); }).then(function (text) {
    return new DOMParser().parseFromString(text, "text/xml");
  });
}

// A state-changing request with the token; resolves to the reply's text.
function fqSend(path, body) {
  return fqToken().then(function (token) {
    var headers = {};
    headers[fqTokenHeader] = token;
    return fetch(path, {method: body === undefined ? "GET" : "POST", headers: headers, body: body});
  }).then(function (r) { return r.text(); });
}

function fqPost(path, fields) {
  var body = Object.keys(fields).map(function (k) {
    return encodeURIComponent(k) + "=" + encodeURIComponent(fields[k]);
  }).join("&");
  return fqSend(path, body);
}
