// Stand-ins for disc access, the plug-in host and the preview player until
// they are built.
#pragma once

void CdromShutdown();
void FreeWinampLists();
void StopPreviewPlayer();
