// The core's string table: the "fqcore" section of the language file.
#pragma once

#include "platform/stringtable.h"

CStringTable& CoreStrings();
// The text for an id, or the id itself when the table has none.
const char* CoreText(const char* id);
