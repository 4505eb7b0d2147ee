/*
 * Turns a folder of extensions into a linked list of records and answers web requests from it.
 * Loading walks the directory, reads a manifest for each candidate from disk or out of a package,
 * and appends one node per manifest that reads. The request handler either serializes the core's
 * list as XML or gives the server a path in the program folder to send as a file. Each node owns
 * the next, so the head owns the whole chain.
 */
#include "server/extensions.h"

#include "core/context.h"
#include "platform/files.h"
#include "platform/xml.h"
#include "server/httprequest.h"
#include "server/sevenzip.h"
#include "platform/xmltext.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kManifest = "extension.xml";
constexpr const char* kPackageMark = ".7z";
constexpr const char* kListingPath = "/extensions.xml";
constexpr const char* kDefaultCategory = "other";

bool IsResizableText(const char* text) {
  return text && (strcasecmp(text, "1") == 0 || strcasecmp(text, "true") == 0 || strcasecmp(text, "yes") == 0);
}

std::string ChildText(CXML& xml, const char* name) {
  // Each lookup starts again at the root, because the previous one left the cursor on the child it
  // found; the manifest's elements may therefore stand in any order.
  xml.GotoRoot();
  if (!xml.GotoChild(name)) return {};
  const char* text = xml.Text();
  return text ? text : "";
}

// Fills a record from a loaded manifest.
void ReadManifest(CXML& xml, ExtensionInfo* info) {
  info->category = ChildText(xml, "category");
  if (info->category.empty()) info->category = kDefaultCategory;
  info->name = ChildText(xml, "name");
  // The id must be set before this call, which LoadExtensions does.
  if (info->name.empty()) info->name = info->id;
  info->plugin = ChildText(xml, "plugin");
  xml.GotoRoot();
  if (xml.GotoChild("window")) {
    // A negative size becomes 0, which the listing leaves out as not given.
    info->width = std::max(0, xml.AttrInt("width", 0));
    info->height = std::max(0, xml.AttrInt("height", 0));
    if (IsResizableText(xml.Attr("resizable"))) info->flags |= kExtensionResizable;
  }
}

// The manifest of a sub-folder or a package; false when it has none that
// reads.
bool LoadManifest(const std::string& folder, const std::string& entry, bool isFolder, SevenZipReader* reader,
                  CXML* xml) {
  std::string path = JoinPath(folder, entry);
  if (isFolder) return xml->Open(JoinPath(path, kManifest));
  const char* data = nullptr;
  int64_t size = Extract7zFile(reader, path.c_str(), kManifest, &data);
  return size > 0 && xml->Read(data, static_cast<size_t>(size), kManifest);
}

// Names come in readdir's order with "." and ".." among them; LoadExtensions drops those by their
// leading dot. The listed flag tells a folder that cannot be opened from an empty one.
std::vector<std::string> ListFolder(const std::string& folder, bool* listed) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  *listed = dir != nullptr;
  if (!dir) return names;
  while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
  closedir(dir);
  return names;
}

}  // namespace

int LoadExtensions(const char* folder, ExtensionInfo** list) {
  if (!list) return 0;
  // Freeing first leaves *list null on the early return below as well.
  FreeExtensionList(list);
  std::string base = folder ? folder : "extensions";
  // The path is joined without a separator, so this relies on GetAppPath ending in one.
  if (!base.empty() && base[0] != '/') base = GetAppPath() + base;
  bool listed = false;
  std::vector<std::string> names = ListFolder(base, &listed);
  if (!listed) return 0;
  std::unique_ptr<SevenZipReader> reader = Create7zReader();
  std::unique_ptr<ExtensionInfo> head;
  // Points at the empty slot for the next node, first the head and then the last node's next, so
  // appending needs no walk and keeps the order.
  std::unique_ptr<ExtensionInfo>* tail = &head;
  int count = 0;
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.' || name[0] == '_') continue;
    bool isFolder = IsDirectory(JoinPath(base, name));
    if (!isFolder && name.find(kPackageMark) == std::string::npos) continue;
    CXML xml;
    if (!LoadManifest(base, name, isFolder, reader.get(), &xml)) continue;
    auto info = std::make_unique<ExtensionInfo>();
    info->id = name;
    if (!isFolder) info->flags |= kExtensionPackaged;
    ReadManifest(xml, info.get());
    *tail = std::move(info);
    tail = &(*tail)->next;
    ++count;
  }
  Free7zReader(std::move(reader));
  *list = head.release();
  return count;
}

void FreeExtensionList(ExtensionInfo** list) {
  if (!list) return;
  // Unlinked one by one, so a long list never recurses deeply.
  std::unique_ptr<ExtensionInfo> node(*list);
  while (node) node = std::move(node->next);
  *list = nullptr;
}

const ExtensionInfo* ServedExtensions() { return CurrentCore().extensions; }

std::string BuildExtensionsXml(const ExtensionInfo* list, const char* stylesheet) {
  CXML xml;
  std::string href = stylesheet && *stylesheet ? XmlEscape(stylesheet) : std::string();
  xml.New("extensions", "1.0", href.empty() ? nullptr : href.c_str());
  for (const ExtensionInfo* e = list; e; e = e->next.get()) {
    // The extension goes into the category element of its id, made at its
    // first extension.
    xml.GotoRoot();
    // On leaving the search the cursor stands on the matching category or on a new one, so the
    // extension lands inside it. Categories tools, other, tools give two elements, the first
    // holding two extensions.
    bool found = xml.GotoChild("category");
    while (found && e->category != xml.Attr("id", "")) found = xml.GotoNext("category");
    if (!found) {
      xml.GotoRoot();
      xml.AddChild("category");
      xml.SetAttr("id", e->category.c_str());
    }
    xml.AddChild("extension");
    xml.SetAttr("id", e->id.c_str());
    xml.SetAttr("name", e->name.c_str());
    if (e->width) xml.SetAttr("width", static_cast<long long>(e->width));
    if (e->height) xml.SetAttr("height", static_cast<long long>(e->height));
    if (e->flags & kExtensionResizable) xml.SetAttr("resizable", "true");
    if (e->flags & kExtensionPackaged) xml.SetAttr("zipped", "true");
    if (!e->plugin.empty()) xml.SetAttr("plugin", e->plugin.c_str());
  }
  std::string text = xml.Serialize(true);
  return text.empty() ? "<?xml version=\"1.0\"?>" : text;
}

HttpFlags OnExtensions(HttpRequest* request) {
  const char* rest = request->path ? request->path : "";
  // Matches the listing's path alone or with a query; a longer name such as "/extensions.xmlx"
  // goes on to the file branch.
  if (strncmp(rest, kListingPath, strlen(kListingPath)) == 0 &&
      (rest[strlen(kListingPath)] == 0 || rest[strlen(kListingPath)] == '?')) {
    httpParseArgs(request);
    const char* xsl = httpGetVar(request->variables, "xsl", 0);
    return httpReplyText(request, BuildExtensionsXml(ServedExtensions(), xsl), kMimeXml);
  }
  // Only the folder itself and paths below it: "extensionsX" is no file of
  // the extensions folder.
  if (rest[0] != 0 && rest[0] != '/' && rest[0] != '?') return 0;
  // The "~" makes OpenMappedFile look in the program folder: "/a/b.htm" becomes
  // "~extensions/a/b.htm".
  std::string file = std::string("~extensions") + rest;
  // Equality is refused too, since the closing null needs a place: 20 characters need an
  // outputLength of 21.
  if (static_cast<int>(file.size()) >= request->outputLength) return 0;
  memcpy(request->output, file.c_str(), file.size() + 1);
  return kHttpFile;
}
