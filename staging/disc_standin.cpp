/*
 * Reports disc set-up as successful without doing anything; shutdown is empty.
 */
#include "staging/disc_standin.h"

namespace standin {
int InitDiscAccess(int) { return 0; }
}  // namespace standin

void CdromShutdown() {}
