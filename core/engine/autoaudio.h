// The automatic audio encoder: which overall.audio.encoder index encodes an
// audio format best. A constant table; safe from any thread.
#pragma once

// The audio encoder index for an audio format name (an entry text of
// overall.audio.format), compared exactly; FFmpeg for any other name.
int GetAutoAudioEncoder(const char* formatName);
