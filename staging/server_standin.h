// Stand-ins for the web server, media server, extensions and system
// information until they are built.
#pragma once

#include "core/context.h"

// 0 when the web-interface server runs (it never does here).
int StartHttpd();
void StopHttpd();
void LoadExtensions(const char* folder, ExtensionInfo** list);
void FreeExtensionList(ExtensionInfo** list);
int StartStreamingServer(int port, const char* cacheFolder);
void StopStreamingServer();
// Starts (restart set) or reads the processor-clock sample, in MHz.
int GetCpuClock(int restart);
void RegisterUiMethods();
