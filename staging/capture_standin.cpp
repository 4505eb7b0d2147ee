/*
 * Returns an empty device list for either form asked for.
 */
#include "staging/capture_standin.h"

namespace standin {
std::string GetCapDeviceList(bool) { return ""; }
}  // namespace standin
