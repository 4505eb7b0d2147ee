// The GUI string table: section "fqgui" of lang.xml, loaded at start-up.
#pragma once

#include "platform/stringtable.h"

// The tables themselves; start-up (app/app.cpp) loads and frees them.
CStringTable& GuiStrings();
// The plug-in string table ("plugins" of lang.xml).
CStringTable& PluginStrings();
// Loads the section for a language; false when the file cannot be read.
bool LoadGuiStrings(const std::string& langFile, int language);
// The text of a key, or the key itself when the table lacks it.
const char* GuiText(const char* id);
