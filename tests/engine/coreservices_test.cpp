/*
 * Checks the core's service calls from the outside: each test sets preferences, makes a call and
 * compares the returned text, number or rewritten preference. The calls read the preference store
 * when asked, so the order of SetPrefInt/SetPrefString and query is part of every case. Some
 * queries also hold state between calls: the plug-in list stays as last scanned, and the codec
 * name and version queries keep their last result. The codec tests run twice over, first on the
 * small enumerations of the fixture, then on the shipped definitions with real encoder objects.
 */
#include "core/codecdefs.h"
#include "core/context.h"
#include "core/path.h"
#include "core/prefs.h"
#include "core/engine/coreservices.h"
#include "core/services.h"
#include "core/task.h"
#include "encoders/audioencoder.h"
#include "core/encodertypes.h"
#include "encoders/videoencoder.h"
#include "platform/http.h"
#include "platform/system.h"
#include "support/testprefs.h"
#include "core/transcodecontext.h"
#include "support/servicesfixture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

TEST_F(ServicesTest, CoreUrls) {
  // Muxer 1 is what makes kind 4 in the table below expect the muxer.matroska page, so it has to
  // be set before the loop runs.
  SetPrefInt("overall.container.muxer", 1);
  const std::string b = "http://127.0.0.1:19811/";
  struct Case {
    int kind;
    const char* arg;
    std::string url;
  } cases[] = {
      {0, nullptr, b + "prefs/main.xul?cat=1"},
      {0, "overall.video", b + "prefs/main.xul?path=overall.video"},
      {1, nullptr, b + "prefs/"},
      {2, nullptr, b + "prefs/?path=audioenc.lame"},
      {3, nullptr, b + "prefs/plugin.htm?type=dsp"},
      {4, nullptr, b + "prefs/?path=muxer.matroska"},
      {5, nullptr, ""},
      {6, "a/b.htm", b + "a/b.htm"},
      {6, nullptr, b},
      {7, nullptr, "127.0.0.1:19811"},
      {8, nullptr, b + "extensions/extensions.xml?xsl=_include/launcher.xsl"},
      {8, "ext1", b + "extensions/_include/loader.html?id=ext1"},
      {11, nullptr, ""},
      {-1, nullptr, ""},
  };
  // The kind is streamed into the message because the loop sets no trace; without it a failing row
  // could not be told from its neighbours.
  for (const Case& c : cases) EXPECT_EQ(GetCoreUrlString(c.kind, c.arg), c.url) << c.kind;
  struct Source {
    int value;
    std::string url;
  } sources[] = {{4, b + "prefs/plugin.htm?type=input"},
                 {1, b + "prefs/?path=audiosrc.mplayer"},
                 {7, b + "prefs/?path=audiosrc.lame"},
                 {11, b + "prefs/?path=audiosrc.wave"},
                 {3, b + "prefs/"}};
  // Kind 1 follows the audio source preference at the time of the call. Source 3 has no page in
  // this table and falls back to the plain prefs/ address, while 4 leads to the plug-in page
  // instead of a path.
  for (const Source& s : sources) {
    SetPrefInt("overall.audio.source", s.value);
    EXPECT_EQ(GetCoreUrlString(1, nullptr), s.url) << s.value;
  }
  SetPrefInt("overall.audio.encoder", 2);
  EXPECT_EQ(GetCoreUrlString(2, nullptr), b + "prefs/?path=audioenc.nero");
  // A muxer number without a page gives the same plain prefs/ fallback as audio source 3.
  SetPrefInt("overall.container.muxer", 9);
  EXPECT_EQ(GetCoreUrlString(4, nullptr), b + "prefs/");
  // Kind 10 answers with a number and not an address: the machine id as decimal text, asked for
  // after the adapter list has been read.
  ReadAdapterList();
  EXPECT_EQ(GetCoreUrlString(10, nullptr), std::to_string(GetMachineId()));
}

TEST_F(ServicesTest, CoreUrlNeverWritesPastTheBuffer) {
  char buf[16];
  // The filler makes a stray write visible. With a size of 10 the call may fill buf[0] to buf[9],
  // nine characters and the terminator, so buf[10] is the first byte that must still be 'X'.
  memset(buf, 'X', sizeof buf);
  // The result is the full length of the address, 43, and not the nine characters that fitted. A
  // caller can compare it with its buffer size to notice the cut.
  int n = GetCoreUrl(0, nullptr, buf, 10);
  EXPECT_EQ(n, static_cast<int>(strlen("http://127.0.0.1:19811/prefs/main.xul?cat=1")));
  EXPECT_STREQ(buf, "http://12");
  EXPECT_EQ(buf[10], 'X');
  EXPECT_EQ(GetCoreUrl(7, nullptr, nullptr, 0), 15);
  EXPECT_EQ(GetCoreUrl(5, nullptr, buf, 16), 0);
  EXPECT_STREQ(buf, "");
}

// In WinampPluginCtl the first argument picks the list (0 DSP, 1 input), the second the operation
// and the third the plug-in's index. The two lists are stored the opposite way round: the DSP
// preference names the enabled plug-ins, the input preference the disabled ones.
TEST_F(ServicesTest, WinampDspPluginsRewriteTheirPreference) {
  // The prefix decides the list, so the DSP indexes are dsp_a 0, dsp_b 1 and dsp_c 2, and the
  // input indexes are in_mp3 0 and in_ogg 1. The text file belongs to neither.
  for (const char* f : {"dsp_a.dll", "dsp_b.dll", "dsp_c.dll", "in_mp3.dll", "in_ogg.dll", "readme.txt"})
    dir.write(f, "");
  SetPrefString("audiosrc.winamp.dir", dir.path().c_str());
  SetPrefString("audiosrc.winamp.enabledDspPlugins", "dsp_a.dll;dsp_b.dll;dsp_c.dll");
  SetPrefString("audiosrc.winamp.disabledInPlugins", "in_ogg.dll");
  EXPECT_EQ(ScanWinampPlugins(&g_coreContext), 0);
  EXPECT_GT(g_coreContext.systemInfo.processorCount.load(), 0);
  EXPECT_EQ(ScanWinampPlugins(nullptr), 0);
  EXPECT_EQ(WinampPluginCtl(0, 1, 1, nullptr, 0), 1);
  // Operation 2 with null data switches the enabled dsp_b off, returns the new state 0 and
  // rewrites the preference at once. Further down, a pointer to 1 switches it on again.
  EXPECT_EQ(WinampPluginCtl(0, 2, 1, nullptr, 0), 0);
  EXPECT_EQ(GetPrefString("audiosrc.winamp.enabledDspPlugins"), "dsp_a.dll;dsp_c.dll");
  EXPECT_EQ(WinampPluginCtl(0, 1, 1, nullptr, 0), 0);
  int one = 1;
  WinampPluginCtl(0, 2, 1, &one, 0);
  // dsp_b.dll comes back between the other two, so the preference is written in list order and not
  // by appending the changed name.
  EXPECT_EQ(GetPrefString("audiosrc.winamp.enabledDspPlugins"), "dsp_a.dll;dsp_b.dll;dsp_c.dll");

  EXPECT_EQ(WinampPluginCtl(1, 1, 0, nullptr, 0), 1) << "in_mp3 enabled";
  EXPECT_EQ(WinampPluginCtl(1, 1, 1, nullptr, 0), 0) << "in_ogg disabled";
  WinampPluginCtl(1, 2, 0, nullptr, 0);
  EXPECT_EQ(GetPrefString("audiosrc.winamp.disabledInPlugins"), "in_mp3.dll;in_ogg.dll");

  char small[6];
  // Operation 0 copies the name and returns its full length, 9 for "dsp_c.dll", while the six-byte
  // buffer takes five characters and the terminator.
  EXPECT_EQ(WinampPluginCtl(0, 0, 2, small, sizeof small), 9);
  EXPECT_STREQ(small, "dsp_c");
  EXPECT_EQ(WinampPluginCtl(0, 1, 3, nullptr, 0), 0) << "past the end";
  EXPECT_EQ(WinampPluginCtl(0, 3, 0, nullptr, 0), 0);
  EXPECT_EQ(WinampPluginCtl(1, 3, 0, nullptr, 0), 0);
  // The file appears after the scan, so index 3, past the end a moment ago, is known only once
  // operation 4 has rescanned the folder. The 9 is the length of "dsp_d.dll".
  dir.write("dsp_d.dll", "");
  EXPECT_EQ(WinampPluginCtl(0, 4, 0, nullptr, 0), 0);
  EXPECT_EQ(WinampPluginCtl(0, 0, 3, small, sizeof small), 9) << "a rescan finds the new plug-in";
}

TEST_F(ServicesTest, CodecQueries) {
  // Enumerations of the fixture: audio encoder LAME MP3/OggVorbis/Nero AAC,
  // video encoder x264/Xvid/FFmpeg, muxer MP4Box/Matroska/tsMuxeR.
  auto text = [](intptr_t v) { return std::string(reinterpret_cast<const char*>(v)); };
  SetPrefInt("overall.audio.encoder", 1);
  EXPECT_EQ(text(GetSelectedCodecName(0, 0, -1, nullptr)), "OggVorbis");
  // The second argument chooses the form of the answer: 0 gives a pointer to the name, 1 the index
  // itself, which is why the result is an intptr_t. An index of -1 asks for the configured codec,
  // any other value here for that entry.
  EXPECT_EQ(GetSelectedCodecName(0, 1, -1, nullptr), 1);
  EXPECT_EQ(text(GetSelectedCodecName(0, 0, 2, nullptr)), "Nero AAC");
  SetPrefInt("overall.video.encoder", 2);
  EXPECT_EQ(text(GetSelectedCodecName(3, 0, -1, nullptr)), "FFmpeg");
  EXPECT_EQ(text(GetSelectedCodecName(2, 0, -1, nullptr)), "Xvid");
  EXPECT_EQ(text(GetSelectedCodecName(5, 0, -1, nullptr)), "Default");
  SetPrefInt("overall.container.external", 1);
  SetPrefInt("overall.container.muxer", 2);
  EXPECT_EQ(text(GetSelectedCodecName(6, 0, -1, nullptr)), "tsMuxeR");
  // The muxer preference is still 2 here; switching the external muxer off is enough to empty the
  // name.
  SetPrefInt("overall.container.external", 0);
  EXPECT_EQ(text(GetSelectedCodecName(6, 0, -1, nullptr)), "") << "no muxer";
  EXPECT_EQ(text(GetSelectedCodecName(9, 0, 0, nullptr)), "") << "other kinds keep the last result";
  EXPECT_EQ(text(GetSelectedCodecName(0, 0, 0, nullptr)), "LAME MP3");
  // The same query as two lines up now gives another text, because the LAME MP3 query in between
  // replaced the kept result.
  EXPECT_EQ(text(GetSelectedCodecName(9, 0, 0, nullptr)), "LAME MP3");

  EXPECT_STREQ(GetCodecCommandLine(7, 1, nullptr), "");
  // A task's own context answers for its video encoder, with the command
  // line it was prepared with.
  TaskItem* t = NewTask("/v/a.avi");
  AppendTask(t);
  CTranscodeContext ctx(0);
  ctx.videoEncoder = CreateVideoEncoder(kVideoEncStreamDumper);
  ASSERT_NE(ctx.videoEncoder, nullptr);
  ASSERT_TRUE(ctx.videoEncoder->Prepare(t));
  const std::string dumper = ctx.videoEncoder->GetCommandLine();
  EXPECT_NE(dumper.find(" -dumpvideo -dumpfile "), std::string::npos) << dumper;
  // The task only borrows the address of a local object, so the slot is set back to null before
  // the test ends and ctx goes out of scope.
  t->contexts[0] = &ctx;
  EXPECT_EQ(GetCodecCommandLine(2, 1, t), dumper);
  // Two different refusals: a pass the prepared encoder does not have gives null, while an encoder
  // that cannot be prepared or disabled video gives an empty string, as below.
  EXPECT_EQ(GetCodecCommandLine(2, 2, t), nullptr) << "a pass beyond its count";
  // Without one, a temporary context's encoder is asked: x264 is not
  // available in this build and refuses.
  t->contexts[0] = nullptr;
  SetPrefInt("overall.video.encoder", kVideoEncX264);
  EXPECT_STREQ(GetCodecCommandLine(2, 1, t), "");
  t->contexts[0] = &ctx;
  SetPrefInt("overall.video.enabled", 0);
  EXPECT_STREQ(GetCodecCommandLine(2, 1, t), "");
  t->contexts[0] = nullptr;
  EXPECT_EQ(GetEncoderBitrate(5), -1);
  EXPECT_STREQ(GetCodecVersion(5, 1), "") << "no muxer objects while the core is down";
  EXPECT_EQ(RunMediaTool(2, 0, t), nullptr);
  EXPECT_EQ(RunMediaTool(9, 0, t), nullptr);
}

// The codec queries with the shipped preference and codec definitions:
// real encoder objects answer them.
TEST_F(ServicesTest, CodecQueriesOfTheShippedEncoders) {
  // Everything below rests on these definitions, so a failed load ends the test here and does not
  // produce a row of misleading mismatches.
  ASSERT_EQ(LoadShippedPrefs(), 0);
  ASSERT_EQ(LoadCodecDefs(false, FQ_SOURCE_DIR "/data/fqcodecs.xml", 0), 0);
  SetPrefString("audioenc.lame.path", "lame");
  SetPrefInt("overall.audio.encoder", kAudioEncLame);
  // The queries below follow the configured encoders, not the automatic
  // choice.
  SetPrefInt("overall.audio.autoEncoder", 0);
  SetPrefInt("overall.video.autoEncoder", 0);

  // The version probe of the LAME definition: "--version", the text from
  // "LAME" on.
  std::string probe;
  // The skip leaves the whole rest of the test, including the parts that do not run LAME.
  if (RunShell("lame --version 2>&1", &probe) != 0) GTEST_SKIP() << "lame is not installed";
  probe = probe.substr(probe.find("LAME"));
  const std::string version = GetCodecVersion(0, kAudioEncLame);
  EXPECT_EQ(FirstLine(version.c_str()), FirstLine(probe.c_str())) << version;
  EXPECT_STREQ(GetCodecVersion(9, 0), version.c_str()) << "other kinds keep the last result";
  EXPECT_STREQ(GetCodecVersion(0, kAudioEncGeneric), "") << "a command line of the user's own has no version";
  EXPECT_STREQ(GetCodecVersion(0, -1), "");
  EXPECT_STREQ(GetCodecVersion(3, kVideoEncCount), "") << "no video encoder of that index";

  // The audio encoder's command line from its definition, prepared for the
  // default task.
  struct Line {
    int mode;  // audioenc.lame.mode: 0 VBR, 1 ABR, 2 CBR
    const char* line;
  } lines[] = {{0, "lame --nohist -V2 - \"$(DestFile)\""},
               {1, "lame --nohist --abr 128 - \"$(DestFile)\""},
               {2, "lame --nohist -b 128 --cbr - \"$(DestFile)\""}};
  for (const Line& l : lines) {
    // The mode decides which preference reaches the command line: the quality as -V2 for 0, the
    // bitrate 128 for 1 and 2. The $(DestFile) placeholder stays unexpanded in the answer.
    SetPrefInt("audioenc.lame.mode", l.mode);
    EXPECT_STREQ(GetCodecCommandLine(0, 1, nullptr), l.line) << l.mode;
  }
  SetPrefInt("overall.audio.encoder", kAudioEncGeneric);
  SetPrefString("audioenc.cli.command", "myenc - \"$(DestFile)\"");
  EXPECT_STREQ(GetCodecCommandLine(0, 1, nullptr), "myenc - \"$(DestFile)\"");

  // The bitrate rules of the encoder classes.
  struct Rate {
    int encoder;
    const char* modeKey;
    int mode;
    const char* valueKey;
    int value;
    int kbit;
  } rates[] = {
      {kAudioEncLame, "audioenc.lame.mode", 0, "audioenc.lame.quality", 4, 312 - 24 * 4},
      {kAudioEncLame, "audioenc.lame.mode", 2, "audioenc.lame.bitrate", 192, 192},
      {kAudioEncVorbis, "audioenc.vorbis.mode", 0, "audioenc.vorbis.quality", 500, 250},
      {kAudioEncVorbis, "audioenc.vorbis.mode", 1, "audioenc.vorbis.bitrate", 160, 160},
  };
  // Each row sets its mode and the value that mode uses. LAME quality 4 gives 312 - 96 = 216 kbit
  // and Vorbis quality 500 gives 250, while the bitrate modes return the configured number
  // unchanged.
  for (const Rate& r : rates) {
    SetPrefInt("overall.audio.encoder", r.encoder);
    SetPrefInt(r.modeKey, r.mode);
    SetPrefInt(r.valueKey, r.value);
    EXPECT_EQ(GetEncoderBitrate(0), r.kbit) << r.encoder << " " << r.mode;
  }
  SetPrefInt("overall.video.encoder", kVideoEncX264);
  EXPECT_EQ(GetEncoderBitrate(2), 0) << "the video encoders leave the bitrate to the context";

  // Without a context of the task's own, a temporary one's video encoder is
  // prepared for the pass asked about; a one-pass encoder has no second.
  TaskItem* t = NewTask("/v/a.avi");
  AppendTask(t);
  AppendVideoStream(t);
  SetPrefInt("overall.video.enabled", 1);
  SetPrefInt("overall.video.encoder", kVideoEncStreamDumper);
  const std::string dump = GetCodecCommandLine(2, 1, t);
  EXPECT_NE(dump.find(" -dumpvideo -dumpfile "), std::string::npos) << dump;
  EXPECT_STREQ(GetCodecCommandLine(2, 2, t), "");

  // The audio encoder page follows the configured encoder.
  const std::string b = "http://127.0.0.1:19811/";
  SetPrefInt("overall.video.enabled", 0);
  struct Page {
    int encoder;
    std::string url;
  } pages[] = {{kAudioEncLame, b + "prefs/?path=audioenc.lame"},
               {kAudioEncWMA, b + "wmcfg/"},
               {kAudioEncFIISMP3b, b + "prefs/?path=audioenc.mp3hd"},
               {kAudioEncPcm, b + "prefs/?path=audioenc.pcm"},
               {kAudioEncGeneric, b}};
  // Two rows break the audioenc pattern: the WMA encoder has its page under wmcfg/, and the
  // generic one gets the bare root address.
  for (const Page& p : pages) {
    SetPrefInt("overall.audio.encoder", p.encoder);
    EXPECT_EQ(GetCoreUrlString(2, nullptr), p.url) << p.encoder;
  }
}

}  // namespace
