// Media for the source tests: short clips made with ffmpeg's lavfi
// sources (a sine tone, the testsrc2 picture), the PCM and frames ffmpeg
// itself decodes from a file, and the sources driven as the pipeline
// drives them.
#pragma once

#include <string>

class CAudioSource;
class CVideoSource;
class CTranscodeContext;

// The output of a command run without a shell (standard output only);
// empty when it cannot run or fails.
std::string CommandOutput(const std::string& commandLine);

// Runs ffmpeg with the arguments (after "-nostdin -v error -y"); true when
// it succeeds.
bool Ffmpeg(const std::string& args);

// A clip of seconds made by ffmpeg: audio "sine=..." with the output
// options (codec, channels), written to path.
bool MakeAudioClip(const std::string& path, const std::string& outputOptions, double seconds = 1,
                   int rate = 44100, int channels = 2);
// A clip with testsrc2 video (small) and, unless audioOptions is empty, a
// sine tone.
bool MakeVideoClip(const std::string& path, const std::string& videoOptions, const std::string& audioOptions,
                   double seconds = 1);

// The PCM ffmpeg decodes from a file as signed little-endian samples of
// bits (16, 24 or 32), its own channel count and rate.
std::string FfmpegPcm(const std::string& file, int bits = 16, const std::string& extra = "");
// The i420 frames ffmpeg decodes from a file.
std::string FfmpegFrames(const std::string& file, const std::string& extra = "");

// Opens, resets and reads the header of the source as the context's run
// does, then reads PCM in 32 KB blocks until the source ends. Empty (with
// *ok false) when a step fails.
std::string DecodeAudio(CAudioSource& source, CTranscodeContext* ctx, bool* ok);
// The same for a video source's frames; *frames receives their count.
std::string DecodeFrames(CVideoSource& source, CTranscodeContext* ctx, int* frames, bool* ok);
