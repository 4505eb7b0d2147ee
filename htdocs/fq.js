// Helpers for the web interface's pages.
//
// Every reply of the web interface carries the run's token in the header
// X-Fennoquill-Token. A request that changes something (sets preferences,
// runs or opens something, changes the queue) must be a POST that sends
// it back, in the same header or as the variable "token"; fqSend, fqPost,
// fqSetPrefs and fqRpc do that.
var fqTokenHeader = "X-Fennoquill-Token";
var fqTokenValue = null;

// The token, read once from a reply of this server.
function fqToken() {
  if (fqTokenValue) return Promise.resolve(fqTokenValue);
  return fetch("/fq/appinfo.xml", {cache: "no-store"}).then(function (r) {
    fqTokenValue = r.headers.get(fqTokenHeader);
    return fqTokenValue;
  });
}

function fqCheck(r) {
  if (!r.ok) throw new Error(r.status + " " + r.statusText);
  return r;
}

// An XML document of the server.
function fqGet(path) {
  return fetch(path, {cache: "no-store"}).then(fqCheck).then(function (r) { return r.text(); }).then(function (text) {
    return new DOMParser().parseFromString(text, "text/xml");
  });
}

// A state-changing request (always a POST) with the token; resolves to the
// reply's text.
function fqSend(path, body) {
  return fqToken().then(function (token) {
    var headers = {};
    headers[fqTokenHeader] = token;
    return fetch(path, {method: "POST", headers: headers, body: body === undefined ? "" : body, cache: "no-store"});
  }).then(fqCheck).then(function (r) { return r.text(); });
}

// A POST whose fields travel in the query string (as the handlers read
// them), with an empty body.
function fqPost(path, fields) {
  var query = Object.keys(fields).map(function (k) {
    return encodeURIComponent(k) + "=" + encodeURIComponent(fields[k]);
  }).join("&");
  return fqSend(path + (query ? "?" + query : ""));
}

// Sets preferences: an object of key to text. The pairs go in one body,
// each ended by a line feed; a value holding CR, LF or ';' (which would end
// it early there) is sent on its own in the query form. Resolves to the
// number of keys the program took.
function fqSetPrefs(values) {
  var plain = [], separate = [];
  Object.keys(values).forEach(function (k) {
    var v = String(values[k]);
    if (/[\r\n;]/.test(v)) separate.push(k); else plain.push(k + "=" + v + "\n");
  });
  var done = plain.length ? fqSend("/prefs/set", plain.join("")).then(Number) : Promise.resolve(0);
  separate.forEach(function (k) {
    var fields = {};
    fields[k] = values[k];
    done = done.then(function (n) { return fqPost("/prefs/set", fields).then(function (m) { return n + Number(m); }); });
  });
  return done;
}

// XML-RPC: a call of method with its parameters (numbers that are whole
// become int, other numbers double; booleans, texts and arrays as they are).
// Resolves to the result, or undefined for a response without a value.
function fqRpc(method, params) {
  function esc(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
  }
  function value(v) {
    if (typeof v === "boolean") return "<boolean>" + (v ? 1 : 0) + "</boolean>";
    if (typeof v === "number") return Number.isInteger(v) ? "<int>" + v + "</int>" : "<double>" + v + "</double>";
    if (Array.isArray(v)) return "<array><data>" + v.map(function (x) { return "<value>" + value(x) + "</value>"; }).join("") + "</data></array>";
    return "<string>" + esc(v) + "</string>";
  }
  var body = "<?xml version=\"1.0\"?><methodCall><methodName>" + esc(method) + "</methodName><params>" +
      (params || []).map(function (p) { return "<param><value>" + value(p) + "</value></param>"; }).join("") +
      "</params></methodCall>";
  return fqSend("/xmlrpc", body).then(function (text) {
    var doc = new DOMParser().parseFromString(text, "text/xml");
    var fault = doc.getElementsByTagName("fault")[0];
    if (fault) throw new Error("XML-RPC fault: " + fault.textContent.trim());
    var param = doc.querySelector("params > param > value");
    return param ? fqRpcValue(param) : undefined;
  });
}

function fqRpcValue(node) {
  var e = node.firstElementChild;
  if (!e) return node.textContent;
  switch (e.tagName) {
    case "int": case "i4": return parseInt(e.textContent, 10);
    case "double": return parseFloat(e.textContent);
    case "boolean": return e.textContent.trim() === "1";
    case "string": return e.textContent;
    case "array":
      return Array.prototype.map.call(e.querySelectorAll(":scope > data > value"), fqRpcValue);
    case "struct":
      var out = {};
      Array.prototype.forEach.call(e.querySelectorAll(":scope > member"), function (m) {
        out[m.querySelector("name").textContent] = fqRpcValue(m.querySelector("value"));
      });
      return out;
    default: return e.textContent;
  }
}

// The names of the task states the statistics report (0 is shown as Idle:
// no task runs).
var fqStateNames = ["Idle", "Done", "Skipped", "Encoding", "Paused", "Splitting", "Stopping", "Skipping",
                    "Finishing", "Error"];

// The text of the first child element of node with that name, or "".
function fqText(node, name) {
  var e = node.getElementsByTagName(name)[0];
  return e ? e.textContent : "";
}

// Shows a message in the page's status line (an element with id "message").
function fqMessage(text, isError) {
  var m = document.getElementById("message");
  if (!m) return;
  m.textContent = text;
  m.className = isError ? "error" : "";
}
