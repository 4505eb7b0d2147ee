// The decoder side of the FFmpeg stand-in: the FFmpeg command lines the
// program's decoder sources write, for Debian's ffmpeg.
//
// Video (a YUV4MPEG2 stream on "pipe:N"):
//  - the crop and pad switches (-cropleft, -croptop, -cropright,
//    -cropbottom, -padleft, -padtop, -padright, -padbottom) and
//    -deinterlace are gone: they become one -vf chain in the old order,
//    deinterlace (yadif), crop, scale to the -s size, pad; a -vf of the
//    line's own options runs first;
//  - "-vcodec rawvideo" is refused with the YUV4MPEG2 muxer and dropped
//    (the muxer writes the raw frames itself).
//   ffmpeg replaces the stand-in and writes the stream itself.
// Audio (a WAV stream on "pipe:N"): ffmpeg writes the WAV stream into a
//   pump with "-fflags +bitexact" and without metadata, and the pump puts
//   the canonical 44-byte header in front of the PCM (Debian's ffmpeg adds
//   chunks and the extensible format record for more than two channels,
//   which would shift every sample the source reads).
// Input files reach ffmpeg as files, never as switches or protocols; "-"
// is standard input and an address with "://" stays an address.
#pragma once

#include <string>
#include <vector>

namespace standin {

// True for a line whose output is "pipe:N" with the YUV4MPEG2 or WAV
// format.
bool IsFFmpegDecoderLine(const std::vector<std::string>& args);
// Runs such a line; returns only when ffmpeg cannot be started.
int RunFFmpegDecoderLine(const std::vector<std::string>& args);

// An input name as ffmpeg's argument (see above).
std::string FFmpegInputArg(const std::string& name);

}  // namespace standin
