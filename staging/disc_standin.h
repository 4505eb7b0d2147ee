// Stand-in for the disc-access set-up until the disc layer lands.
#pragma once

namespace standin {
// Sets disc access up with the given interface; 0 on success.
int InitDiscAccess(int interfaceKind);
}  // namespace standin

// Shuts disc access down.
void CdromShutdown();
