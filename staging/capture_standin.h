// Stand-in for the capture-device enumeration until the capture sources
// land.
#pragma once

#include <string>

namespace standin {
// The capture devices joined by '|'; the second form when second is set.
std::string GetCapDeviceList(bool second);
}  // namespace standin
