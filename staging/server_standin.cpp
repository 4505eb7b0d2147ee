#include "staging/server_standin.h"

int StartHttpd() { return 0; }
void StopHttpd() {}
void LoadExtensions(const char*, ExtensionInfo** list) {
  if (list) *list = nullptr;
}
void FreeExtensionList(ExtensionInfo** list) {
  if (list) *list = nullptr;
}
int StartStreamingServer(int, const char*) { return 0; }
void StopStreamingServer() {}
int GetCpuClock(int) { return 0; }
void RegisterUiMethods() {}
