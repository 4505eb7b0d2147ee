/*
 * Checks that a bundle's file exists, without opening it.
 */
#include "staging/resources_standin.h"

#include <cerrno>
#include <sys/stat.h>

bool LoadResourceBundle(const std::string& dllPath, int* errorNumber) {
  std::string path = dllPath;
  // The match is case-sensitive and needs a name before the suffix: "a.dll" becomes "a.res", while
  // "a.DLL" is looked up unchanged.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".dll") == 0) path.replace(path.size() - 4, 4, ".res");
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errorNumber) *errorNumber = errno;
    return false;
  }
  return true;
}

void FreeResourceBundle() {}
