// The GUI string table: section "fqgui" of lang.xml, loaded at start-up.
#pragma once

#include "platform/stringtable.h"

// The table itself belongs to start-up (core/app.cpp), which loads it.
CStringTable& GuiStrings();
// Loads the section for a language; false when the file cannot be read.
bool LoadGuiStrings(const std::string& langFile, int language);
// The text of a key, or the key itself when the table lacks it.
const char* GuiText(const char* id);
