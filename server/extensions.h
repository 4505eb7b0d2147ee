// Extensions: small web applications of the web interface. Each lives in
// the program's "extensions" folder as a sub-folder or a ".7z" package and
// describes itself in "extension.xml":
//
//   <extension>
//     <category>tools</category>          "other" when absent
//     <name>Shown name</name>             the id when absent
//     <window width="640" height="480" resizable="yes"/>
//     <plugin>name</plugin>               handed to the page
//   </extension>
//
// (the root element's name is free; resizable "1", "true" or "yes" in any
// case makes the window resizable). Names beginning with "." or "_" are
// skipped, and so is anything without a readable manifest.
//
// The list is read once at core start-up on the start-up thread and read
// by the "extensions" handler on the web-interface server's thread; it is
// not changed while the server runs.
#pragma once

#include "server/httpserver.h"

#include <cstdint>
#include <memory>
#include <string>

enum ExtensionFlags : uint32_t {
  kExtensionResizable = 0x1,
  kExtensionPackaged = 0x2,  // read from a .7z package
};

struct ExtensionInfo {
  std::string id;  // the folder name, or the package's file name with ".7z"
  std::string name;
  std::string category;
  uint32_t flags = 0;
  int width = 0;  // 0 = not given
  int height = 0;
  std::string plugin;  // empty = none
  std::unique_ptr<ExtensionInfo> next;
};

// Reads the extensions of the folder (relative to the program folder unless
// absolute) into *list in listing order; the number read (0 when the folder
// cannot be listed). A list already in *list is freed first.
int LoadExtensions(const char* folder, ExtensionInfo** list);
void FreeExtensionList(ExtensionInfo** list);
// The extensions the web-interface server lists (the core's list).
const ExtensionInfo* ServedExtensions();

// "extensions": "/extensions.xml" lists them; a path below answers the file
// from the extensions folder.
HttpFlags OnExtensions(HttpRequest* request);
// The listing document.
std::string BuildExtensionsXml(const ExtensionInfo* list, const char* stylesheet);
