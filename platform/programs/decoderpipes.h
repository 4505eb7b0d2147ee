// The decoder pipe protocol as the stand-in decoder programs write it.
//
// The program's sources read a decoder's video pipe as a 32-bit
// little-endian length (36) followed by the 36-byte video description and
// then raw frames, and its audio pipe as the canonical 44-byte WAV header
// followed by PCM. Debian's decoders write a YUV4MPEG2 stream (a header
// line, and "FRAME" before every frame) and a WAV file whose header may
// carry extra chunks or the extensible format record. A pump turns the one
// into the other: it reads what the tool writes into a pipe of its own,
// writes the header the source expects and moves the media bytes on with
// splice(), so frame and sample data never pass through this program's
// memory (only the YUV4MPEG2 frame markers are read and dropped).
//
// Pumps run in a process of their own, forked before the stand-in replaces
// itself with the tool: the tool's process id is the one the program
// waits for, suspends and ends, and the pump ends by itself once the tool
// has closed its end (end of data) or the reader has closed the source's
// pipe (EPIPE). Nothing here takes locks; a pump owns the descriptors it
// is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// A YUV4MPEG2 stream header. interlace is 'p', 't' or 'b' (mixed or
// unknown streams read as 'p'); an aspect of 0:0 is unknown.
struct Y4mHeader {
  int width = 0, height = 0;
  int fpsNum = 0, fpsDen = 0;
  int aspectNum = 0, aspectDen = 0;
  char interlace = 'p';
  std::string chroma = "420jpeg";
};
// Parses a header line (without its newline); false without "YUV4MPEG2",
// a positive size or a rate, or for a chroma other than 4:2:0.
bool ParseY4mHeader(const std::string& line, Y4mHeader* out);
// Bytes of one 4:2:0 frame of that size.
size_t Y4mFrameBytes(const Y4mHeader& h);

// The format of a WAV stream; tag 1 is integer PCM (the extensible record
// with the PCM sub-format reads as 1).
struct WavFormat {
  int tag = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
  uint32_t dataSize = 0;
};
// Reads a WAV stream's chunks up to the first byte of its "data" chunk;
// false (with the reason) for anything that is not a PCM WAV stream.
bool ReadWavStreamHeader(int fd, WavFormat* out, std::string* error);
// The canonical 44-byte header of that format. A data size of 0, or one
// too large to add the header to, is written as the "unknown" 0x7FFFF000.
void PutCanonicalWavHeader(const WavFormat& f, uint8_t out[44]);

// What goes in front of the PCM on an audio pipe.
enum class AudioFraming {
  kWavHeader,     // the canonical 44-byte WAV header
  kFormatRecord,  // length 24 and six 32-bit fields: rate, channels, bits,
                  // sample count (0), block align, bytes per second
};

// Reads a YUV4MPEG2 stream from in and writes it to out as the length 36,
// the video description and the i420 frames; true when the stream ended
// cleanly (also when the reader left). With an output rate (fpsNum and
// fpsDen above 0) other than the stream's, frames are repeated or left out
// to make that rate, which the description then gives (each repeated
// frame is copied once through memory); otherwise the frames are spliced.
bool PumpVideo(int in, int out, int fpsNum, int fpsDen);
// Reads a WAV stream from in and writes it to out in the given framing.
// With dropTrailingHeader a WAV header at the very end of the stream (a
// tool that cannot seek back on a pipe writes its final header there) is
// left out; the PCM then passes through memory, 44 bytes behind.
bool PumpAudio(int in, int out, AudioFraming framing, bool dropTrailingHeader);

// Moves exactly n bytes from a pipe to out (splice, falling back to read
// and write where out cannot be spliced to); false when in ended first or
// out failed.
bool MoveBytes(int in, int out, size_t n);
// Moves everything from a pipe to out until its end.
bool MoveRest(int in, int out);

// The pumps one run needs: each output is a descriptor the program passed
// on (-1 when none). StartPumps creates a pipe per output for the tool to
// write into, forks the pump process and answers the descriptors the tool
// writes to (as /dev/fd/N), open in this process and not close-on-exec;
// this process's copies of the outputs are closed. false (with a message
// on standard error) when the pipes or the process cannot be made.
struct PumpPlan {
  int videoOut = -1;
  int fpsNum = 0, fpsDen = 0;  // the video's output rate; 0: the stream's
  int audioOut = -1;
  AudioFraming audioFraming = AudioFraming::kWavHeader;
  bool dropTrailingHeader = false;
};
bool StartPumps(const PumpPlan& plan, int* videoToolFd, int* audioToolFd);

// "/dev/fd/N": a descriptor as a file name for tools that open names.
std::string FdPath(int fd);

}  // namespace standin
