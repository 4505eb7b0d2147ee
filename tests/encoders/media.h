// Short media files generated with ffmpeg's lavfi sources for the
// end-to-end tests, and ffprobe read-backs.
#pragma once

#include <string>
#include <vector>

// Generates (once per folder) a 2-second clip of the named kind into dir and
// returns its path: "v.264" (H.264), "v.m4v" (MPEG-4 part 2), "v.m1v"
// (MPEG-1), "a.mp3", "a.aac" (ADTS), "a.m4a", "a.mp2", "a.ac3", "a.wav".
std::string MakeMedia(const std::string& dir, const std::string& name);

struct ProbeResult {
  bool ok = false;
  std::vector<std::string> codecs;  // codec_type:codec_name per stream
  double duration = 0;
  int sampleRate = 0;  // of the first audio stream
  int channels = 0;
};
ProbeResult Probe(const std::string& file);
// True when codecs holds an entry starting with the prefix ("video:", "audio:h264").
bool HasStream(const ProbeResult& r, const std::string& prefix);
