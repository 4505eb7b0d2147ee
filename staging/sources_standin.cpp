#include "staging/sources_standin.h"

#include "staging/winamp_standin.h"

void CdromShutdown() {}
void FreeWinampLists() { standin::FreeWinampPlugins(); }
void StopPreviewPlayer() {}
