// Dialog binding and localisation: each dialog class owns a table of
// PrefBinding rows that ties its controls to preference keys. CDialogWindow
// (gui/window.h) classifies and fills the bound controls when the dialog is
// created, writes the preference values into them (UpdateControls) and
// stores what the user changes; texts, control texts and menus that are
// string keys are replaced by the GUI string table's texts.
#pragma once

#include "gui/window.h"

enum PrefBindingKind : int {
  kBindEdit = 0,
  kBindCombo = 1,
  kBindPushButton = 2,
  kBindCheckBox = 3,
  kBindRadio = 4,
  kBindTrackbar = 5,
};

// One bound control; a table ends with a row whose control id is 0. The
// tables are writable: initialisation rewrites kind (and, for combo boxes,
// value) each time a dialog of the class is created.
struct PrefBinding {
  int id;
  const char* key;  // null: the row is ignored
  // Radio button: the value its choice stores; float edit: decimals (0 =
  // "%f"); combo box: 1 for a drop-down list, else 0 (set at creation).
  int value;
  PrefBindingKind kind;
};

// The control whose change the user made last; UpdateControls of that
// window skips it.
struct LastEditedMarker {
  HWND window = 0;
  int id = 0;
};
LastEditedMarker GetLastEdited();
void SetLastEdited(HWND window, int id);

// Localises the window's text, every child of the handle (of the window
// when null) and the handle's menu.
void LocalizeWindow(CWindow* window, HWND handle);
// Adds the entry names of an enum preference (one leading tab or blank
// dropped); returns the number added.
int FillComboFromPrefEnum(const char* key, HWND combo);
// Adds each rate of the list followed by " Hz" to combo 1067 of the page
// and selects item 0.
void FillSampleRateCombo(const char* list, CWindow* page);
