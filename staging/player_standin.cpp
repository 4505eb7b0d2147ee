#include "staging/player_standin.h"

void StopPreviewPlayer() {}
