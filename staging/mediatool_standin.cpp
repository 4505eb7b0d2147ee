/*
 * Answers each media-information probe with false and leaves the output string untouched.
 */
#include "staging/mediatool_standin.h"

namespace standin {
bool MediaInfoProbe(int, TaskItem*, std::string*) { return false; }
}  // namespace standin
