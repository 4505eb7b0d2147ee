// The MPlayer and MEncoder command lines the program writes, made into
// lines Debian's mplayer and mencoder take.
//
// MPlayer lines (decoding, the identify probe, playback and slave mode):
//  - "-vo yuvpipe:fd=N" becomes mplayer's YUV4MPEG2 output into a pump,
//    which writes the video description and raw frames on descriptor N;
//  - "-ao pcm:...:pipe=X" (X decimal or "0x" and hexadecimal) becomes the
//    WAV output into a pump, which writes the canonical WAV header and the
//    PCM on descriptor X; the PCM is made 16-bit integer samples;
//  - "-parse-only" becomes "-frames 0" (the ID_ lines, nothing played);
//  - in "-vf": "format=i420" becomes "format=yv12" (the layout the
//    YUV4MPEG2 output takes; the frames are the same i420 bytes), and
//    "mcdeint" (missing) and "dint" (crashes in Debian's build) become
//    "yadif"; the overlay filter's descriptor ("bmovl=h:o:N") becomes
//    /dev/fd/N, the name it opens;
//  - "-vc coreavc" (a Windows decoder) is dropped, "-subcc" gets its
//    channel 1, "-subcp cp65001" becomes "utf-8", "-rate" becomes "-srate";
//  - of the track and album gains ("-af-add volume=g:c:1" and ":2") the
//    track gain is kept as "volume=g:c" and the album gain dropped: this
//    build's volume filter runs once per stream and reads a third value
//    as something else.
// MEncoder lines:
//  - the decoding lines (raw video with "-rawvidopts pipe=X", PCM with
//    "-pcmopts pipe=X", or either alone) have no counterpart in Debian's
//    mencoder, which writes one output file: they become the equivalent
//    mplayer line with the same pumps (MEncoder's own switches -of, -ovc,
//    -oac, -o, -noodml, -noskip, -ffourcc are dropped; "-ofps" makes the
//    video pump repeat or leave out frames to that rate, as MEncoder does);
//  - encoding lines keep MEncoder: an input or "-audiofile" named
//    "pipe:N" becomes /dev/fd/N, "NUL" becomes /dev/null, and the x264
//    options Debian's x264 renamed are renamed ("pictiming" to
//    "pic_struct", a bare "b_pyramid" to "b_pyramid=normal", "nob_pyramid"
//    to "b_pyramid=none"), and the libavcodec options Debian's mencoder
//    takes as without effect and then stops on ("vme", "obmc", "qns",
//    "naq") are left out; the PCM an encoding line hands back to the
//    program ("-oac pcm -pcmopts pipe=N" with an output file, which Debian's
//    mencoder cannot write beside its output) comes from an mplayer that
//    decodes the same input with the same options and audio filters into
//    the audio pump, while mencoder encodes the video with "-nosound".
// Every option mapped or dropped is named in a note for standard error.
#pragma once

#include "platform/programs/decoderpipes.h"

#include <string>
#include <vector>

namespace standin {

struct ToolLine {
  std::string tool;               // "mplayer" or "mencoder"
  std::vector<std::string> args;  // without the program name
  PumpPlan pumps;
  // Arguments to which the pumps' descriptor names are appended (-1: none).
  int videoSlot = -1;
  int audioSlot = -1;
  std::vector<std::string> notes;
  std::string error;  // the line cannot be served
  // Lines run beside the tool (started before it replaces this process).
  std::vector<ToolLine> companions;
};

ToolLine TranslateMPlayerLine(const std::vector<std::string>& args);
ToolLine TranslateMEncoderLine(const std::vector<std::string>& args);

// Writes the notes (prefixed with name), starts the pumps, completes the
// pipe names and replaces this process with the tool; returns an exit code
// only when it cannot (2 for a line that cannot be served).
int RunToolLine(ToolLine line, const char* name);

// A descriptor number as the program writes it on a command line (decimal,
// or "0x" and hexadecimal) when it names an open descriptor above the
// standard three; -1 otherwise.
int ParseInheritedFd(const std::string& text);

}  // namespace standin
