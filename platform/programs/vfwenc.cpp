// Stand-in for the Video for Windows encoder program: compresses the raw
// frames on its standard input with the codec the selector names, through
// Debian's ffmpeg.
//
//   vfwenc selector output [codec-state]    encode
//   vfwenc selector                         codec configuration
//
// The selector is a codec handler as "0x%X" of its FourCC (the four
// characters in memory order, lowest byte first) or a codec name in double
// quotes; both are compared without case. Standard input holds the 36-byte
// frame record (colour kind, width, height, field order, rate numerator and
// denominator, aspect, frame count: little-endian 32-bit numbers), then the
// frames. This program reads the record and replaces itself with ffmpeg,
// which reads the frames from the same descriptor (no copy of the media).
//
// The frames' pixel aspect goes into the stream; field order and frame
// count are not needed (the frames are read to the end).
//
// Codecs: XVID, DIVX, DX50, FMP4, MP4V (mpeg4); X264, H264, AVC1 (libx264);
// MJPG (mjpeg); HFYU (huffyuv); FFV1; MP42 (msmpeg4v2); MP43, DIV3
// (msmpeg4); WMV1, WMV2; CVID (cinepak). Each runs with ffmpeg's settings
// for it. The output's extension picks the file: "m4v" a raw MPEG-4 stream,
// "264"/"h264" a raw H.264 stream, anything else the container ffmpeg knows
// by that extension (AVI for "avi", with the selector's FourCC as its tag).
//
// There is no codec dialog here and a saved codec state cannot be applied:
// the configuration form says so and ends with 0; a state given for
// encoding is ignored.
#include "platform/programs/standin.h"

#include <cstdint>

using namespace standin;

namespace {

const char kUsage[] = "usage: vfwenc 0xFOURCC|\"codec\" output [codec-state]";

struct Codec {
  const char* fourcc;
  const char* encoder;
  const char* family;  // the raw stream it makes: "m4v", "h264" or ""
};

const Codec kCodecs[] = {
    {"xvid", "mpeg4", "m4v"},    {"divx", "mpeg4", "m4v"},     {"dx50", "mpeg4", "m4v"},
    {"fmp4", "mpeg4", "m4v"},    {"mp4v", "mpeg4", "m4v"},     {"x264", "libx264", "h264"},
    {"h264", "libx264", "h264"}, {"avc1", "libx264", "h264"},  {"mjpg", "mjpeg", ""},
    {"hfyu", "huffyuv", ""},     {"ffv1", "ffv1", ""},         {"mp42", "msmpeg4v2", ""},
    {"mp43", "msmpeg4", ""},     {"div3", "msmpeg4", ""},      {"wmv1", "wmv1", ""},
    {"wmv2", "wmv2", ""},        {"cvid", "cinepak", ""},
};

// The FourCC text of a selector: "0x64697678" gives "xvid"; a name is
// taken as it is. Empty when the number holds no printable FourCC.
std::string FourCCOf(const std::string& selector) {
  if (selector.size() > 2 && selector[0] == '0' && (selector[1] == 'x' || selector[1] == 'X')) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(selector.c_str() + 2, &end, 16);
    if (!end || *end || v > 0xFFFFFFFFull) return "";
    std::string s;
    for (int i = 0; i < 4; ++i) {
      char c = static_cast<char>((v >> (8 * i)) & 0xFF);
      if (c < 0x20 || c > 0x7E) return "";
      s += c;
    }
    return Lower(s);
  }
  return Lower(selector);
}

const Codec* FindCodec(const std::string& fourcc) {
  for (const Codec& c : kCodecs)
    if (fourcc == c.fourcc || fourcc == c.encoder) return &c;
  return nullptr;
}

int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly the record from standard input (unbuffered, so that the
// frames after it stay for ffmpeg).
bool ReadRecord(uint8_t* rec, int size) {
  int got = 0;
  while (got < size) {
    ssize_t n = read(0, rec + got, static_cast<size_t>(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<int>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return Usage(kUsage);
  std::string selector = argv[1];
  std::string fourcc = FourCCOf(selector);
  const Codec* codec = FindCodec(fourcc);
  if (!codec) {
    std::fprintf(stderr, "vfwenc: no compressor for %s\n", selector.c_str());
    return 2;
  }
  if (argc == 2) {
    std::printf("vfwenc: the %s compressor (ffmpeg %s) has no configuration dialog\n", fourcc.c_str(),
                codec->encoder);
    return 0;
  }
  std::string output = argv[2];
  std::string ext = ExtOf(output);
  std::string family = ext == "m4v" ? "m4v" : (ext == "264" || ext == "h264") ? "h264" : "";
  if (!family.empty() && family != codec->family) {
    std::fprintf(stderr, "vfwenc: %s output cannot be written into a .%s file\n", fourcc.c_str(), ext.c_str());
    return 2;
  }

  uint8_t rec[36];
  if (!ReadRecord(rec, sizeof rec)) {
    std::fprintf(stderr, "vfwenc: no frame format on standard input\n");
    return 1;
  }
  int32_t kind = Le32(rec), width = Le32(rec + 4), height = Le32(rec + 8);
  int32_t fpsNum = Le32(rec + 16), fpsDen = Le32(rec + 20);
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || fpsNum <= 0 || fpsDen <= 0) {
    std::fprintf(stderr, "vfwenc: bad frame format %dx%d at %d/%d\n", width, height, fpsNum, fpsDen);
    return 1;
  }
  // Colour kinds: 0 I420, 1 YV12 (the chroma planes swapped), 2 YUY2, 3 BGR24.
  const char* pixFmt = kind == 0 || kind == 1 ? "yuv420p" : kind == 2 ? "yuyv422" : kind == 3 ? "bgr24" : nullptr;
  if (!pixFmt) {
    std::fprintf(stderr, "vfwenc: frames of colour kind %d cannot be compressed\n", kind);
    return 1;
  }
  std::vector<std::string> args = FFmpegBase();
  args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", pixFmt, "-s",
                           std::to_string(width) + "x" + std::to_string(height), "-framerate",
                           std::to_string(fpsNum) + "/" + std::to_string(fpsDen), "-i", "pipe:0"});
  std::string filters;
  if (kind == 1) filters = "shuffleplanes=0:2:1";
  int32_t aspectNum = Le32(rec + 24), aspectDen = Le32(rec + 28);
  if (aspectNum > 0 && aspectDen > 0 && aspectNum != aspectDen)
    filters += (filters.empty() ? "" : ",") + std::string("setsar=") + std::to_string(aspectNum) + "/" +
               std::to_string(aspectDen);
  if (!filters.empty()) args.insert(args.end(), {"-vf", filters});
  args.insert(args.end(), {"-an", "-c:v", codec->encoder});
  if (std::strcmp(codec->encoder, "mpeg4") == 0 || std::strcmp(codec->encoder, "mjpeg") == 0)
    args.insert(args.end(), {"-q:v", "3"});
  if (family == "m4v") args.insert(args.end(), {"-f", "m4v"});
  else if (family == "h264") args.insert(args.end(), {"-f", "h264"});
  else if (ext == "avi" && fourcc.size() == 4 && fourcc != codec->encoder) {
    std::string tag = fourcc;
    for (char& c : tag)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    args.insert(args.end(), {"-vtag", tag});
  }
  args.push_back(FileArg(output));
  return Exec(args);
}
