// The media server of the real program in streaming task mode, as a
// player on the machine reaches it: the streaming server starts on its
// own port on loopback, lists and streams the queue as it is or
// transcoded, fetches a source of a local web server through its proxy and
// keeps it in its cache, refuses local files to the proxy, answers RTSP,
// and keeps nothing a client sent.
#include "folderserver.h"
#include "programfixture.h"

#include "platform/system.h"
#include "server/mediaserver.h"
#include "server/streamproxy.h"
#include "serverfixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

class MediaServerProgramTest : public RunningProgramTest {
 protected:
  void PrepareProgramFolder() override {
    streamingPort = FreeLoopbackPort();
    clip = prog.file("media/clip one.mp4");
    std::string out;
    ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(prog.file("media")) +
                           " && ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
                           "sine=duration=1 -shortest " +
                           ShellQuote(clip),
                       &out),
              0)
        << out;
    prog.write("queue.xml", "<queue><item><file>" + clip +
                                "</file><duration>1000</duration><video><width>160</width><height>120</height>"
                                "</video></item></queue>");
  }
  std::string ExtraPrefs() override {
    std::string prefs = "<node key=\"overall.task.mode\">Streaming</node><node key=\"overall.streaming.port\">" +
                        std::to_string(streamingPort) + "</node><node key=\"overall.video.bitrate\">300</node>";
    if (!transcoding) return prefs + "<node key=\"overall.streaming.transcoding\">0</node>";
    // FLV from FFmpeg, decoded by MEncoder and MPlayer.
    for (const auto& [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"overall.streaming.transcoding", "1"}, {"overall.video.autoEncoder", "0"},
             {"overall.video.encoder", "FFmpeg"}, {"overall.video.format", "Flash Video"},
             {"overall.video.autoSource", "0"}, {"overall.video.source", "MEncoder"},
             {"overall.container.format", "FLV"}, {"overall.audio.format", "MP3"},
             {"overall.audio.autoSource", "0"}, {"overall.audio.source", "MPlayer"}})
      prefs += std::string("<node key=\"") + key + "\">" + value + "</node>";
    return prefs;
  }
  std::string StreamUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(streamingPort) + path;
  }
  // Whether something listens on the port at the loopback address only.
  bool ListensOnLoopbackOnly(int p) const {
    char wanted[16];
    snprintf(wanted, sizeof wanted, ":%04X", p);
    bool loopback = false, other = false;
    for (const std::string& line : {ReadFile("/proc/net/tcp")}) {
      size_t at = 0;
      while ((at = line.find(wanted, at)) != std::string::npos) {
        // "  sl  local_address rem_address   st": the local address ends here
        // when the state after the remote address is 0A (listening).
        const size_t start = line.rfind(' ', at) + 1;
        const std::string address = line.substr(start, at - start);
        const std::string rest = line.substr(at + 6, 20);
        if (rest.find(" 0A ") != std::string::npos) (address == "0100007F" ? loopback : other) = true;
        at += 5;
      }
    }
    return loopback && !other;
  }

  // The status code of a streaming-server address once it is 200, or the
  // last one after a few seconds.
  std::string WaitForOk(const std::string& url) const {
    std::string code;
    for (int i = 0; i < 100 && (code = Curl("-o /dev/null -w '%{http_code}' " + ShellQuote(url))) != "200"; ++i)
      SleepMs(50);
    return code;
  }

  // ffprobe's entries (one per line) for a stream file.
  std::string Probe(const std::string& file, const std::string& entries) const {
    std::string out;
    RunShell("ffprobe -v error -show_entries " + entries + " -of default=nw=1 " + ShellQuote(file), &out);
    return out;
  }
  double Seconds(const std::string& file) const {
    return atof(Probe(file, "format=duration").substr(strlen("duration=")).c_str());
  }

  int streamingPort = 0;
  std::string clip;
  bool transcoding = false;
};

constexpr int kItemTries = 3;

class MediaServerTranscodingProgramTest : public MediaServerProgramTest {
 protected:
  MediaServerTranscodingProgramTest() { transcoding = true; }
};

TEST_F(MediaServerProgramTest, StreamingModeServesTheQueueOnLoopbackAndKeepsNoClientValues) {
  ASSERT_EQ(WaitForOk(StreamUrl("/playlist.m3u")), "200") << Log();
  EXPECT_TRUE(ListensOnLoopbackOnly(streamingPort));

  const std::string item = StreamUrl("/MediaServer/VideoItems/1/clip%20one.mp4");
  EXPECT_EQ(Curl(ShellQuote(StreamUrl("/playlist.m3u"))), "#EXTM3U\n#EXTINF:1,clip one\n" + item + "\n");
  EXPECT_EQ(Curl(ShellQuote(item)), ReadFile(clip));
  EXPECT_EQ(Curl("-r 10- " + ShellQuote(item)), ReadFile(clip).substr(10));
  EXPECT_EQ(Curl(ShellQuote(Url("/fq/queue.m3u"))), "#EXTM3U\n#EXTINF:1,clip one\n" + clip + "\n");

  // A client's values stay with its request, whatever it names.
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " +
                 ShellQuote(item + "?overall.video.bitrate=1234&videoenc.ffmpeg.options=-y%20/tmp/owned"
                                   "&overall.task.destdir=/tmp/owned")),
            "200");
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' " + ShellQuote(StreamUrl("/proxy/%2Fetc%2Fpasswd/stream.flv"))), "403");
  // A player's RTSP session gets the description (no RTP follows here:
  // nothing is queued to start).
  const std::string rtsp = "rtsp://127.0.0.1:" + std::to_string(streamingPort) + "/play.sdp";
  std::string described;
  RunShell("timeout 20 ffprobe -v verbose -timeout 2000000 " + ShellQuote(rtsp), &described);
  EXPECT_NE(described.find("a=control:" + rtsp + "/video"), std::string::npos) << described;

  ASSERT_EQ(StopProgram(), 0) << Log();
  const std::string saved = ReadFile(prog.file("prefs.xml"));
  EXPECT_NE(saved.find("<FennoquillPrefs"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("1234"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("owned"), std::string::npos) << saved;
}

TEST_F(MediaServerTranscodingProgramTest, StreamingModeTranscodesItemsAndProxiesNetworkSources) {
  ASSERT_EQ(WaitForOk(StreamUrl("/playlist.m3u")), "200") << Log();
  // The queued file, transcoded on the fly. A stream whose run has not
  // started within the server's start wait is a 404 (a loaded machine):
  // the player asks again, as players do.
  const std::string item = prog.file("item.flv");
  const std::string streams = "codec_name=mp3\ncodec_name=flv1\n";
  for (int i = 0; i < kItemTries && Probe(item, "stream=codec_name") != streams; ++i)
    Curl("-o " + ShellQuote(item) + " " + ShellQuote(StreamUrl("/MediaServer/VideoItems/1")));
  EXPECT_EQ(Probe(item, "stream=codec_name"), streams) << ReadFile(item);
  EXPECT_NEAR(Seconds(item), 1.0, 0.2);

  // A source on a web server of the machine, through the proxy; then from
  // the cache, which is also the server's document root.
  TempDir web;
  ASSERT_EQ(RunShell("cp " + ShellQuote(clip) + " " + ShellQuote(web.file("clip.mp4"))), 0);
  FolderWebServer server;
  const std::string source = server.Start(web.path()) + "clip.mp4";
  const std::string proxied = StreamUrl("/proxy/" + EncodeUrlComponent(source) + "/stream.flv");
  const std::string first = prog.file("first.flv");
  Curl("-o " + ShellQuote(first) + " " + ShellQuote(proxied));
  EXPECT_EQ(Probe(first, "stream=codec_name"), streams) << ReadFile(first);
  EXPECT_NEAR(Seconds(first), 1.0, 0.2);
  server.Stop();
  const std::string cached = StreamUrl("/" + ProxyCacheName(source, "flv"));
  ASSERT_EQ(WaitForOk(cached), "200") << "the fetch's file is complete and kept";
  EXPECT_EQ(Curl(ShellQuote(proxied)), Curl(ShellQuote(cached)));
  ASSERT_EQ(StopProgram(), 0) << Log();
}

}  // namespace
