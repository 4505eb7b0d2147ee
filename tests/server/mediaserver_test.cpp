// The media server's handlers on a streaming server of their own, driven
// by curl, ffprobe, ffmpeg, mplayer and Python: queue items sent as they
// are and transcoded on the fly (by the real decoders, or the fake decoder
// where a run needs frames of a known shape; the encoders are the real
// ones), the playlists, the RTSP methods with their SDP and the RTP a
// player receives, the proxy's fetches from a local web server, its cache,
// refusals and cache names, and the per-request preference values.
#include "folderserver.h"
#include "webfixture.h"

#include "core/codecdefs.h"
#include "core/context.h"
#include "core/coreinit.h"
#include "core/encodertypes.h"
#include "core/engine/contextrun.h"
#include "core/engine/queuerunner.h"
#include "core/engine/taskcontrol.h"
#include "core/prefs.h"
#include "core/task.h"
#include "fakesources.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "platform/text.h"
#include "server/httpd.h"
#include "server/mediaserver.h"
#include "server/playlists.h"
#include "server/rtsp.h"
#include "server/streamoverrides.h"
#include "server/streamproxy.h"
#include "sources/sourcetypes.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// This process's children whose program has the name.
int ChildrenNamed(const std::string& name) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = ReadFile(entry.path().string() + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const int parent = atoi(stat.c_str() + close + 4);  // ") S ppid"
    if (parent == getpid() && stat.substr(open + 1, close - open - 1) == name) ++n;
  }
  return n;
}

// Records a notification; with FQ_RUN_LOG set, its text also goes to the
// standard error (the runs' command lines and messages, for debugging).
int LogAndRecordNotify(int code, const void* data, intptr_t extra) {
  if (getenv("FQ_RUN_LOG") && data && code != kNotifyPreviewFrame && code != kNotifyState && code != kNotifyRefresh &&
      code != kNotifyTaskList)
    fprintf(stderr, "[%d] %s\n", code, static_cast<const char*>(data));
  return RecordNotify(code, data, extra);
}

// What the front end does with the commands the RTSP methods send: "start"
// runs the queue on a session worker of its own, "stop" stops it.
std::thread g_session;
int RunSessionOnCommand(int code, const void* data, intptr_t extra) {
  const char* command = static_cast<const char*>(data);
  if (code == kNotifyAppCommand && command && strcmp(command, "start") == 0 && !g_session.joinable())
    g_session = std::thread([] { RunQueue(0); });
  else if (code == kNotifyAppCommand && command && strcmp(command, "stop") == 0)
    StopTask(nullptr);
  return LogAndRecordNotify(code, data, extra);
}

class MediaServerTest : public WebServerTest {
 protected:
  MediaServerTest() { startInSetUp = false; }
  void SetUp() override {
    WebServerTest::SetUp();
    ASSERT_EQ(LoadCodecDefs(false, FQ_SOURCE_DIR "/data/fqcodecs.xml", 0), 0);
    ASSERT_EQ(CoreInit(&g_coreContext, nullptr, 0), 0);
    g_coreContext.callback = LogAndRecordNotify;
    // The decoders and encoders are the program folder's.
    SetAppPathForTesting(FQ_PROG_DIR);
    SetPrefString("overall.task.tempdir", (dir.path() + "/").c_str());
    SetPrefInt("overall.ui.console", 0);
    SetPrefInt("overall.task.mode", kMediaMode);
    g_coreContext.taskMode = kMediaMode;
    StartServer();
  }
  void TearDown() override {
    WebServerTest::TearDown();
    web_.Stop();
    if (g_session.joinable()) {
      StopTask(nullptr);
      g_session.join();
    }
    StopProxyFetches();
    SetRunSourceMakersForTesting(RunSourceMakers());
    ClearQueue();
    CoreUninit(&g_coreContext);
    SetAppPathForTesting("");
    g_coreContext.taskMode = 0;
    g_coreContext.callback = nullptr;
  }
  void Register(CHttpServer* s) override {
    RegisterStreamingHandlers(s);
    // The web interface's list of the queue, on the same server here.
    s->AddHandler("fq/queue.m3u", OnQueuePlaylist, nullptr);
  }

  static constexpr int kMediaMode = 5;

  // A small real file made by ffmpeg (2 s of 160x120 video and a tone).
  std::string MakeClip(const std::string& name, const std::string& extraArgs = "") {
    std::string path = dir.file(name);
    std::string out;
    int rc = RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i "
                      "sine=frequency=440:duration=2 -shortest " +
                          extraArgs + " " + ShellQuote(path),
                      &out);
    EXPECT_EQ(rc, 0) << out;
    return path;
  }

  // A queued task of a 160x120 video stream (and a stereo audio stream).
  TaskItem* QueueVideoTask(const std::string& source, bool withAudio) {
    TaskItem* t = Queue(source.c_str());
    VideoStreamInfo* v = AppendVideoStream(t);
    v->width = 160;
    v->height = 120;
    v->fpsNum = 25;
    v->fpsDen = 1;
    v->darNum = 4;
    v->darDen = 3;
    if (withAudio) AddStereoStream(t);
    t->durationMs = 2000;
    return t;
  }
  // A 44.1 kHz 16-bit stereo stream of the task.
  static void AddStereoStream(TaskItem* t) {
    AudioStreamInfo* a = AppendAudioStream(t);
    a->sampleRate = 44100;
    a->channels = 2;
    a->sampleBits = 16;
  }

  // The runs decode with the fake decoder: video frames (with its PCM on
  // the same program when the source delivers the audio) or PCM alone.
  void UseFakeDecoder(const std::string& videoArgs, const std::string& audioArgs) {
    RunSourceMakers m;
    m.video = [videoArgs](int) { return std::make_unique<FakeVideoSource>(videoArgs); };
    m.audio = [audioArgs](int) { return std::make_unique<FakeAudioSource>(audioArgs); };
    SetRunSourceMakersForTesting(m);
  }

  // FFmpeg writes FLV video (and MP3 audio) to its standard output.
  void FlvPrefs(bool audio) {
    SetPrefInt("overall.streaming.transcoding", 1);
    SetPrefInt("overall.video.enabled", 1);
    SetPrefInt("overall.audio.enabled", audio ? 1 : 0);
    SetPrefInt("overall.video.autoEncoder", 0);
    SetPrefInt("overall.video.encoder", kVideoEncFFmpeg);
    SetPrefText("overall.video.format", "Flash Video");
    SetPrefInt("overall.video.autoSource", 0);
    SetPrefInt("overall.video.source", kVideoSrcMEncoder);
    SetPrefInt("overall.container.format", kContainerFLV);
    SetPrefInt("overall.container.external", 0);
    SetPrefInt("overall.video.mode", 0);
    SetPrefInt("overall.video.bitrate", 300);
    SetPrefText("overall.audio.format", "MP3");
    // The audio comes from a source of its own (the fake decoder writes
    // the PCM of one program before its frames).
    SetPrefInt("overall.audio.autoSource", 0);
    SetPrefInt("overall.audio.source", kAudioSrcMPlayer);
  }

  // Xvid encodes in the process and hands its raw stream over through a
  // pipe.
  void XvidPrefs() {
    SetPrefInt("overall.streaming.transcoding", 1);
    SetPrefInt("overall.video.enabled", 1);
    SetPrefInt("overall.audio.enabled", 0);
    SetPrefInt("overall.video.autoEncoder", 0);
    SetPrefInt("overall.video.encoder", kVideoEncXvid);
    SetPrefText("overall.video.format", "XviD");
    SetPrefInt("overall.video.autoSource", 0);
    SetPrefInt("overall.video.source", kVideoSrcMEncoder);
    SetPrefInt("overall.container.format", kContainerNone);
    SetPrefInt("overall.video.bitrate", 300);
    SetPrefString("videoenc.xvid.path", "libxvidcore.so.4");
  }

  // The proxy's address of a source for the stream extension.
  static std::string ProxyPath(const std::string& source, const std::string& extension, const std::string& query = "") {
    return "/proxy/" + EncodeUrlComponent(source) + "/stream." + extension + query;
  }

  // Waits until the proxy's tasks have left the queue (its fetches ended
  // and their streams are gone).
  bool ProxyTasksGone() {
    for (int i = 0; i < 400 && GetTaskCount() > 0; ++i) SleepMs(50);
    return GetTaskCount() == 0;
  }

  // The file names in the cache folder.
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  FolderWebServer web_;

  // ffprobe's entries (one per line) for a stream file.
  std::string Probe(const std::string& file, const std::string& entries) {
    std::string out;
    RunShell("ffprobe -v error -count_frames -show_entries " + entries + " -of default=nw=1 " + ShellQuote(file), &out);
    return out;
  }
};

TEST_F(MediaServerTest, AnItemSentAsItIsIsTheSourceFileAndHonoursRanges) {
  SetPrefInt("overall.streaming.transcoding", 0);
  const std::string clip = MakeClip("clip.mp4");
  QueueVideoTask(clip, true);
  const std::string wav = dir.file("tone.wav");
  ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i sine=duration=1 " + ShellQuote(wav)), 0);
  Queue(wav.c_str());

  Reply whole = Get("/MediaServer/VideoItems/1/clip.mp4");
  EXPECT_EQ(whole.status, "200");
  EXPECT_EQ(whole.type, "video/mp4");
  EXPECT_EQ(whole.body, ReadFile(clip));
  Reply tail = Get("/MediaServer/VideoItems/1", "-r 100-");
  EXPECT_EQ(tail.status, "206");
  EXPECT_EQ(tail.body, ReadFile(clip).substr(100));
  // The audio path sends the file in chunks.
  std::string head = Curl("-D - -o /dev/null " + ShellQuote(Url("/MediaServer/AudioItems/2")));
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
  EXPECT_EQ(Get("/MediaServer/AudioItems/2.wav").body, ReadFile(wav));
}

TEST_F(MediaServerTest, ItemsAnswerOnlyForAQueuedTaskInStreamingMode) {
  SetPrefInt("overall.streaming.transcoding", 0);
  QueueVideoTask(MakeClip("clip.mp4"), true);
  struct Row {
    const char* path;
    int mode;
    const char* status;
  } rows[] = {
      {"/MediaServer/VideoItems/1", kMediaMode, "200"}, {"/MediaServer/VideoItems/2", kMediaMode, "404"},
      {"/MediaServer/VideoItems/0", kMediaMode, "404"}, {"/MediaServer/VideoItems/x", kMediaMode, "404"},
      {"/MediaServer/VideoItems/1", 0, "404"},          {"/MediaServer/AudioItems/1", 0, "404"},
      {"/play.sdp", 0, "404"},
  };
  for (const Row& r : rows) {
    g_coreContext.taskMode = r.mode;
    EXPECT_EQ(Get(r.path).status, r.status) << r.path << " in mode " << r.mode;
  }
  // A task whose source cannot be read is not served either.
  Queue(dir.file("missing.mp4").c_str());
  g_coreContext.taskMode = kMediaMode;
  EXPECT_EQ(Get("/MediaServer/VideoItems/2").status, "404");
}

TEST_F(MediaServerTest, ATranscodedVideoItemIsAStreamFfprobeReads) {
  XvidPrefs();
  UseFakeDecoder("--frames 50 --width 160 --height 120 --fps 25/1", "");
  QueueVideoTask(dir.file("clip.avi"), false);
  const std::string out = dir.file("stream.m4v");
  std::string head = Curl("-D - -o " + ShellQuote(out) + " " + ShellQuote(Url("/MediaServer/VideoItems/1/clip.m4v")));
  EXPECT_NE(head.find("200 OK"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
  const std::string probe = Probe(out, "stream=codec_name,width,nb_read_frames");
  EXPECT_EQ(probe, "codec_name=mpeg4\nwidth=160\nnb_read_frames=50\n");
  EXPECT_GT(g_coreContext.streamedBytes.load(), 0u);
  EXPECT_EQ(g_coreContext.streamingJobs.load(), 0);
}


TEST_F(MediaServerTest, AQueuedFileIsTranscodedOnTheFlyByItsRealDecoder) {
  FlvPrefs(true);
  QueueVideoTask(MakeClip("clip.mp4"), true);
  Reply r = Get("/MediaServer/VideoItems/1/clip.flv");
  EXPECT_EQ(r.status, "200");
  EXPECT_EQ(r.type, "video/flv");
  const std::string out = dir.write("stream.flv", r.body);
  EXPECT_EQ(Probe(out, "stream=codec_type,codec_name"), "codec_name=mp3\ncodec_type=audio\ncodec_name=flv1\ncodec_type=video\n");
  const double seconds = atof(Probe(out, "format=duration").substr(strlen("duration=")).c_str());
  EXPECT_NEAR(seconds, 2.0, 0.2) << Probe(out, "format=duration");
  // MPlayer plays the stream from the server as it comes.
  std::string played;
  RunShell("timeout 60 mplayer -nolirc -nocache -identify -vo null -ao null -benchmark " +
               ShellQuote(Url("/MediaServer/VideoItems/1/clip.flv")),
           &played);
  for (const char* line : {"ID_VIDEO_FORMAT=FLV1", "ID_VIDEO_WIDTH=160", "ID_AUDIO_CODEC=", "Exiting... (End of file)"})
    EXPECT_NE(played.find(line), std::string::npos) << line << "\n" << played;
}

TEST_F(MediaServerTest, ATranscodedAudioItemHonoursARangeStartByDroppingThatMuchOutput) {
  SetPrefInt("overall.streaming.transcoding", 1);
  SetPrefInt("overall.video.enabled", 0);
  SetPrefInt("overall.audio.enabled", 1);
  SetPrefInt("overall.audio.autoEncoder", 0);
  SetPrefInt("overall.audio.encoder", kAudioEncPcm);
  SetPrefInt("overall.audio.autoSource", 0);
  SetPrefInt("overall.audio.source", kAudioSrcFFmpeg);
  SetPrefInt("overall.container.format", kContainerNone);
  const std::string wav = dir.file("tone.wav");
  ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ac 2 " + ShellQuote(wav)), 0);
  TaskItem* t = Queue(wav.c_str());
  AddStereoStream(t);
  t->durationMs = 1000;

  Reply whole = Get("/MediaServer/AudioItems/1/tone.wav");
  EXPECT_EQ(whole.status, "200");
  EXPECT_EQ(whole.type, "audio/x-wav");
  const std::string out = dir.write("stream.wav", whole.body);
  EXPECT_EQ(Probe(out, "stream=codec_name,sample_rate,channels"), "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n");
  // One second of PCM and its header.
  EXPECT_GE(whole.body.size(), 176400u);
  Reply tail = Get("/MediaServer/AudioItems/1/tone.wav", "-r 1000-");
  EXPECT_EQ(tail.body, whole.body.substr(1000));
}

TEST_F(MediaServerTest, AClientThatGoesAwayEndsItsStreamsRun) {
  XvidPrefs();
  // A source of a minute and more, decoded in real time.
  UseFakeDecoder("--frames 2000 --width 160 --height 120 --fps 25/1 --frame-delay 40", "");
  QueueVideoTask(dir.file("clip.avi"), false);
  std::string out;
  RunShell("curl -s --max-time 2 -o " + ShellQuote(dir.file("part.m4v")) + " " + ShellQuote(Url("/MediaServer/VideoItems/1")),
           &out);
  EXPECT_GT(ReadFile(dir.file("part.m4v")).size(), 0u);
  // The run, its decoder and its threads end soon after.
  for (int i = 0; i < 100 && g_coreContext.streamingJobs.load() > 0; ++i) SleepMs(50);
  EXPECT_EQ(g_coreContext.streamingJobs.load(), 0);
  EXPECT_EQ(ChildrenNamed("fake_decoder"), 0) << "the decoder is gone";
  // The server goes on serving.
  SetPrefInt("overall.streaming.transcoding", 0);
  EXPECT_EQ(Get("/playlist.m3u").status, "200");
}

TEST_F(MediaServerTest, ClientsMaySetOnlyTheirStreamsPictureRateAndBitrates) {
  struct Row {
    const char* key;
    bool allowed;
  } rows[] = {
      {"videofilter.scale.width", true},      {"videofilter/scale/height", true},
      {"videofilter.frame.fps", true},        {"overall.video.bitrate", true},
      {"audioenc.lame.bitrate", true},        {"audiofilter.resample.samplerate", true},
      {"videoenc.ffmpeg.options", false},     {"overall.task.destdir", false},
      {"audioenc.lame.path", false},          {"audioenc.lame.bitrate.x", false},
      {"audioenc.a.b.bitrate", false},        {".videofilter.scale.width", false},
      {"overall.streaming.localFiles", false}, {"overall.httpd.remotePaths", false},
      {"overall.task.overwrite", false},      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsStreamClientKey(r.key), r.allowed) << r.key;
}

TEST_F(MediaServerTest, AStreamsOverridesReachItsRunAndNothingElse) {
  XvidPrefs();
  UseFakeDecoder("--frames 100 --width 160 --height 120 --fps 25/1 --noise", "");
  QueueVideoTask(dir.file("clip.avi"), false);
  const std::string saved = g_prefTree.ValuesText();
  auto streamSize = [&](const std::string& query) {
    return Get("/MediaServer/VideoItems/1" + query).body.size();
  };
  const size_t low = streamSize("?overall.video.bitrate=20");
  const size_t high = streamSize("?overall.video.bitrate=4000&videoenc.xvid.path=%2Fbin%2Ffalse"
                                 "&overall.task.destdir=%2Ftmp%2Fx&videoenc.ffmpeg.options=-y");
  EXPECT_GT(low, 0u);
  EXPECT_GT(high, low + low / 2) << "the run took the request's bitrate: " << low << " " << high;
  EXPECT_EQ(GetPrefInt("overall.video.bitrate"), 300);
  EXPECT_EQ(g_prefTree.ValuesText(), saved) << "nothing a client sent reached the shared tree";
}


TEST_F(MediaServerTest, PlaylistsListTheQueueWithAddressesThatPlay) {
  SetPrefInt("overall.streaming.transcoding", 0);
  const std::string clip = MakeClip("clip.mp4");
  TaskItem* video = QueueVideoTask(clip, true);
  video->artist = StrDup("Ann");
  video->title = StrDup("Song");
  const std::string wav = dir.file("my tone #1.wav");
  ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i sine=duration=1 " + ShellQuote(wav)), 0);
  Queue(wav.c_str());

  const std::string host = "http://127.0.0.1:" + std::to_string(port);
  Reply list = Get("/playlist.m3u");
  EXPECT_EQ(list.type, "text/plain");
  EXPECT_EQ(list.body, "#EXTM3U\n#EXTINF:2,Ann - Song\n" + host + "/MediaServer/VideoItems/1/clip.mp4\n#EXTINF:0,my tone #1\n" +
                           host + "/MediaServer/AudioItems/2/my%20tone%20%231.wav\n");
  // Every address the list gives plays the task it names.
  std::vector<std::string> lines = SplitText(list.body, "\n");
  EXPECT_EQ(Curl("-s " + ShellQuote(lines[2])), ReadFile(clip));
  EXPECT_EQ(Curl("-s " + ShellQuote(lines[4])), ReadFile(wav));

  EXPECT_EQ(Get("/fq/queue.m3u").body, "#EXTM3U\n#EXTINF:2,Ann - Song\n" + clip + "\n" + wav + "\n");

  // A configured address names the host; the port stays the one served.
  SetPrefString("overall.streaming.ip", "192.0.2.7");
  EXPECT_NE(Get("/playlist.m3u").body.find("http://192.0.2.7:" + std::to_string(port) + "/MediaServer/VideoItems/1/"),
            std::string::npos);
  // A transcoding list names what the media server makes of the task, and
  // only in streaming mode.
  SetPrefInt("overall.streaming.transcoding", 1);
  const std::string transcoding = Get("/playlist.m3u").body;
  EXPECT_NE(transcoding.find("/MediaServer/VideoItems/1/clip_transcoded.mp4\n"), std::string::npos) << transcoding;
  g_coreContext.taskMode = 0;
  EXPECT_EQ(Get("/playlist.m3u").status, "404");
}

TEST_F(MediaServerTest, SdpDescribesWhatStreamingModeSends) {
  SetPrefInt("overall.streaming.audioPort", 5000);
  SetPrefInt("overall.streaming.videoPort", 5002);
  struct Row {
    const char* audioFormat;
    const char* videoFormat;
    bool audio, video;
    const char* media;  // the media lines
  } rows[] = {
      {"MP3", "MPEG4", true, true,
       "m=audio 5000 RTP/AVP 95\r\na=rtpmap:95 MPA/44100/2\r\nm=video 5002 RTP/AVP 96\r\n"
       "a=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1\r\n"},
      {"LC-AAC", "H.264", true, true,
       "m=audio 5000 RTP/AVP 95\r\na=rtpmap:95 MPEG4-GENERIC/44100/2\r\nm=video 5002 RTP/AVP 96\r\n"
       "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n"},
      {"Vorbis", "XviD", true, true,
       "m=audio 5000 RTP/AVP 95\r\na=rtpmap:95 GENERIC/44100/2\r\nm=video 5002 RTP/AVP 96\r\n"
       "a=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1\r\n"},
      {"MP2", "Theora", true, true, "m=audio 5000 RTP/AVP 95\r\na=rtpmap:95 MPA/44100/2\r\nm=video 5002 RTP/AVP 96\r\n"},
      {"MP3", "MPEG4", false, true, "m=video 5002 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1\r\n"},
      {"MP3", "MPEG4", true, false, "m=audio 5000 RTP/AVP 95\r\na=rtpmap:95 MPA/44100/2\r\n"},
  };
  for (const Row& r : rows) {
    SetPrefText("overall.audio.format", r.audioFormat);
    SetPrefText("overall.video.format", r.videoFormat);
    SetPrefInt("overall.audio.enabled", r.audio);
    SetPrefInt("overall.video.enabled", r.video);
    Reply sdp = Get("/play.sdp");
    EXPECT_EQ(sdp.type, "application/sdp");
    EXPECT_EQ(sdp.body, std::string("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=No Name\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                    "a=tool:fennoquill\r\n") +
                            r.media + "b=AS:0\r\n")
        << r.audioFormat << " " << r.videoFormat;
  }
}

TEST_F(MediaServerTest, RtspMethodsAnswerAPlayerAndDriveTheQueue) {
  SetPrefInt("overall.streaming.audioPort", 5000);
  SetPrefInt("overall.streaming.videoPort", 5002);
  SetPrefString("overall.streaming.dest", "192.0.2.1");
  TakeNotifications();
  // One RTSP session on one connection, as a player holds it.
  const std::string out = Python(R"py(import socket, sys
port = int(sys.argv[1])
base = "rtsp://127.0.0.1:%d/play.sdp" % port
s = socket.create_connection(("127.0.0.1", port))
f = s.makefile("rb")
def ask(method, url, cseq, extra=""):
    s.sendall(("%s %s RTSP/1.0\r\nCSeq: %d\r\n%s\r\n" % (method, url, cseq, extra)).encode())
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        head += f.read(1)
    text = head.decode()
    for line in text.split("\r\n"):
        if line.lower().startswith("content-length:"):
            text += f.read(int(line.split(":")[1])).decode()
    print(text.replace("\r\n", "|"))
ask("OPTIONS", base, 1)
ask("DESCRIBE", base, 2, "Accept: application/sdp\r\n")
ask("SETUP", base + "/audio", 3, "Transport: RTP/AVP;unicast;client_port=7000-7001\r\n")
ask("SETUP", base + "/video", 4, "Transport: RTP/AVP;unicast;client_port=7002-7003\r\n")
ask("PLAY", base, 5, "Session: 12345678\r\n")
ask("TEARDOWN", base, 6, "Session: 12345678\r\n")
)py");
  const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/play.sdp";
  EXPECT_NE(out.find("RTSP/1.0 200 OK|Cseq: 1|Public: DESCRIBE, SETUP, TEARDOWN, PLAY||"), std::string::npos) << out;
  // The description follows its header and is as long as it says: the
  // replies after it are read in step.
  EXPECT_NE(out.find("RTSP/1.0 200 OK|CSeq: 2|Content-Type: application/sdp|Content-Length: "), std::string::npos);
  EXPECT_NE(out.find("||v=0|o=- 0 0 IN IP4 127.0.0.1|"), std::string::npos) << out;
  EXPECT_NE(out.find("a=control:" + base + "/audio|"), std::string::npos) << out;
  EXPECT_NE(out.find("a=control:" + base + "/video|"), std::string::npos) << out;
  EXPECT_NE(out.find("CSeq: 3|Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=0|Session: 12345678||"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("CSeq: 4|Transport: RTP/AVP;unicast;client_port=5002-5003;"), std::string::npos) << out;
  EXPECT_NE(out.find("CSeq: 5|Session: 12345678|RTP-Info: url=" + base + "/video||"), std::string::npos) << out;
  EXPECT_NE(out.find("RTSP/1.0 200 OK|CSeq: 6||"), std::string::npos) << out;
  // PLAY sends to the player and starts the idle queue; TEARDOWN with
  // nothing encoding stops nothing.
  EXPECT_EQ(GetPrefString("overall.streaming.dest"), "127.0.0.1");
  std::vector<std::string> commands;
  for (const NotifyRecord& n : TakeNotifications())
    if (n.code == kNotifyAppCommand) commands.push_back(n.text);
  EXPECT_EQ(commands, std::vector<std::string>{"start"});
}


TEST_F(MediaServerTest, FfprobeReadsTheSessionDescriptionOverRtsp) {
  SetPrefInt("overall.streaming.audioPort", FreeLoopbackPort());
  SetPrefInt("overall.streaming.videoPort", FreeLoopbackPort());
  SetPrefText("overall.audio.format", "MP3");
  SetPrefText("overall.video.format", "MPEG4");
  SetPrefInt("overall.audio.enabled", 1);
  SetPrefInt("overall.video.enabled", 1);
  std::string out;
  RunShell("timeout 20 ffprobe -v verbose -timeout 3000000 " +
               ShellQuote("rtsp://127.0.0.1:" + std::to_string(port) + "/play.sdp"),
           &out);
  // MPEG audio (ffmpeg names the payload's decoder mp2) and MPEG-4 video,
  // on the ports the description gives.
  EXPECT_NE(out.find("Stream #0:0: Audio: mp"), std::string::npos) << out;
  EXPECT_NE(out.find("Stream #0:1: Video: mpeg4"), std::string::npos) << out;
  EXPECT_NE(out.find("m=video " + std::to_string(GetPrefInt("overall.streaming.videoPort"))), std::string::npos) << out;
}


TEST_F(MediaServerTest, AnRtspPlayerReceivesTheQueueAsRtpOnLoopback) {
  g_coreContext.callback = RunSessionOnCommand;
  // MPEG-4 video from FFmpeg to the RTP address of the player, in real time.
  XvidPrefs();
  SetPrefInt("overall.video.encoder", kVideoEncFFmpeg);
  SetPrefText("overall.video.format", "MPEG4");
  SetPrefInt("overall.streaming.protocol", kStreamingRtp);
  SetPrefInt("overall.task.overwrite", 1);
  UseFakeDecoder("--frames 150 --width 160 --height 120 --fps 25/1 --frame-delay 40 --pattern", "");
  // The job needs a source file; the fake decoder makes the frames.
  QueueVideoTask(dir.write("clip.avi", "RIFF"), false);
  // The player takes the ports the description names.
  const int rtpPort = FreeLoopbackPort() & ~1;
  SetPrefInt("overall.streaming.videoPort", rtpPort);
  SetPrefInt("overall.streaming.audioPort", rtpPort + 2);
  const std::string received = dir.file("received.nut");
  std::string out;
  RunShell("timeout 60 ffmpeg -v error -rtsp_transport udp -min_port " + std::to_string(rtpPort) + " -max_port " +
               std::to_string(rtpPort + 1) + " -timeout 10000000 -i " +
               ShellQuote("rtsp://127.0.0.1:" + std::to_string(port) + "/play.sdp") + " -frames:v 25 -c copy -y " +
               ShellQuote(received),
           &out);
  EXPECT_EQ(Probe(received, "stream=codec_name,width,height,nb_read_frames"),
            "codec_name=mpeg4\nwidth=160\nheight=120\nnb_read_frames=25\n")
      << out;
  EXPECT_EQ(GetPrefString("overall.streaming.dest"), "127.0.0.1");
  // The player's PLAY started the queue and its TEARDOWN stopped it.
  ASSERT_TRUE(g_session.joinable());
  g_session.join();
  std::vector<std::string> commands;
  for (const NotifyRecord& n : TakeNotifications())
    if (n.code == kNotifyAppCommand) commands.push_back(n.text);
  EXPECT_EQ(commands, (std::vector<std::string>{"start", "stop"}));
}

TEST_F(MediaServerTest, TheProxyTakesNetworkSourcesOnly) {
  struct Row {
    const char* address;  // as the request path carries it
    const char* status;
  } rows[] = {
      {"%2Fetc%2Fpasswd", "403"},
      {"/etc/passwd", "403"},
      {"file%3A%2F%2F%2Fetc%2Fpasswd", "403"},
      {"C%3A%2Fboot.ini", "403"},
      {"ftp%3A%2F%2Fexample.org%2Fa.avi", "403"},
      {"dvd%3A%2F%2F1", "403"},
      // An unencoded address further on in the path stays the proxy's.
      {"dvd://1/rtsp://example.org/a", "403"},
      {"a%0Ab", "403"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Get(std::string("/proxy/") + r.address + "/stream.flv").status, r.status) << r.address;
    EXPECT_EQ(GetTaskCount(), 0) << r.address;
  }
  // Without the "/stream." part there is nothing to fetch.
  EXPECT_EQ(Get("/proxy/http%3A%2F%2Fexample.org%2Fa.avi").status, "404");
}

TEST_F(MediaServerTest, ProxySourcesAndCacheNames) {
  struct Row {
    const char* address;
    bool localFiles;
    const char* source;
  } rows[] = {
      {"http://example.org/a.avi", false, "http://example.org/a.avi"},
      {"HTTPS://example.org/a.avi", false, "HTTPS://example.org/a.avi"},
      {"rtsp://cam/live", false, "rtsp://cam/live"},
      {"mms://example.org/a", false, "mms://example.org/a"},
      {"example.org:8000/a.avi", false, "http://example.org:8000/a.avi"},
      {"/media/a.avi", false, ""},
      {"c:\\media\\a.avi", false, ""},
      {"file:///media/a.avi", false, ""},
      {"v4l2:///dev/video0", false, ""},
      {"/media/a.avi", true, "/media/a.avi"},
      {"", false, ""},
  };
  for (const Row& r : rows) EXPECT_EQ(ProxySourceUrl(r.address, r.localFiles), r.source) << r.address;

  // Named by the address's digest: whatever the address holds, the file
  // stays in the cache folder, and other addresses or containers get
  // other files.
  const std::string name = ProxyCacheName("http://h/../../../etc/x?a=b|c:d", "flv");
  EXPECT_EQ(name.size(), 32u + 4u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u);
  EXPECT_EQ(name.substr(32), ".flv");
  EXPECT_NE(ProxyCacheName("http://h/a", "flv"), ProxyCacheName("http://h/b", "flv"));
  EXPECT_NE(ProxyCacheName("http://h/a", "flv"), ProxyCacheName("http://h/a", "ts"));
}

TEST_F(MediaServerTest, TheProxyTranscodesANetworkSourceAndReplaysItFromItsCache) {
  FlvPrefs(true);
  std::filesystem::create_directory(dir.file("web"));
  MakeClip("web/clip.mp4");
  const std::string web = web_.Start(dir.file("web"));
  ASSERT_FALSE(web.empty());
  const std::string source = web + "clip.mp4";
  const std::string path = ProxyPath(source, "flv", "?width=100&height=64&fps=25&srate=22050");

  Reply first = Get(path);
  EXPECT_EQ(first.status, "200");
  EXPECT_EQ(first.type, "video/flv");
  const std::string streamed = dir.write("first.flv", first.body);
  EXPECT_EQ(Probe(streamed, "stream=codec_name,width,height,sample_rate"),
            "codec_name=mp3\nsample_rate=22050\ncodec_name=flv1\nwidth=96\nheight=64\n");
  EXPECT_NEAR(atof(Probe(streamed, "format=duration").substr(strlen("duration=")).c_str()), 2.0, 0.2);
  // The finished fetch leaves the queue and one complete cache file.
  EXPECT_TRUE(ProxyTasksGone());
  const std::string name = ProxyCacheName(source, "flv");
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{name});
  const std::string cached = ReadFile(JoinPath(root, name));
  EXPECT_EQ(cached.size(), first.body.size());

  // With the source gone, the cache answers, and no new fetch starts.
  web_.Stop();
  Reply again = Get(path);
  EXPECT_EQ(again.status, "200");
  EXPECT_EQ(again.body, cached);
  EXPECT_EQ(GetTaskCount(), 0);
  // Another container is another cache entry: this one needs the source.
  EXPECT_EQ(Get(ProxyPath(source, "ts")).status, "404");
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{name});
}

TEST_F(MediaServerTest, AStreamStoppedBeforeItsFetchEndsLeavesNoCacheEntry) {
  FlvPrefs(true);
  // FFmpeg decodes (MPlayer's cache process for a network source outlives
  // a decoder that is killed).
  SetPrefInt("overall.video.source", kVideoSrcFFmpeg);
  SetPrefInt("overall.audio.source", kAudioSrcFFmpeg);
  std::filesystem::create_directory(dir.file("web"));
  ASSERT_EQ(RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=20 -f lavfi -i "
                     "sine=duration=20 -shortest -movflags +faststart " +
                     ShellQuote(dir.file("web/long.mp4"))),
            0);
  // The source comes slowly: the fetch is still at work when the player
  // goes.
  const std::string web = web_.Start(dir.file("web"), 50);
  ASSERT_FALSE(web.empty());
  const std::string source = web + "long.mp4";
  // The player takes the first bytes of the stream and goes.
  const std::string got = Python(R"py(import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=60)
c.request("GET", ")py" + ProxyPath(source, "flv") + R"py(")
r = c.getresponse()
print(r.status, r.read(3).decode("latin-1"))
c.close()
)py");
  EXPECT_EQ(got, "200 FLV\n") << "the stream had begun";
  EXPECT_TRUE(ProxyTasksGone());
  EXPECT_EQ(CacheFiles(), std::vector<std::string>{}) << "neither the part file nor a cache entry stays";
  EXPECT_EQ(ChildrenNamed("ffmpeg"), 0) << "the decoders and the encoder are gone";
}

TEST_F(MediaServerTest, AFetchThatFailsLeavesNoTaskAndNoCacheEntry) {
  // No server answers at this address: the source cannot be analysed.
  const std::string path = "/proxy/http%3A%2F%2F127.0.0.1%3A" + std::to_string(FreeLoopbackPort()) + "%2Fa.avi/stream.ts";
  EXPECT_EQ(Get(path).status, "404");
  EXPECT_EQ(GetTaskCount(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(root));
}

}  // namespace
