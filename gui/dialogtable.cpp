/*
 * Keeps the addresses of global dialog pointers, not the dialogs, so a slot may be registered
 * while null; teardown uses what each slot holds at that moment.
 */
#include "gui/dialogtable.h"

#include "gui/window.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {
std::vector<CWindow**>& Slots() {
  static std::vector<CWindow**> slots;
  return slots;
}
}  // namespace

void RegisterDialogSingleton(CWindow** slot) {
  if (!slot) return;
  auto& s = Slots();
  if (std::find(s.begin(), s.end(), slot) == s.end()) s.push_back(slot);
}

void UnregisterDialogSingleton(CWindow** slot) {
  auto& s = Slots();
  s.erase(std::remove(s.begin(), s.end(), slot), s.end());
}

void DestroyAllDialogs() {
  // A dialog may give up its registration as it goes: walk a copy.
  std::vector<CWindow**> slots = Slots();
  for (CWindow** slot : slots) {
    CWindow* obj = *slot;
    if (!obj) continue;
    *slot = nullptr;
    // The global is already null, so code run by the window's destruction cannot reach the dying
    // object through it.
    HWND h = obj->m_hWnd;
    if (h) {
      if (IsModalDialog(h)) EndDialog(h, 0);
      else DestroyWindow(h);
    }
    delete obj;
  }
}
