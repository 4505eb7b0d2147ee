/*
 * Creates and deletes muxer objects that hold just their index; an index outside 0 to 7 gives
 * null.
 */
#include "staging/muxer_standin.h"

class CMuxer {
 public:
  explicit CMuxer(int i) : index(i) {}
  int index;
};

CMuxer* CreateMuxer(int index) { return (index >= 0 && index < 8) ? new CMuxer(index) : nullptr; }
void DestroyMuxer(CMuxer* muxer) { delete muxer; }
