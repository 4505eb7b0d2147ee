// Stand-in for the device plug-in host until it is built: no plug-in is
// ever loaded, so a message the notification hub forwards reaches nobody.
// The messages are noted (any thread) so that the forwarding can be seen.
#pragma once

#include <vector>

struct PluginCall {
  int message;
  const void* argument;
};

// Forwards a message to the loaded device plug-in; its answer, 0 here.
int SendPluginMessage(int message, const void* argument);
std::vector<PluginCall> PluginCalls();
void ClearPluginCalls();
