/*
 * Generates small clips by running ffmpeg and reads files back through ffprobe's key=value text.
 * MakeMedia picks the codec arguments from the file name and Probe turns the printed lines into a
 * ProbeResult, which HasStream searches by prefix. Failures come back as an empty path or a result
 * whose ok is false.
 */
#include "media.h"

#include "platform/files.h"
#include "support/testsupport.h"

#include <cstdlib>
#include <sstream>

std::string MakeMedia(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  if (FileExist(path)) return path;
  const std::string video = " -f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
  const std::string audio = " -f lavfi -i sine=frequency=440:duration=2:sample_rate=44100 -ac 2 ";
  std::string args;
  // The bare video streams name their format with -f, so the output has no container around it.
  if (name == "v.264") args = video + "-c:v libx264 -preset ultrafast -f h264";
  else if (name == "v.m4v") args = video + "-c:v mpeg4 -f m4v";
  else if (name == "v.m1v") args = video + "-c:v mpeg1video -f mpeg1video";
  else if (name == "a.mp3") args = audio + "-c:a libmp3lame -b:a 64k";
  else if (name == "a.aac") args = audio + "-c:a aac -b:a 64k -f adts";
  else if (name == "a.m4a") args = audio + "-c:a aac -b:a 64k -f ipod";
  else if (name == "a.mp2") args = audio + "-c:a mp2 -b:a 128k -f mp2";
  else if (name == "a.ac3") args = audio + "-c:a ac3 -b:a 96k -f ac3";
  else if (name == "a.wav") args = audio + "-c:a pcm_s16le";
  else return "";
  std::string out;
  if (RunShell("ffmpeg -nostdin -v error -y" + args + " " + ShellQuote(path), &out) != 0) return "";
  return path;
}

ProbeResult Probe(const std::string& file) {
  ProbeResult r;
  std::string out;
  if (RunShell("ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels:format=duration "
               "-of default=nw=1 " + ShellQuote(file) + " 2>/dev/null",
               &out) != 0)
    return r;
  std::istringstream in(out);
  std::string line, type, name;
  // ffprobe prints a stream's codec_name before its codec_type, so the type line completes an
  // entry: h264 followed by video becomes video:h264. Rate and channels keep the first nonzero
  // value.
  for (; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "codec_name") name = v;
    else if (k == "codec_type") {
      type = v;
      r.codecs.push_back(type + ":" + name);
    } else if (k == "sample_rate" && !r.sampleRate) r.sampleRate = std::atoi(v.c_str());
    else if (k == "channels" && !r.channels) r.channels = std::atoi(v.c_str());
    else if (k == "duration") r.duration = std::atof(v.c_str());
  }
  // A file that ffprobe opens but finds no streams in does not count as ok.
  r.ok = !r.codecs.empty();
  return r;
}

bool HasStream(const ProbeResult& r, const std::string& prefix) {
  for (const auto& c : r.codecs)
    if (c.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}
