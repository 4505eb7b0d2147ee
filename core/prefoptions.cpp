// Switch tables of preferences written as command-line text.
#include "core/childprocess.h"
#include "core/preftree.h"
#include "platform/text.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// Alternative n of a '|'-separated template; false past the last one.
bool Alternative(const char* tmpl, int n, std::string* out) {
  // A negative index picks the first alternative. In "a|b||d" index 1 gives "b", index 2 gives an
  // empty text and still true, and index 4 gives false.
  if (n < 0) n = 0;
  const char* p = tmpl;
  for (int i = 0; i < n; ++i) {
    p = std::strchr(p, '|');
    if (!p) return false;
    ++p;
  }
  const char* end = std::strchr(p, '|');
  out->assign(p, end ? static_cast<size_t>(end - p) : std::strlen(p));
  return true;
}

void WriteRow(const PrefNode* n, const char* tmpl, const std::string& sep, std::string& out) {
  if (!tmpl) tmpl = "";
  const bool alternatives = std::strchr(tmpl, '|') != nullptr;
  std::string alt;
  switch (n->type) {
    case kPrefInt:
      if (alternatives) {
        // A value past the last alternative, or one whose alternative is empty, writes no switch.
        if (Alternative(tmpl, n->intValue, &alt) && !alt.empty()) out += sep + alt;
      } else if (!(n->intValue == 0 && n->defInt == 0)) {
        // With "-q " a value of 5 gives "-q 5". A 0 is left out only when the default is 0 too, so
        // a 0 set against a default of 3 is written.
        out += sep + tmpl + std::to_string(n->intValue);
      }
      break;
    case kPrefEnum:
      if (alternatives) {
        if (Alternative(tmpl, n->intValue, &alt) && !alt.empty()) out += sep + alt;
      } else {
        out += sep + tmpl + std::to_string(n->intValue);
      }
      break;
    case kPrefBool:
      if (alternatives) {
        // The text before the bar stands for false and what follows it for true: "--no-x|--x"
        // gives "--x" for 1 and "--no-x" for 0.
        const char* bar = std::strchr(tmpl, '|');
        if (n->intValue) {
          if (bar[1]) out += sep + (bar + 1);
        } else {
          out += sep + std::string(tmpl, static_cast<size_t>(bar - tmpl));
        }
      } else if (n->intValue) {
        out += sep + tmpl;
      }
      break;
    case kPrefFloat: {
      const float def = n->hasDefault ? n->defFloat : 0.0f;
      // A float is written only when it differs from its default, which counts as 0 when the
      // definitions gave none.
      if (n->floatValue != def) out += sep + tmpl + NumberText(n->floatValue);
      break;
    }
    case kPrefString:
    case kPrefFile:
    case kPrefDir:
      if (!n->textValue.empty()) {
        // A value with a blank or a quote stays one argument.
        const bool quote = n->textValue.find_first_of(" \t\"") != std::string::npos;
        out += sep + tmpl + (quote ? Q(n->textValue) : n->textValue);
      }
      break;
    default:
      break;
  }
}

}  // namespace

std::string CPrefTree::BuildOptionsSep(const PrefSwitch* table, const char* separator) {
  std::string out;
  if (!table) return out;
  const std::string sep = separator ? separator : "";
  // One shared lock spans the whole table, so the switches come from a single state of the tree.
  // WriteRow therefore works on the node directly and must not call a method that takes the lock
  // again.
  std::shared_lock<std::shared_mutex> g(mu_);
  for (const PrefSwitch* row = table; row->key; ++row) {
    const PrefNode* n = FindNodeLocked(row->key);
    // A row whose key is unknown or names a group is passed over; the row with a null key ends the
    // table.
    if (!n || !n->IsLeaf()) continue;
    WriteRow(n, row->tmpl, sep, out);
  }
  return out;
}

std::string CPrefTree::BuildOptions(const PrefSwitch* table, char separator) {
  const char sep[2] = {separator, 0};
  return BuildOptionsSep(table, sep);
}

std::string CPrefTree::BuildOptionsSpaced(const PrefSwitch* table) { return BuildOptionsSep(table, " "); }
