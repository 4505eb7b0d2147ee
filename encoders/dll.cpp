/*
 * Holds one module at a time: until Free, a further Load ignores its path and returns that module.
 */
#include "encoders/dll.h"

CModule* CDll::Load(const char* path) {
  if (module_.IsLoaded()) return &module_;
  if (!path || !*path) return nullptr;
  return module_.Load(path) ? &module_ : nullptr;
}

void* CDll::GetProc(const char* name) { return module_.IsLoaded() && name ? module_.Symbol(name) : nullptr; }
