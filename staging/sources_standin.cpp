#include "staging/sources_standin.h"

void CdromShutdown() {}
void FreeWinampLists() {}
void StopPreviewPlayer() {}
