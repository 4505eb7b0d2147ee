// Preferences changed by remote callers: the web pages' handlers, values
// posted to the web interface and the XML-RPC methods.
//
// A remote caller may change every leaf except the ones that decide what
// programs run and with which arguments, or where files are read and
// written: file- and folder-typed keys, the free-text option and command
// keys that go into command lines as they stand (a key whose last
// component is "options", "command", "path", "preset" or "presetDir"), the
// data folder, the media server proxy's overall.streaming.localFiles, and
// overall.httpd.remotePaths itself. Those stay closed
// unless the local setting overall.httpd.remotePaths is on; the setting
// can only be changed on the machine (the option pages, prefs.xml).
//
// Typed values from XML-RPC go through the key's own type: a number for an
// enumeration must name one of its entries, a boolean becomes 1 or 0 for a
// numeric key, and any value for a text key is written as its text. No
// value is ever stored raw into a node of another type.
//
// All functions may be called from any thread; the tree's own lock guards
// each set.
#pragma once

#include <string>
#include <vector>

enum class RemotePrefResult {
  kSet,      // the value was stored
  kMissing,  // no such key, or a group
  kRefused,  // the key is closed to remote callers
  kFailed,   // the value does not fit the key
};

// The local setting that opens the closed keys to remote callers.
constexpr const char* kRemotePathsKey = "overall.httpd.remotePaths";

// Whether a remote caller may change the key now (false for a missing key).
bool IsRemoteSettable(const char* key);
// Every leaf a remote caller may not change now, in tree order (what an
// import from a remote caller keeps).
std::vector<std::string> RemoteClosedKeys();

// The text form, as CPrefTree::SetFromText reads it.
RemotePrefResult SetRemotePrefText(const char* key, const char* text);
// Typed values, converted through the key's type.
RemotePrefResult SetRemotePrefInt(const char* key, int value);
RemotePrefResult SetRemotePrefBool(const char* key, bool value);
RemotePrefResult SetRemotePrefDouble(const char* key, double value);
