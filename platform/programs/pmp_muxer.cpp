// Stand-in for the PMP muxer: joins an MPEG-4 or H.264 elementary video
// stream and MP3 or AAC audio streams into a PMP 1.0 file. Debian has no
// PMP writer, so the program writes the container itself; ffprobe finds
// the packet boundaries of the inputs.
//
//   pmp_muxer -v video -a audio [-a audio2] -w width -h height -r rate -s scale [options] -o output
//
// Layout (little endian): "pmpm", version 1, video format (0 MPEG-4,
// 1 H.264), frame count, width, height, time base (scale, rate), audio
// format (0 MP3, 1 AAC), audio stream count (16 bits), 10 reserved
// bytes, sample rate, channels - 1; then one 32-bit entry per video frame
// (group size << 1 | key frame); then per frame a group: audio packet
// count per stream (8 bits), 8 reserved bytes, the packet sizes (video
// first, then each stream's audio packets), the packet data.
#include "platform/programs/standin.h"

#include <cstdint>
#include <fstream>
#include <sstream>

using namespace standin;

namespace {

struct Packet {
  int64_t pos = 0;
  uint32_t size = 0;
  bool key = false;
  double time = 0;
};

bool ReadPackets(const std::string& file, std::vector<Packet>* out, int* sampleRate, int* channels,
                 std::string* codec) {
  std::string text;
  if (!RunCapture({FindSystemTool("ffprobe"), "-v", "error", "-select_streams", "0", "-show_entries",
                   "packet=pos,size,flags,pts_time", "-of", "csv=p=0", FileArg(file)},
                  &text))
    return false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // pts_time,size,pos,flags
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    if (f.size() < 4) continue;
    Packet p;
    p.time = f[0] == "N/A" ? -1 : std::atof(f[0].c_str());
    p.size = static_cast<uint32_t>(std::atoll(f[1].c_str()));
    p.pos = std::atoll(f[2].c_str());
    p.key = f[3].find('K') != std::string::npos;
    if (p.pos < 0 || p.size == 0) return false;
    out->push_back(p);
  }
  if (sampleRate) {
    std::string info;
    if (!RunCapture({FindSystemTool("ffprobe"), "-v", "error", "-select_streams", "0", "-show_entries",
                     "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", FileArg(file)},
                    &info))
      return false;
    std::vector<std::string> f;
    std::stringstream ls(info.substr(0, info.find('\n')));
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    if (f.size() < 3) return false;
    *codec = f[0];
    *sampleRate = std::atoi(f[1].c_str());
    *channels = std::atoi(f[2].c_str());
  }
  return !out->empty();
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

bool ReadAt(std::ifstream& f, const Packet& p, std::string& out) {
  std::string buf(p.size, '\0');
  f.seekg(p.pos);
  if (!f.read(buf.data(), p.size)) return false;
  out += buf;
  return true;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string video, output;
  std::vector<std::string> audio;
  int width = 0, height = 0, rate = 0, scale = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "-v" && hasValue) video = argv[++i];
    else if (a == "-a" && hasValue) audio.push_back(argv[++i]);
    else if (a == "-o" && hasValue) output = argv[++i];
    else if (a == "-w" && hasValue) width = std::atoi(argv[++i]);
    else if (a == "-h" && hasValue) height = std::atoi(argv[++i]);
    else if (a == "-r" && hasValue) rate = std::atoi(argv[++i]);
    else if (a == "-s" && hasValue) scale = std::atoi(argv[++i]);
  }
  if (video.empty() || audio.empty() || output.empty() || rate <= 0 || scale <= 0)
    return Usage("usage: pmp_muxer -v video -a audio -w width -h height -r rate -s scale -o output");
  std::string vext = ExtOf(video);
  uint32_t videoFormat;
  if (vext == "264" || vext == "h264" || vext == "avc") videoFormat = 1;
  else if (vext == "m4v" || vext == "cmp") videoFormat = 0;
  else return Fail("the video must be an MPEG-4 or H.264 elementary stream: " + video);

  std::vector<Packet> frames;
  if (!ReadPackets(video, &frames, nullptr, nullptr, nullptr)) return Fail("cannot read " + video);
  struct Track {
    std::vector<Packet> packets;
    int rate = 0, channels = 0;
    std::string codec;
    size_t next = 0;
  };
  std::vector<Track> tracks(audio.size());
  for (size_t k = 0; k < audio.size(); ++k) {
    Track& t = tracks[k];
    if (!ReadPackets(audio[k], &t.packets, &t.rate, &t.channels, &t.codec)) return Fail("cannot read " + audio[k]);
    if (t.codec != tracks[0].codec || t.rate != tracks[0].rate || t.channels != tracks[0].channels)
      return Fail("the audio streams differ in format");
  }
  uint32_t audioFormat;
  if (tracks[0].codec == "mp3") audioFormat = 0;
  else if (tracks[0].codec == "aac") audioFormat = 1;
  else return Fail("the audio must be MP3 or AAC: " + audio[0]);

  // Audio packets go with the video frame during which they start; every
  // group needs at least one, so the video ends where the audio runs out.
  const double frameTime = static_cast<double>(scale) / rate;
  std::vector<std::vector<size_t>> counts(frames.size(), std::vector<size_t>(tracks.size(), 0));
  size_t groups = frames.size();
  for (size_t g = 0; g < frames.size(); ++g) {
    size_t n = SIZE_MAX;
    for (size_t k = 0; k < tracks.size(); ++k) {
      Track& t = tracks[k];
      size_t c = 0;
      double end = (g + 1) * frameTime;
      bool last = g + 1 == frames.size();
      while (t.next + c < t.packets.size() && (last || t.packets[t.next + c].time < end || c == 0)) ++c;
      n = std::min(n, c);
    }
    if (n == 0 || n > 255) {
      if (n == 0) {
        groups = g;
        break;
      }
      n = 255;
    }
    for (size_t k = 0; k < tracks.size(); ++k) {
      counts[g][k] = n;
      tracks[k].next += n;
    }
  }
  if (groups == 0) return Fail("no audio to go with the video");

  std::ifstream vin(video, std::ios::binary);
  std::vector<std::ifstream> ain;
  for (const std::string& a : audio) ain.emplace_back(a, std::ios::binary);
  std::string temp = TempBeside(output, "pmp");
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!vin || !out) return Fail("cannot open the files");

  std::string head = "pmpm";
  Put32(head, 1);
  Put32(head, videoFormat);
  Put32(head, static_cast<uint32_t>(groups));
  Put32(head, static_cast<uint32_t>(width));
  Put32(head, static_cast<uint32_t>(height));
  Put32(head, static_cast<uint32_t>(scale));
  Put32(head, static_cast<uint32_t>(rate));
  Put32(head, audioFormat);
  Put16(head, static_cast<uint32_t>(tracks.size()));
  head.append(10, '\0');
  Put32(head, static_cast<uint32_t>(tracks[0].rate));
  Put32(head, static_cast<uint32_t>(tracks[0].channels - 1));

  std::vector<size_t> cursor(tracks.size(), 0);
  std::string index, body;
  for (size_t g = 0; g < groups; ++g) {
    size_t n = counts[g][0];
    std::string group;
    group += static_cast<char>(n);
    group.append(8, '\0');
    Put32(group, frames[g].size);
    for (size_t k = 0; k < tracks.size(); ++k)
      for (size_t j = 0; j < n; ++j) Put32(group, tracks[k].packets[cursor[k] + j].size);
    if (!ReadAt(vin, frames[g], group)) return Fail("cannot read " + video);
    for (size_t k = 0; k < tracks.size(); ++k) {
      for (size_t j = 0; j < n; ++j)
        if (!ReadAt(ain[k], tracks[k].packets[cursor[k] + j], group)) return Fail("cannot read " + audio[k]);
      cursor[k] += n;
    }
    Put32(index, static_cast<uint32_t>(group.size() << 1) | (frames[g].key ? 1u : 0u));
    body += group;
  }
  out << head << index << body;
  out.close();
  if (!out || std::rename(temp.c_str(), output.c_str()) != 0) {
    std::remove(temp.c_str());
    return Fail("cannot write " + output);
  }
  return 0;
}
