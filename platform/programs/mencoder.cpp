// Stand-in for the MEncoder program: the decoding lines (raw video and PCM
// to the program's pipes) are decoded by Debian's mplayer into the decoder
// pipe protocol; encoding lines run Debian's mencoder. See mplayerline.h.
#include "platform/programs/mplayerline.h"

int main(int argc, char** argv) {
  return standin::RunToolLine(standin::TranslateMEncoderLine({argv + 1, argv + argc}), "mencoder");
}
