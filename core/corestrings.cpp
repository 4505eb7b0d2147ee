/*
 * Keeps one string table, built on first use, for CoreText's lookups.
 */
#include "core/corestrings.h"

CStringTable& CoreStrings() {
  static CStringTable table;
  return table;
}

const char* CoreText(const char* id) { return CoreStrings().GetOrId(id); }
