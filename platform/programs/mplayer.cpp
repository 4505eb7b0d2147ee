// Stand-in for the MPlayer program: takes the MPlayer command lines the
// program writes (decoding to pipes, the identify probe, playback and
// slave mode) and runs Debian's mplayer with them, translated as
// mplayerline.h describes. Lines without pipe outputs become mplayer at
// once; decoding lines first start the pumps that write the decoder pipe
// protocol.
#include "platform/programs/mplayerline.h"

int main(int argc, char** argv) {
  return standin::RunToolLine(standin::TranslateMPlayerLine({argv + 1, argv + argc}), "mplayer");
}
