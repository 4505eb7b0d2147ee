/*
 * Returns an empty script for any task, without looking at it.
 */
#include "staging/avs_standin.h"

namespace standin {
std::string BuildAvsScript(TaskItem*) { return ""; }
}  // namespace standin
