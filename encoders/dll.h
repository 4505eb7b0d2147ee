// A library the in-process video encoders load by the path their
// preference gives (the Xvid core, the Dirac encoder).
//
// Contract: Load returns the loaded module (the one already held, when
// there is one) or null with Error() set; a bare file name is left to the
// system's library search, a path is resolved as CModule resolves it
// ("x.dll" finds "x.so" beside it). Loading never changes the program's
// current folder: a library finds the libraries it needs beside it through
// its own search path, not through the folder the program is in. GetProc
// is null for a missing entry point. Free unloads. Not thread-safe: one
// encoder object uses its CDll on one thread at a time.
#pragma once

#include "platform/module.h"

#include <string>

class CDll {
 public:
  CModule* Load(const char* path);
  void* GetProc(const char* name);
  template <typename Fn>
  Fn Get(const char* name) {
    return reinterpret_cast<Fn>(GetProc(name));
  }
  void Free() { module_.Free(); }
  bool IsLoaded() const { return module_.IsLoaded(); }
  const std::string& Error() const { return module_.Error(); }

 private:
  CModule module_;
};
