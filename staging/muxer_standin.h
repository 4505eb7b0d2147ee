// Stand-in for the muxer family until it is built: objects that exist but
// mux nothing.
#pragma once

class CMuxer;

CMuxer* CreateMuxer(int index);
void DestroyMuxer(CMuxer* muxer);
