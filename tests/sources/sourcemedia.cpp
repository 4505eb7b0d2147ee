/*
 * Runs ffmpeg and the program's own sources and returns what they deliver as byte strings, so that
 * a test can compare the two. The clip makers put a lavfi input in front of the caller's output
 * options and the quoted path. The reference readers have ffmpeg write raw samples or frames to
 * standard output. The decode functions take a source from Open through its header and its reads
 * to Shutdown, and report success only at the end.
 */
#include "sourcemedia.h"

#include "core/childprocess.h"
#include "sources/probes.h"
#include "core/source.h"
#include "platform/text.h"

#include <vector>

std::string CommandOutput(const std::string& commandLine) {
  // Starts as a failure, so a run that sets no exit code gives an empty string.
  int code = -1;
  std::string out = RunProbeLine(commandLine, &code);
  return code == 0 ? out : std::string();
}

bool Ffmpeg(const std::string& args) {
  return RunProcessAndWait(("ffmpeg -nostdin -v error -y " + args).c_str(), nullptr, 0) == 0;
}

bool MakeAudioClip(const std::string& path, const std::string& outputOptions, double seconds, int rate,
                   int channels) {
  return Ffmpeg(StrPrintf("-f lavfi -i sine=frequency=440:beep_factor=2:duration=%g:sample_rate=%d -ac %d ", seconds,
                          rate, channels) +
                outputOptions + " " + Q(path));
}

bool MakeVideoClip(const std::string& path, const std::string& videoOptions, const std::string& audioOptions,
                   double seconds) {
  std::string args = StrPrintf("-f lavfi -i testsrc2=size=96x64:rate=25:duration=%g ", seconds);
  if (!audioOptions.empty())
    args += StrPrintf("-f lavfi -i sine=frequency=330:duration=%g:sample_rate=44100 -ac 2 ", seconds) + audioOptions +
            " ";
  return Ffmpeg(args + videoOptions + " " + Q(path));
}

std::string FfmpegPcm(const std::string& file, int bits, const std::string& extra) {
  // A bit count other than 24 or 32 is treated as 16.
  const char* format = bits == 24 ? "s24le" : bits == 32 ? "s32le" : "s16le";
  return CommandOutput("ffmpeg -nostdin -v error -i " + Q(file) + " " + extra + " -vn -f " + format + " -acodec pcm_" +
                       format + " -");
}

std::string FfmpegFrames(const std::string& file, const std::string& extra) {
  return CommandOutput("ffmpeg -nostdin -v error -i " + Q(file) + " " + extra + " -an -f rawvideo -pix_fmt yuv420p -");
}

std::string DecodeAudio(CAudioSource& source, CTranscodeContext* ctx, bool* ok) {
  *ok = false;
  if (!source.Open(ctx)) return {};
  source.Reset(ctx);
  if (!source.ReadHeader(ctx)) {
    // Once Open has succeeded the source must be shut down, also when its header cannot be read.
    source.Shutdown();
    return {};
  }
  std::string pcm;
  std::vector<char> block(32768);
  for (;;) {
    const int n = source.ReadAudio(block.data(), static_cast<int>(block.size()));
    // Ends the loop on the end of the stream and on an error alike; a short block is still
    // appended.
    if (n < 1) break;
    pcm.append(block.data(), static_cast<size_t>(n));
  }
  source.Shutdown();
  *ok = true;
  return pcm;
}

std::string DecodeFrames(CVideoSource& source, CTranscodeContext* ctx, int* frames, bool* ok) {
  *ok = false;
  *frames = 0;
  if (!source.Open(ctx)) return {};
  if (!source.ReadHeader(ctx)) {
    source.Shutdown();
    return {};
  }
  std::string data;
  // At least one byte, so that the buffer has a valid address when the source gives no frame size.
  std::vector<char> frame(static_cast<size_t>(source.frameSize > 0 ? source.frameSize : 1));
  for (;;) {
    const int n = source.ReadFrame(frame.data());
    if (n < 1) break;
    data.append(frame.data(), static_cast<size_t>(n));
    ++*frames;
  }
  source.Shutdown();
  *ok = true;
  return data;
}
