// The decoder side of the Windows Media stand-in:
//
//   wmenc -m 1 -i source -vi FD -ai FD
//
// decodes the source with Debian's ffmpeg and writes, on the video
// descriptor, the length 36 and the video description followed by i420
// frames and, on the audio descriptor, the length 24 and the audio format
// record (rate, channels, bits, 0, block align, bytes per second) followed
// by 16-bit PCM at the source's rate and channel count. A descriptor whose
// stream the source lacks is closed without a header.
#pragma once

#include <string>
#include <vector>

namespace standin {

// True for a line with "-m 1" (decoding).
bool IsWmDecoderLine(const std::vector<std::string>& args);
// Runs such a line; returns only when it cannot be served.
int RunWmDecoderLine(const std::vector<std::string>& args);

}  // namespace standin
