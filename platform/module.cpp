/*
 * Turns a written library name into a host path and keeps the dlopen handle for it. Load resolves
 * and opens the name, Symbol then looks up addresses, and Free or the destructor closes the
 * library. Addresses got from Symbol must not be used after that.
 */
#include "platform/module.h"

#include "platform/files.h"
#include "platform/text.h"

#include <dlfcn.h>

#include <utility>

std::string ResolveModulePath(const std::string& name) {
  std::string path = name;
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  if (path.empty() || path.find('/') == std::string::npos) return path;
  if (path[0] != '/') path = GetAppPath() + path;
  // With neither file present the ".dll" path is returned, so the loader's error names what was
  // asked for.
  if (!FileExist(path) && EndsWithNoCase(path, ".dll")) {
    std::string so = path.substr(0, path.size() - 4) + ".so";
    if (FileExist(so)) return so;
  }
  return path;
}

CModule::~CModule() { Free(); }

// Emptying the source's handle keeps the library from being closed twice.
CModule::CModule(CModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

CModule& CModule::operator=(CModule&& other) noexcept {
  if (this != &other) {
    Free();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool CModule::Load(const std::string& name) {
  Free();
  error_.clear();
  path_ = ResolveModulePath(name);
  if (path_.empty()) {
    error_ = "no library named";
    return false;
  }
  handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : ("cannot load " + path_);
    return false;
  }
  return true;
}

void CModule::Free() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* CModule::Symbol(const char* name) {
  if (!handle_) {
    error_ = "no library loaded";
    return nullptr;
  }
  // Clears any older error, so the text read below belongs to this lookup.
  dlerror();
  void* addr = dlsym(handle_, name);
  if (!addr) {
    const char* why = dlerror();
    error_ = why ? why : (std::string("no symbol ") + name);
  }
  return addr;
}
