// Stand-in for the MPEG-4 file information tool: prints the track list of an
// MPEG-4 family file (MP4, M4A, MOV, 3GP) from what Debian's ffprobe reports
// about it (its JSON report), in the tool's layout:
//
//   mp4info file
//
//   mp4info version 1.9.1
//   file:
//   Track	Type	Info
//   1	video	H264 High@1.1, 2.000 secs, 44 kbps, 176x144 @ 25.000000 fps
//   2	audio	MPEG-4 AAC LC, 2.000 secs, 69 kbps, 44100 Hz
//   3	text	mov_text
//   Metadata Name: Song
//
// Tracks carry their track id. A file ffprobe cannot read, or one of another
// format, gets a message on standard error, nothing on standard output and
// exit code 1.
#include "platform/programs/standin.h"

#include <nlohmann/json.hpp>

using namespace standin;
using nlohmann::json;

namespace {

constexpr const char* kBanner = "mp4info version 1.9.1";

// A field ffprobe writes as a text or a number, as text.
std::string Field(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

double NumberField(const json& j, const char* name) {
  const std::string s = Field(j, name);
  return s.empty() ? 0 : std::strtod(s.c_str(), nullptr);
}

// "25/1" → 25; 0 for "0/0" or a missing rate.
double Rate(const std::string& text) {
  long long num = 0, den = 0;
  if (std::sscanf(text.c_str(), "%lld/%lld", &num, &den) != 2 || den <= 0) return 0;
  return static_cast<double>(num) / static_cast<double>(den);
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The tool's name of a stream's coding.
std::string CodingName(const json& s) {
  const std::string codec = Field(s, "codec_name");
  const std::string profile = Field(s, "profile");
  if (codec == "h264" || codec == "hevc") {
    std::string name = codec == "h264" ? "H264" : "H265";
    if (!profile.empty()) name += " " + profile;
    const long long level = static_cast<long long>(NumberField(s, "level"));
    if (level > 0) name += "@" + std::to_string(level / 10) + (level % 10 ? "." + std::to_string(level % 10) : "");
    return name;
  }
  if (codec == "mpeg4") return profile.empty() ? "MPEG-4 Visual" : "MPEG-4 " + profile;
  if (codec == "aac") return profile.empty() ? "MPEG-4 AAC" : "MPEG-4 AAC " + profile;
  if (codec == "mp3") return "MPEG-1 Audio Layer 3";
  if (codec == "mp2") return "MPEG-1 Audio Layer 2";
  if (codec == "ac3") return "AC-3";
  return codec.empty() ? "unknown" : Upper(codec);
}

// The track number: the stream's track id, else its position from 1.
long long TrackNumber(const json& s, size_t index) {
  const std::string id = Field(s, "id");
  if (id.compare(0, 2, "0x") == 0) {
    const long long v = std::strtoll(id.c_str() + 2, nullptr, 16);
    if (v > 0) return v;
  }
  return static_cast<long long>(index) + 1;
}

// A stream figure that ffprobe may leave to the container.
double Seconds(const json& s, const json& format) {
  const double d = NumberField(s, "duration");
  return d > 0 ? d : NumberField(format, "duration");
}

long long Kbps(const json& s) { return static_cast<long long>(NumberField(s, "bit_rate") / 1000 + 0.5); }

void PrintTrack(const json& s, size_t index, const json& format) {
  const std::string type = Field(s, "codec_type");
  const long long track = TrackNumber(s, index);
  if (type == "video") {
    double fps = Rate(Field(s, "avg_frame_rate"));
    if (fps <= 0) fps = Rate(Field(s, "r_frame_rate"));
    std::printf("%lld\tvideo\t%s, %.3f secs, %lld kbps, %lldx%lld @ %f fps\n", track, CodingName(s).c_str(),
                Seconds(s, format), Kbps(s), static_cast<long long>(NumberField(s, "width")),
                static_cast<long long>(NumberField(s, "height")), fps);
  } else if (type == "audio") {
    std::printf("%lld\taudio\t%s, %.3f secs, %lld kbps, %lld Hz\n", track, CodingName(s).c_str(), Seconds(s, format),
                Kbps(s), static_cast<long long>(NumberField(s, "sample_rate")));
  } else if (type == "subtitle") {
    std::printf("%lld\ttext\t%s\n", track, Field(s, "codec_name").c_str());
  }
}

// The metadata lines: the tool's names of the common tags.
void PrintMetadata(const json& format) {
  static const struct {
    const char* tag;
    const char* label;
  } kTags[] = {{"title", "Name"},   {"artist", "Artist"}, {"album", "Album"}, {"date", "Year"},
               {"track", "Track"},  {"genre", "Genre"},   {"comment", "Comment"}};
  auto tags = format.find("tags");
  if (tags == format.end() || !tags->is_object()) return;
  for (const auto& t : kTags) {
    const std::string v = Field(*tags, t.tag);
    if (!v.empty()) std::printf("Metadata %s: %s\n", t.label, v.c_str());
  }
}

bool IsMp4Family(const std::string& formatName) {
  return formatName.find("mp4") != std::string::npos || formatName.find("mov") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > first && std::strcmp(argv[first], "--") == 0) ++first;
  if (argc != first + 1) return Usage("usage: mp4info file");
  const std::string file = argv[first];
  if (!FileExists(file)) {
    std::fprintf(stderr, "mp4info: can't open %s\n", file.c_str());
    return 1;
  }
  std::string out;
  const bool ran = RunCapture({FindSystemTool("ffprobe"), "-v", "error", "-print_format", "json", "-show_format",
                               "-show_streams", FileArg(file)},
                              &out);
  const json report = ran ? json::parse(out, nullptr, false) : json();
  if (!ran || report.is_discarded() || !report.is_object() || !report.contains("format") ||
      !IsMp4Family(Field(report["format"], "format_name"))) {
    std::fprintf(stderr, "mp4info: %s is not an mp4 file\n", file.c_str());
    return 1;
  }
  const json& format = report["format"];
  std::printf("%s\n%s:\nTrack\tType\tInfo\n", kBanner, file.c_str());
  auto streams = report.find("streams");
  if (streams != report.end() && streams->is_array())
    for (size_t i = 0; i < streams->size(); ++i) PrintTrack((*streams)[i], i, format);
  PrintMetadata(format);
  return 0;
}
