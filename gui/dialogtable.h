// The front end's table of dialog singletons: every dialog object that
// lives as a global (the add-track dialog, the statistics window, the
// popup, the clipper, the cropper, the file information, the preset
// manager, the task list, the option pages) registers the pointer that
// holds it. The objects are made with new.
#pragma once

class CWindow;

void RegisterDialogSingleton(CWindow** slot);
void UnregisterDialogSingleton(CWindow** slot);
// Destroys every registered dialog's window (modal ones with EndDialog,
// others with DestroyWindow), frees the objects and clears the pointers.
void DestroyAllDialogs();
