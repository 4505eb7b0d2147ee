// Stand-in for the VLC program (installed as codecs/vlc/vlc): takes the VLC
// command lines the program writes (the availability check, the decoding
// line and the probe) and runs Debian's vlc without an interface:
//  - "--vout=yuv --yuv-file=pipe:N" becomes VLC's YUV4MPEG2 output of
//    i420 frames into a pump, which writes the video description and the
//    raw frames on descriptor N, none of them dropped when late;
//    "--aout=file --audiofile-file=pipe:N" becomes VLC's WAV output of
//    16-bit samples (on its standard output,
//    the one pipe it writes WAV into) into a pump, which writes the
//    canonical WAV header and the PCM on descriptor N and leaves out the
//    header VLC repeats at the end;
//  - "--no-crashdump" (gone from VLC) is dropped, "--no-ffmpeg-hurry-up"
//    is "--no-avcodec-hurry-up";
//  - VLC refuses to run as root: run by root, the source files are opened
//    first and handed over by descriptor (as /dev/fd/N, which needs no
//    access to their folders, or as "fd://N" for a file only root may
//    read), and VLC and the pumps run as the unprivileged user "nobody"
//    (the pumps' pipes are made after that, so that VLC may open them by
//    name).
#include "platform/programs/decoderpipes.h"
#include "platform/programs/mplayerline.h"
#include "platform/programs/standin.h"

#include <grp.h>
#include <pwd.h>

using namespace standin;

namespace {

// Leaves root for the unprivileged user; false when that is not possible.
bool DropRoot() {
  const passwd* pw = getpwnam("nobody");
  if (!pw) return false;
  return setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0 && getuid() != 0;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// A source argument that may name a local file (the values of VLC's own
// options given as separate arguments, other than those above, are told
// apart by existing as a file).
bool IsLocalSource(const std::string& a) {
  return !a.empty() && a[0] != '-' && a.find("://") == std::string::npos && a != "-";
}

}  // namespace

int main(int argc, char** argv) {
  const bool root = geteuid() == 0;
  PumpPlan plan;
  int videoSlot = -1;
  std::vector<std::string> args = {FindSystemTool("vlc"), "-I", "dummy"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-crashdump") continue;
    if (a == "--no-ffmpeg-hurry-up") {
      args.push_back("--no-avcodec-hurry-up");
    } else if (a == "--vout=yuv") {
      // Every frame, also one that comes late: the frames are not shown.
      args.insert(args.end(), {a, "--yuv-yuv4mpeg2", "--yuv-chroma=I420", "--no-drop-late-frames", "--no-skip-frames"});
    } else if (a == "--aout=file") {
      args.insert(args.end(), {"--aout=afile", "--audiofile-format=s16", "--audiofile-wav"});
    } else if (StartsWith(a, "--yuv-file=pipe:") || StartsWith(a, "--audiofile-file=pipe:")) {
      const bool video = a[2] == 'y';
      const std::string number = a.substr(a.find(':') + 1);
      const int fd = ParseInheritedFd(number);
      if (fd < 0) {
        std::fprintf(stderr, "vlc: the pipe %s is not an open descriptor\n", number.c_str());
        return 2;
      }
      if (video) {
        plan.videoOut = fd;
        args.push_back("--yuv-file=");
        videoSlot = static_cast<int>(args.size()) - 1;
      } else {
        // VLC's WAV output opens only its standard output as a pipe, and
        // writes its final header at the end there.
        plan.audioOut = fd;
        plan.dropTrailingHeader = true;
        args.push_back("--audiofile-file=-");
      }
    } else if ((a == "--vout" || a == "--aout" || a == "--deinterlace-mode") && i + 1 < argc) {
      args.insert(args.end(), {a, argv[++i]});
    } else if (root && IsLocalSource(a) && FileExists(a)) {
      const int fd = open(a.c_str(), O_RDONLY);
      if (fd < 0) {
        std::fprintf(stderr, "vlc: cannot open %s: %s\n", a.c_str(), std::strerror(errno));
        return 1;
      }
      // A file others may read is opened again by VLC through its
      // descriptor's name, as a plain file; "fd://" serves one only root
      // may read.
      struct stat st;
      const bool othersRead = fstat(fd, &st) == 0 && (st.st_mode & S_IROTH);
      args.push_back(othersRead ? FdPath(fd) : "fd://" + std::to_string(fd));
    } else {
      args.push_back(a);
    }
  }
  if (root && !DropRoot()) {
    std::fprintf(stderr, "vlc: VLC does not run as root, and the user \"nobody\" cannot be taken\n");
    return 1;
  }
  if (plan.videoOut >= 0 || plan.audioOut >= 0) {
    int video = -1, audio = -1;
    if (!StartPumps(plan, &video, &audio)) return 1;
    if (videoSlot >= 0) args[static_cast<size_t>(videoSlot)] += FdPath(video);
    if (audio >= 0 && (dup2(audio, 1) < 0 || close(audio) != 0)) return 1;
  }
  return Exec(args);
}
