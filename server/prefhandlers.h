// The web interface's preference handlers: one value ("prefs/get"),
// setting values ("prefs/set"), reverting one ("prefs/revert"), the tree as
// XML ("prefs/prefs.xml"), the Winamp plug-in lists ("prefs/plugin.xml")
// and importing a values document ("prefs/import").
//
// Reading is open to every request the server takes. Every change (a set,
// a revert, an import, enabling or configuring a plug-in) must be a POST
// with the run's token (server/httpaccess.h), and values only reach the
// tree through the remote rules of server/remoteprefs.h: closed keys are
// refused one by one, and an import keeps them as they were.
//
// "prefs/set" takes two forms. Query variables (besides "token"): each is a
// key set from its text, the first "redirect" names where to go next (a
// target of this server only), and the reply is the redirect or the count
// of keys set. Otherwise the POST body holds pairs "name=value" each ended
// by CR, LF or ';' (searched in that order from the value's start); a last
// pair without one is not applied, and the reply is the count.
//
// The handlers run on the web-interface server's thread.
#pragma once

#include "server/httpserver.h"

#include <string>
#include <vector>

HttpFlags OnPrefsGet(HttpRequest* request);
HttpFlags OnPrefsSet(HttpRequest* request);
HttpFlags OnPrefsRevert(HttpRequest* request);
HttpFlags OnPrefsXml(HttpRequest* request);
HttpFlags OnPluginXml(HttpRequest* request);
HttpFlags OnPrefsImport(HttpRequest* request);

struct PrefPair {
  std::string name;
  std::string value;
};
// The pairs of a "prefs/set" body, in order, as far as each is ended.
std::vector<PrefPair> ParsePrefPairs(const char* body);

// The values document of a "prefs/import" body: raw XML as it stands, or
// form text whose "payload" holds it (URL-decoded). keep is set when the
// form's "norevert" is anything but "0". Empty when a form has no payload.
std::string ImportPayload(const std::string& body, bool* keep);
