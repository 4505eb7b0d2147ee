/*
 * Each table is built on the first call of its accessor, so it exists whenever a caller asks for
 * it.
 */
#include "gui/guistrings.h"

CStringTable& GuiStrings() {
  static CStringTable table;
  return table;
}

CStringTable& PluginStrings() {
  static CStringTable table;
  return table;
}

bool LoadGuiStrings(const std::string& langFile, int language) {
  return GuiStrings().Load(langFile, "fqgui", language);
}

const char* GuiText(const char* id) { return GuiStrings().GetOrId(id ? id : ""); }
