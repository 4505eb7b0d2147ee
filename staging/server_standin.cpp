#include "staging/server_standin.h"

HttpFlags OnXmlRpcRequest(HttpRequest*) { return 0; }
HttpFlags OnStats(HttpRequest*) { return 0; }
HttpFlags OnPut(HttpRequest*) { return 0; }
HttpFlags OnGet(HttpRequest*) { return 0; }
HttpFlags OnPrefsGet(HttpRequest*) { return 0; }
HttpFlags OnPrefsSet(HttpRequest*) { return 0; }
HttpFlags OnPrefsRevert(HttpRequest*) { return 0; }
HttpFlags OnPrefsXml(HttpRequest*) { return 0; }
HttpFlags OnPluginXml(HttpRequest*) { return 0; }
HttpFlags OnPrefsImport(HttpRequest*) { return 0; }
HttpFlags OnOpenUrl(HttpRequest*) { return 0; }
HttpFlags OnQueue(HttpRequest*) { return 0; }
HttpFlags OnUiCommand(HttpRequest*) { return 0; }
HttpFlags OnQueuePlaylist(HttpRequest*) { return 0; }
HttpFlags OnTaskXml(HttpRequest*) { return 0; }
HttpFlags OnWmCodecs(HttpRequest*) { return 0; }
HttpFlags OnReport(HttpRequest*) { return 0; }
HttpFlags OnMediaInfo(HttpRequest*) { return 0; }
HttpFlags OnReadBenchmark(HttpRequest*) { return 0; }
HttpFlags OnStartPage(HttpRequest*) { return 0; }
HttpFlags OnGlobalVars(HttpRequest*) { return 0; }
HttpFlags OnRtspRequest(HttpRequest*) { return 0; }
HttpFlags OnProxyStream(HttpRequest*) { return 0; }
HttpFlags OnStreamPlaylist(HttpRequest*) { return 0; }
HttpFlags OnVideoItem(HttpRequest*) { return 0; }
HttpFlags OnAudioItem(HttpRequest*) { return 0; }
int OnXmlRpcEvent(int, int, CHttpServer*) { return 0; }
void RegisterUiMethods() {}
