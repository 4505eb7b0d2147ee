#include "gui/guistrings.h"

bool LoadGuiStrings(const std::string& langFile, int language) {
  return GuiStrings().Load(langFile, "fqgui", language);
}

const char* GuiText(const char* id) { return GuiStrings().GetOrId(id ? id : ""); }
