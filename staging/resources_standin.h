// Stand-in for the resource bundle loader until the windowing layer is
// built: a bundle named "X.dll" is the file "X.res".
#pragma once

#include <string>

bool LoadResourceBundle(const std::string& dllPath, int* errorNumber);
void FreeResourceBundle();
