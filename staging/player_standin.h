// Stand-in for the preview player until it is built.
#pragma once

void StopPreviewPlayer();
