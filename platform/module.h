// Loading libraries by name: the program's plug-ins and the codec libraries
// it calls in process (the Xvid core, the Monkey's Audio library, the AAC+
// encoder plug-in, the Dirac encoder, Winamp plug-ins).
//
// Names are given the way the preferences write them: a path relative to
// the program folder or absolute, with '\' or '/' separators, usually ending
// in ".dll". ResolveModulePath turns such a name into a file of this host:
// separators become '/', a relative path is taken from the program folder,
// and a ".dll" ending is replaced by ".so" when the ".dll" file does not
// exist. A bare name without a folder ("libxvidcore.so.4") is left to the
// system's library search. Loading never changes the current folder.
//
// CModule owns one handle from dlopen; it is move-only and closes the
// library when it goes. Failures leave the object empty and keep the
// loader's own text in Error(). All functions may be called from any thread.
#pragma once

#include <string>

std::string ResolveModulePath(const std::string& name);

class CModule {
 public:
  CModule() = default;
  ~CModule();
  CModule(const CModule&) = delete;
  CModule& operator=(const CModule&) = delete;
  CModule(CModule&& other) noexcept;
  CModule& operator=(CModule&& other) noexcept;

  // Loads the library the name resolves to (see above), closing what the
  // object held. Returns false with Error() set when it cannot be loaded.
  bool Load(const std::string& name);
  void Free();
  bool IsLoaded() const { return handle_ != nullptr; }

  // The address of an exported symbol, or nullptr (Error() says why).
  void* Symbol(const char* name);
  template <typename Fn>
  Fn Function(const char* name) {
    return reinterpret_cast<Fn>(Symbol(name));
  }

  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};
