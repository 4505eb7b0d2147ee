#include "staging/sources_standin.h"

std::unique_ptr<CAudioSource> CreateAudioSource(int) { return nullptr; }
std::unique_ptr<CVideoSource> CreateVideoSource(int) { return nullptr; }
bool CAVSSource::TestScript(TaskItem*, bool) { return false; }
