// The set-up of a transcode context against the shipped preference and
// codec definitions: the automatic choices, the bitrates, the geometry,
// the timing and the failures of a choice without an object.
#include "contextfixture.h"
#include "support/testprefs.h"

#include "core/engine/contextsetup.h"
#include "encoders/audioencoder.h"
#include "core/encodertypes.h"
#include "encoders/muxers.h"
#include "encoders/videoencoder.h"
#include "sources/sourcetypes.h"

#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The value is the same as kNone, so a row cannot ask ChooseEncoders for "no encoder": -1 there
// turns the automatic choice on. The failure row that needs a missing audio encoder writes
// autoEncoder=0 and encoder=-1 as preference text instead.
constexpr int kAutomatic = -1;         // the encoder is chosen automatically
constexpr int kNone = -1;

// The tasks of the rows.
enum Shape {
  // What separates these sources is the form of the path and the streams put on the task. With the
  // same two streams and a Matroska target, an .avi expects the default audio source, an .mkv
  // expects MEncoder and a .mov expects MPlayer, so changing an extension changes what a row
  // tests.
  kAviVideoAudio,
  kAviVideoOnly,
  kMkvVideoAudio,
  kMkvTwoAudio,
  kMovVideoAudio,
  kAviExternalAudio,
  kAviVobSub,
  kCaptureDevice,
  kMp3,
  kMp3LowRate,
  kFlac,
  kApe,
  kWavPack,
  kWave,
  kMp4Lossless,
  kCdTrack,
};

}  // namespace

// Adds the named task shapes and the encoder switches that the tables use to the engine fixture.
// Make nests the small With... helpers, which return the task they were given, so one expression
// builds the task and puts its streams on in order from the inside out.
class ContextSetupTest : public EngineTest {
 protected:
  // Each Shape has its own case and there is no default, which lets a compiler warn when a new
  // shape is added without one. The null at the end is reached only by a value outside the
  // enumeration, and the callers do not check for it.
  TaskItem* Make(Shape shape) {
    switch (shape) {
      case kAviVideoAudio: return WithAudio(WithVideo(Task("/m/a.avi")));
      case kAviVideoOnly: return WithVideo(Task("/m/a.avi"));
      case kMkvVideoAudio: return WithAudio(WithVideo(Task("/m/a.mkv")));
      // WithAudio adds one stream per call, so the two nested calls give the two audio streams
      // that a row with inputTracks=2 needs. The single-stream shape with the same preferences is
      // expected to end with one input track.
      case kMkvTwoAudio: return WithAudio(WithAudio(WithVideo(Task("/m/a.mkv"))));
      case kMovVideoAudio: return WithAudio(WithVideo(Task("/m/a.mov")));
      case kAviExternalAudio: {
        TaskItem* t = WithAudio(WithVideo(Task("/m/a.avi")));
        t->audioFile = StrDup("/m/b.wav");
        // The file name and the flag are set as a pair. With them the row expects MPlayer as the
        // audio source, where the same AVI without them gets the default source.
        t->SetFlag(kTaskExtAudio);
        return t;
      }
      case kAviVobSub: {
        TaskItem* t = WithAudio(WithVideo(Task("/m/a.avi")));
        // The subtitle alone moves both the video and the audio source to MPlayer in the automatic
        // case. The stream dumper row uses this same shape and expects both sources to stay at the
        // default, so the shape must keep its subtitle for that row to mean anything.
        t->subtitle = StrDup("/m/a.idx");
        return t;
      }
      case kCaptureDevice: return WithAudio(WithVideo(Task("dshow://video=cam")));
      case kMp3: return WithAudio(Task("/m/a.mp3"));
      case kMp3LowRate: {
        TaskItem* t = Task("/m/a.mp3");
        AudioSpec low;
        // Half of 44100 Hz. The rate is the only thing that sets this task apart from kMp3, and it
        // moves the expected source from MPlayer to the Winamp input.
        low.sampleRate = 22050;
        AddAudio(t, low);
        return t;
      }
      case kFlac: return WithAudio(Task("/m/a.flac"));
      case kApe: return WithAudio(Task("/m/a.ape"));
      case kWavPack: return WithAudio(Task("/m/a.wv"));
      case kWave: return WithAudio(Task("/m/a.wav"));
      case kMp4Lossless: return WithAudio(Task("/m/a.als"));
      case kCdTrack: return WithAudio(Task("/cd/track01.cda"));
    }
    return nullptr;
  }
  static TaskItem* WithVideo(TaskItem* t) {
    AddVideo(t);
    return t;
  }
  static TaskItem* WithAudio(TaskItem* t) {
    AddAudio(t);
    return t;
  }
  // An index switches the automatic choice off and is then stored; kAutomatic only switches the
  // automatic choice on and leaves the stored index as it was. The flag is written in both cases,
  // so an earlier call cannot leave it in the wrong position.
  static void ChooseEncoders(int video, int audio) {
    SetPrefInt("overall.video.autoEncoder", video == kAutomatic ? 1 : 0);
    if (video != kAutomatic) SetPrefInt("overall.video.encoder", video);
    SetPrefInt("overall.audio.autoEncoder", audio == kAutomatic ? 1 : 0);
    if (audio != kAutomatic) SetPrefInt("overall.audio.encoder", audio);
  }
};

// What the set-up chose.
struct Choice {
  // An index here does not promise an object. With audio switched off the row still expects the
  // FFmpeg audio index, but no output tracks.
  int videoEncoder, muxer, audioEncoder, videoSource, audioSource;
  // True where the muxer is expected to take that stream from the source in a copy. The encoder
  // index is still expected to be filled: the audio copy row has kAudioEncFaac together with
  // audioByMuxer.
  bool audioByMuxer, videoByMuxer;
  // The two counts are bounded differently. With two tracks wanted and one stream found the row
  // expects 1 input and 2 outputs, so only the input count follows the streams that exist.
  int inputTracks, outputTracks;
};

// One row is a full set of inputs followed by the choice expected from it. The fields up to
// external and the encoders go through integer preferences, while prefs is applied as text
// afterwards and can therefore override them.
struct ChoiceRow {
  const char* name;
  Shape shape;
  int container;  // ContainerFormat, kContainerDefault for entry 0
  int external;   // Muxing
  int videoEncoder, audioEncoder;  // kAutomatic or the configured index
  const char* prefs;               // further preferences, "key=text;..."
  int taskMode;
  bool audioOnly;
  Choice expect;
};

// Runs the whole Setup for each row and compares the indexes, the sources and the track counts,
// then checks that the objects agree with the indexes. The choices depend on one another: copying
// the video with automatic muxing expects FFmpeg audio and no muxer, while the same copy with
// muxing on expects the Matroska muxer, FAAC and MPlayer as the audio source. A change to one
// choice can therefore move several columns.
TEST_F(ContextSetupTest, AutomaticChoices) {
  const ChoiceRow rows[] = {
      {"MP4 without a muxer: FFmpeg writes both streams", kAviVideoAudio, kContainerMP4, kMuxingOff, kAutomatic,
       kAutomatic, "", 0, false,
       {kVideoEncFFmpeg, kNone, kAudioEncFFmpeg, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 1}},
      {"Matroska with the automatic muxer", kAviVideoAudio, kContainerMatroska, kMuxingAuto, kAutomatic, kAutomatic,
       "", 0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 1}},
      {"AVI: MEncoder with its own audio", kAviVideoAudio, kContainerAVI, kMuxingOff, kAutomatic, kAutomatic, "", 0,
       false, {kVideoEncMencoder, kNone, kAudioEncMencoder, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 1}},
      {"default container with audio: MEncoder", kAviVideoAudio, kContainerDefault, kMuxingOff, kAutomatic,
       kAutomatic, "", 0, false,
       {kVideoEncMencoder, kNone, kAudioEncMencoder, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 1}},
      {"default container, video only: x264 for H.264", kAviVideoOnly, kContainerDefault, kMuxingOff, kAutomatic,
       kAutomatic, "", 0, false, {kVideoEncX264, kNone, kNone, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 0}},
      {"raw streams: Xvid for XviD", kAviVideoAudio, kContainerNone, kMuxingAuto, kAutomatic, kAutomatic,
       "overall.video.format=XviD", 0, false,
       {kVideoEncXvid, kNone, kAudioEncFaac, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 1}},
      {"streaming: FFmpeg for both, never a muxer", kAviVideoAudio, kContainerMatroska, kMuxingOn, kAutomatic,
       kAutomatic, "", kTaskModeStreaming, false,
       {kVideoEncFFmpeg, kNone, kAudioEncFFmpeg, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 1}},
      {"video copy: FFmpeg, no automatic muxer", kAviVideoAudio, kContainerMatroska, kMuxingAuto, kAutomatic,
       kAutomatic, "overall.video.copy=1", 0, false,
       {kVideoEncFFmpeg, kNone, kAudioEncFFmpeg, kVideoSrcDefault, kAudioSrcDefault, false, false, 1, 1}},
      {"video copy joined by the configured muxer", kAviVideoAudio, kContainerMatroska, kMuxingOn, kAutomatic,
       kAutomatic, "overall.video.copy=1", 0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcDefault, kAudioSrcMPlayer, false, true, 1, 1}},
      {"audio copy joined by the configured muxer", kAviVideoAudio, kContainerMatroska, kMuxingOn, kAutomatic,
       kAutomatic, "overall.audio.copy=1", 0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcMEncoder, kAudioSrcDefault, true, false, 1, 1}},
      {"two audio tracks decoded by MEncoder", kMkvTwoAudio, kContainerMatroska, kMuxingAuto, kAutomatic, kAutomatic,
       "overall.audio.inputTracks=2;overall.audio.outputTracks=2", 0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcMEncoder, kAudioSrcMEncoder, false, false, 2, 2}},
      {"two tracks wanted, one found", kAviVideoAudio, kContainerMatroska, kMuxingAuto, kAutomatic, kAutomatic,
       "overall.audio.inputTracks=2;overall.audio.outputTracks=2", 0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcMEncoder, kAudioSrcMEncoder, false, false, 1, 2}},
      {"Matroska source: MEncoder audio", kMkvVideoAudio, kContainerMatroska, kMuxingAuto, kAutomatic, kAutomatic, "",
       0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcMEncoder, kAudioSrcMEncoder, false, false, 1, 1}},
      {"QuickTime source: MPlayer audio", kMovVideoAudio, kContainerMatroska, kMuxingAuto, kAutomatic, kAutomatic, "",
       0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcMEncoder, kAudioSrcMPlayer, false, false, 1, 1}},
      {"external audio file: MPlayer audio", kAviExternalAudio, kContainerMatroska, kMuxingAuto, kAutomatic,
       kAutomatic, "", 0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcMEncoder, kAudioSrcMPlayer, false, false, 1, 1}},
      {"VobSub subtitle: MPlayer decodes", kAviVobSub, kContainerMatroska, kMuxingAuto, kAutomatic, kAutomatic, "", 0,
       false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFaac, kVideoSrcMPlayer, kAudioSrcMPlayer, false, false, 1, 1}},
      {"the stream dumper keeps the default source and, taking every format, writes without a muxer",
       kAviVobSub, kContainerMatroska, kMuxingAuto, kVideoEncStreamDumper, kAutomatic, "", 0, false,
       {kVideoEncStreamDumper, kNone, kAudioEncFaac, kVideoSrcDefault, kAudioSrcDefault, false, false, 1, 1}},
      {"MEncoder copying the audio reads the source itself", kAviVideoAudio, kContainerAVI, kMuxingOff,
       kVideoEncMencoder, kAutomatic, "overall.audio.copy=1", 0, false,
       {kVideoEncMencoder, kNone, kAudioEncMencoder, kVideoSrcDefault, kAudioSrcDefault, false, false, 1, 1}},
      {"a capture device", kCaptureDevice, kContainerMP4, kMuxingOff, kAutomatic, kAutomatic, "", 0, false,
       {kVideoEncFFmpeg, kNone, kAudioEncFFmpeg, kVideoSrcCapture, kAudioSrcDefault, false, false, 1, 1}},
      {"an encoder that writes the container and takes the audio: no muxer", kAviVideoAudio, kContainerMatroska,
       kMuxingAuto, kVideoEncFFmpeg, kAudioEncLame, "overall.audio.format=MP3", 0, false,
       {kVideoEncFFmpeg, kNone, kAudioEncFFmpeg, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 1}},
      {"a container the encoder cannot write: the configured muxer", kAviVideoAudio, kContainerPMP, kMuxingAuto,
       kAutomatic, kAudioEncFFmpeg, "", 0, false,
       {kVideoEncFFmpeg, kMuxerMatroska, kAudioEncFFmpeg, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 1}},
      {"audio off: the video encoder's own audio index, no tracks", kAviVideoAudio, kContainerMP4, kMuxingOff,
       kAutomatic, kAutomatic, "overall.audio.enabled=0", 0, false,
       {kVideoEncFFmpeg, kNone, kAudioEncFFmpeg, kVideoSrcMEncoder, kAudioSrcDefault, false, false, 1, 0}},
      {"audio-only run of a video task", kAviVideoAudio, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "", 0,
       true, {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcMPlayer, false, false, 1, 1}},
      {"MP3 at 44.1 kHz: MPlayer", kMp3, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcMPlayer, false, false, 1, 1}},
      {"MP3 at 22.05 kHz: the Winamp input", kMp3LowRate, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "", 0,
       false, {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcWinamp, false, false, 1, 1}},
      {"FLAC: the FLAC decoder", kFlac, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcFlac, false, false, 1, 1}},
      {"Monkey's Audio: the APE decoder", kApe, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcApe, false, false, 1, 1}},
      {"WavPack: the WavPack decoder", kWavPack, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcWavPack, false, false, 1, 1}},
      {"wave: the wave reader", kWave, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcWaveFile, false, false, 1, 1}},
      {"MPEG-4 lossless: the Winamp input", kMp4Lossless, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "", 0,
       false, {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcWinamp, false, false, 1, 1}},
      {"CD track: the CD reader, even when the source is configured", kCdTrack, kContainerMP4, kMuxingAuto, kAutomatic,
       kAutomatic, "overall.audio.autoSource=0;overall.audio.source=FFmpeg", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcCD, false, false, 1, 1}},
      {"resampling decodes with MPlayer", kFlac, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic,
       "audiofilter.resample.samplerate=48000", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcMPlayer, false, false, 1, 1}},
      {"resampling to the stream's own rate keeps the decoder", kFlac, kContainerMP4, kMuxingAuto, kAutomatic,
       kAutomatic, "audiofilter.resample.samplerate=44100", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcFlac, false, false, 1, 1}},
      {"a gain decodes with MPlayer", kFlac, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic,
       "audiofilter.volume.gain=3", 0, false, {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcMPlayer, false, false, 1, 1}},
      {"the configured audio source", kFlac, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic,
       "overall.audio.autoSource=0;overall.audio.source=FFmpeg", 0, false,
       {kNone, kNone, kAudioEncFaac, kNone, kAudioSrcFFmpeg, false, false, 1, 1}},
      {"MP3 format: LAME", kFlac, kContainerMP4, kMuxingAuto, kAutomatic, kAutomatic, "overall.audio.format=MP3", 0,
       false, {kNone, kNone, kAudioEncLame, kNone, kAudioSrcFlac, false, false, 1, 1}},
  };
  for (const ChoiceRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Needed before the preferences, because a row names only what it changes. The row with
    // overall.video.copy=1 is followed by an audio copy row that says nothing about the video and
    // expects it to be encoded.
    Fresh();
    SetPrefInt("overall.container.format", r.container);
    SetPrefInt("overall.container.external", r.external);
    ChooseEncoders(r.videoEncoder, r.audioEncoder);
    ApplyPrefs(r.prefs);
    // The mode lives in a global and not in the preferences, so every row writes it, the zeros
    // included. That keeps the streaming row from affecting the ones after it, and the last row
    // leaves the mode at 0.
    g_coreContext.taskMode = r.taskMode;
    TaskItem* t = Make(r.shape);
    CTranscodeContext* c = Context(t);
    // A failed set-up ends the whole test here, since comparing the choices of an unfinished
    // context would only add noise. The trace names the row that stopped it.
    ASSERT_EQ(c->Setup(t, r.audioOnly), kErrNone);
    EXPECT_EQ(c->videoEncoderIndex, r.expect.videoEncoder);
    EXPECT_EQ(c->muxerIndex, r.expect.muxer);
    // The index and the pointer must agree: a muxer object exists exactly when a muxer was chosen.
    EXPECT_EQ(c->muxer != nullptr, r.expect.muxer != kNone);
    EXPECT_EQ(c->audioEncoderIndex, r.expect.audioEncoder);
    EXPECT_EQ(c->videoSourceType, r.expect.videoSource);
    EXPECT_EQ(c->audioSourceType, r.expect.audioSource);
    EXPECT_EQ(c->audioCopiedByMuxer, r.expect.audioByMuxer);
    EXPECT_EQ(c->videoCopiedByMuxer, r.expect.videoByMuxer);
    EXPECT_EQ(c->inputTracks, r.expect.inputTracks);
    EXPECT_EQ(c->outputTracks, r.expect.outputTracks);
    // The objects of the choices exist; sources are made by the run.
    EXPECT_EQ(c->videoEncoder != nullptr, r.expect.videoEncoder != kNone);
    // Checked against audioEnabled and not against the index, because the index can be set without
    // an encoder behind it, as in the row with overall.audio.enabled=0.
    EXPECT_EQ(c->audioEncoders[0] != nullptr, c->audioEnabled);
    EXPECT_EQ(c->videoSource.get(), nullptr);
    for (const MuxEntry& m : c->muxList) EXPECT_EQ(m.path, nullptr) << "the runs fill the mux list";
    // A successful set-up does not start the task. It stays ready and stands at its first pass,
    // which the run then relies on.
    EXPECT_EQ(t->state.load(), kTaskReady);
    EXPECT_EQ(t->pass.load(), 1);
  }
}

// The video encoder by format, with and without a muxer already chosen.
TEST_F(ContextSetupTest, VideoEncoderByFormat) {
  struct Row {
    const char* format;
    int container;
    // The same format can lead elsewhere once a muxer is there. MPEG4 as raw streams expects no
    // encoder at all, while MPEG4 with a muxer expects FFmpeg.
    bool withMuxer;
    int encoder;
  } rows[] = {
      {"MPEG1", kContainerMP4, false, kVideoEncFFmpeg},       {"Flash Video", kContainerMP4, false, kVideoEncFFmpeg},
      {"Theora", kContainerMP4, false, kVideoEncTheora},      {"WMV 9", kContainerMP4, false, kVideoEncWM},
      {"AMV", kContainerMP4, false, kVideoEncAMV},            {"WebM", kContainerNone, false, kVideoEncFFmpeg},
      {"Dirac Video", kContainerNone, false, kVideoEncFFmpeg}, {"MPEG4", kContainerMP4, false, kVideoEncFFmpeg},
      {"H.264", kContainerNone, false, kVideoEncX264},        {"MPEG4", kContainerNone, false, kNone},
      {"XviD", kContainerMatroska, true, kVideoEncXvid},      {"H.264", kContainerMatroska, true, kVideoEncX264},
      {"Raw Video", kContainerMatroska, true, kVideoEncFrameDumper}, {"MPEG4", kContainerMatroska, true, kVideoEncFFmpeg},
  };
  // The rows share one fixture state, with no Fresh() between them, so each row has to write both
  // preferences it depends on. A column added to the table must be written here for every row as
  // well.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.format) + (r.withMuxer ? " with a muxer" : ""));
    SetPrefText("overall.video.format", r.format);
    SetPrefInt("overall.container.format", r.container);
    TaskItem* t = Task("/m/a.avi");
    AddVideo(t);
    AddAudio(t);
    CTranscodeContext* c = Context(t);
    // Configure and ChooseVideoEncoder are called one by one in place of Setup, so that a muxer
    // can be put in between them. It also lets the kNone row be seen as a plain result; through
    // Setup the same choice of MPEG4 in raw streams ends in kErrVideoFormat.
    c->Configure(t, false);
    if (r.withMuxer) {
      // Index and object are set together, the state a finished muxer choice leaves behind, as
      // MuxerByContainer checks. Setting just one would test a context that a successful Setup
      // does not produce.
      c->muxerIndex = kMuxerMatroska;
      c->muxer = GetCoreMuxer(kMuxerMatroska);
    }
    EXPECT_EQ(c->ChooseVideoEncoder(), r.encoder);
  }
}

// The automatic muxer by container; the configured one when muxing is on.
TEST_F(ContextSetupTest, MuxerByContainer) {
  struct Row {
    int container;
    // Tells whether the container decides or the preference does. AVI expects the FFmpeg muxer
    // with kMuxingAuto, but with kMuxingOn it expects the MP4Box one that the loop configures.
    int external;
    int muxer;
  } rows[] = {
      {kContainerMP4, kMuxingAuto, kMuxerMp4box},    {kContainerF4V, kMuxingAuto, kMuxerMp4box},
      {kContainer3GP, kMuxingAuto, kMuxerMp4box},    {kContainer3G2, kMuxingAuto, kMuxerMp4box},
      {kContainerMatroska, kMuxingAuto, kMuxerMatroska}, {kContainerMPEGTS, kMuxingAuto, kMuxerTS},
      {kContainerM2TS, kMuxingAuto, kMuxerTS},       {kContainerPMP, kMuxingAuto, kMuxerPMP},
      {kContainerFLV, kMuxingAuto, kMuxerFFmpeg},    {kContainerAVI, kMuxingAuto, kMuxerFFmpeg},
      {kContainerNone, kMuxingAuto, kNone},          {kContainerMatroska, kMuxingOff, kNone},
      {kContainerAVI, kMuxingOn, kMuxerMp4box},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.container);
    SetPrefInt("overall.container.format", r.container);
    SetPrefInt("overall.container.external", r.external);
    // The configured muxer is the same in all rows, so the automatic rows that expect another
    // muxer also show that this preference is left out of their choice. The PMP row of
    // AutomaticChoices, which sets the FFmpeg audio encoder by hand, expects the configured muxer
    // instead, so this table should not be read as the answer for every encoder.
    SetPrefInt("overall.container.muxer", kMuxerMp4box);
    TaskItem* t = Task("/m/a.avi");
    AddVideo(t);
    AddAudio(t);
    CTranscodeContext* c = Context(t);
    ASSERT_EQ(c->Setup(t, false), kErrNone);
    EXPECT_EQ(c->muxerIndex, r.muxer);
    // Compares the pointers themselves: the context uses the shared muxer that GetCoreMuxer hands
    // out and does not hold one of its own.
    EXPECT_EQ(c->muxer, r.muxer == kNone ? nullptr : GetCoreMuxer(r.muxer));
  }
}

// A choice that ends without an object to run fails the set-up with the
// task's error code, and the job's set-up records it.
TEST_F(ContextSetupTest, ChoiceWithoutAnObject) {
  struct Row {
    const char* name;
    const char* prefs;
    bool audioOnly;
    // This row has a valid configuration and fails only because the muxer object behind the index
    // is missing. It shows that the error comes from the absent object and not from a bad index.
    bool coreDown;  // the shared muxers are gone
    int error;
  } rows[] = {
      {"no automatic video encoder", "overall.container.format=Raw Streams;overall.video.format=MPEG4", false, false,
       kErrVideoFormat},
      {"a video encoder index without a class", "overall.video.autoEncoder=0;overall.video.encoder=13", false, false,
       kErrBackEnd},
      {"no audio encoder", "overall.audio.autoEncoder=0;overall.audio.encoder=-1", true, false, kErrAudioFormat},
      {"a muxer index without a muxer", "overall.container.external=Enabled;overall.container.muxer=9", false, false,
       kErrMux},
      {"the shared muxers gone", "overall.container.external=Enabled", false, true, kErrMux},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TaskItem* t = FreshAviTask(r.prefs);
    CTranscodeContext* c = Context(t);
    // The context is made while the core is still up, and the core is stopped only afterwards. The
    // row's preferences are applied a second time because they were freed with the rest; without
    // that, muxing would no longer be enabled and the row would test something else. The muxers
    // are deliberately not brought back.
    if (r.coreDown) {
      CoreContext spare;
      // Stopping the core frees the muxers and the preferences: load them again.
      CoreUninit(&spare);
      ASSERT_EQ(LoadShippedPrefs(), 0);
      ApplyPrefs(r.prefs);
    }
    // The bare Setup has to come before SetupContextForTask, since the latter moves the task to
    // kTaskError and the check for an untouched state would then fail. The second call also shows
    // that a context whose set-up failed can be set up again and gives the same error.
    EXPECT_EQ(c->Setup(t, r.audioOnly), r.error);
    EXPECT_EQ(t->state.load(), kTaskReady) << "Setup itself records nothing";
    EXPECT_EQ(SetupContextForTask(c, t, r.audioOnly), r.error);
    EXPECT_EQ(t->error.load(), r.error);
    EXPECT_EQ(t->state.load(), kTaskError);
  }
}

// The counterpart of the failures above: on success SetupContextForTask writes neither an error
// nor a new state, and the context comes out with its audio pool and its frame cache in place.
TEST_F(ContextSetupTest, ReadyContextLeavesTheTaskAlone) {
  TaskItem* t = Task("/m/a.avi");
  AddVideo(t);
  AddAudio(t);
  CTranscodeContext* c = Context(t);
  EXPECT_EQ(SetupContextForTask(c, t, false), kErrNone);
  EXPECT_EQ(t->error.load(), kErrNone);
  EXPECT_EQ(t->state.load(), kTaskReady);
  EXPECT_NE(c->audioPool, nullptr);
  EXPECT_NE(c->frameCache, nullptr);
}

// The bitrates: shares of the source, target sizes, the encoder's range,
// all in 64 bits.
TEST_F(ContextSetupTest, Bitrates) {
  struct Row {
    const char* name;
    const char* prefs;
    // Goes in as bit/s and comes out as kbit/s: 1000000 at a ratio of 50 gives 500. With 0 the
    // share is taken from the source's size and duration. In the 40 Mbit/s row, 40000000 times 100
    // no longer fits in 32 bits, which is why the steps in between need 64.
    int videoBitrate;  // source video stream, bit/s; 0 none
    int audioStreamBitrate;  // bit/s; -1 no audio stream
    // Size and duration together give the source's bitrate: 400000 KB times 8 over 600 s is 5333
    // kbit/s, and half of that is 2666. The audio comes off after the ratio, so 128 kbit/s of
    // audio leaves 2538 and not half of 5333 less 128.
    int durationMs, sizeKB;
    // The target sizes match whole kilobytes per second times 8. 100 MB over 600 s is 166 KB/s, so
    // 1328; 3000 MB over 3600 s is 833 KB/s, so 6664. Over 10 s the result would be 80000 and is
    // held at 20000. A muxer leaves 97 percent, 1288, and 128 of audio brings that to 1160. When
    // nothing is left after the audio, the configured 1000 stays.
    int expectVideo, expectAudio;
  } rows[] = {
      {"share of the stream's bitrate", "overall.video.autoBitrate=Bitrate ratio;overall.video.bitrateRatio=50",
       1000000, -1, 0, 0, 500, 0},
      {"share of a bitrate above 21 Mbit/s", "overall.video.autoBitrate=Bitrate ratio;overall.video.bitrateRatio=100",
       40000000, -1, 0, 0, 40000, 0},
      {"share of a source above 262 MB", "overall.video.autoBitrate=Bitrate ratio;overall.video.bitrateRatio=50", 0,
       -1, 600000, 400000, 2666, 0},
      {"share of the source less the audio",
       "overall.video.autoBitrate=Bitrate ratio;overall.video.bitrateRatio=50;overall.audio.bitrateRatio=100", 0,
       128000, 600000, 400000, 2666 - 128, 128},
      {"100 MB over 10 minutes", "overall.video.autoBitrate=Target size;overall.video.targetSize=100", 0, -1, 600000,
       0, 1328, 0},
      {"100 MB over 10 seconds is capped", "overall.video.autoBitrate=Target size;overall.video.targetSize=100", 0, -1,
       10000, 0, 20000, 0},
      {"3000 MB over an hour", "overall.video.autoBitrate=Target size;overall.video.targetSize=3000", 0, -1, 3600000,
       0, 6664, 0},
      {"a muxer's share and the audio come off the target",
       "overall.video.autoBitrate=Target size;overall.video.targetSize=100;overall.container.external=Auto;"
       "overall.container.format=Matroska;overall.audio.bitrateRatio=100",
       0, 128000, 600000, 0, 1328 * 97 / 100 - 128, 128},
      {"a target below the audio keeps the configured bitrate",
       "overall.video.autoBitrate=Target size;overall.video.targetSize=1;overall.audio.bitrateRatio=100;"
       "overall.container.external=Auto;overall.container.format=Matroska",
       0, 128000, 3600000, 0, 1000, 128},
      {"a target without a duration keeps the configured bitrate", "overall.video.autoBitrate=Target size", 0, -1, 0, 0,
       1000, 0},
      {"quality mode", "overall.video.mode=VBR;overall.video.autoBitrate=Target size", 0, -1, 600000, 0, 60, 0},
      {"the audio share is bounded by the encoder's maximum",
       "overall.audio.bitrateRatio=100;overall.container.external=Auto;overall.container.format=Matroska", 0, 640000,
       0, 0, 1000, 320},
      {"and raised to its minimum",
       "overall.audio.bitrateRatio=10;overall.container.external=Auto;overall.container.format=Matroska;"
       "overall.audio.format=Vorbis",
       0, 64000, 0, 0, 1000, 32},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows lean on the defaults. The one after the quality mode row names no mode and expects
    // the configured 1000, so a VBR setting carried over would give it the 60 of its predecessor.
    Fresh();
    ApplyPrefs(r.prefs);
    TaskItem* t = Task("/m/a.avi");
    VideoSpec v;
    v.bitrate = r.videoBitrate;
    AddVideo(t, v);
    // The comparison is with zero or more, so that -1 alone means no stream. The audio is then
    // expected to be 0, whatever ratio the preferences hold.
    if (r.audioStreamBitrate >= 0) {
      AudioSpec a;
      a.bitrate = r.audioStreamBitrate;
      AddAudio(t, a);
    }
    t->durationMs = r.durationMs;
    t->sizeKB = r.sizeKB;
    CTranscodeContext* c = Context(t);
    ASSERT_EQ(c->Setup(t, false), kErrNone);
    EXPECT_EQ(c->videoBitrate, r.expectVideo);
    // The ratio is applied first and the encoder's range afterwards: 640 kbit/s at 100 percent is
    // cut to 320, and 64 kbit/s at 10 percent would be 6 and is raised to 32.
    EXPECT_EQ(c->audioBitrate, r.expectAudio);
  }
}

// Output size, frame rate and pixel aspect.
TEST_F(ContextSetupTest, Geometry) {
  struct Row {
    const char* name;
    const char* prefs;
    VideoSpec stream;
    // Zeros mean that the task has no wish of its own. When set, its rate goes before the frame
    // filter's, so 24000/1001 wins over 30; without either the stream's rate is used, and 25 when
    // the stream has none.
    int taskWidth, taskHeight, taskFpsNum, taskFpsDen;
    // The aspect is that of a pixel, worked out from the display aspect and the output size. 16:9
    // at 720 x 576 gives 16 * 576 to 9 * 720, reduced to 64:45; scaled to 640 x 360 it becomes
    // 1:1, and at 320 x 240 it is 4:3. Scaling therefore changes the expected aspect although the
    // picture's shape stays the same.
    int width, height, fpsNum, fpsDen, aspectNum, aspectDen;
  };
  VideoSpec pal;  // 720 x 576, 25 fps, 16:9
  VideoSpec noAspect = pal;
  noAspect.darNum = noAspect.darDen = 0;
  VideoSpec noRate = pal;
  noRate.fpsNum = noRate.fpsDen = 0;
  VideoSpec anamorphic = pal;
  // The stream carries this as a floating-point number, and the row expects it back as the exact
  // reduced fraction 16:15.
  anamorphic.pixelAspect = 16.0 / 15.0;
  const Row rows[] = {
      {"the stream as it is", "", pal, 0, 0, 0, 0, 720, 576, 25, 1, 64, 45},
      {"scaled to the preferences' size", "videofilter.scale.enabled=1;videofilter.scale.width=640;"
       "videofilter.scale.height=360", pal, 0, 0, 0, 0, 640, 360, 25, 1, 1, 1},
      {"scaled to the task's own size", "videofilter.scale.enabled=1", pal, 320, 240, 0, 0, 320, 240, 25, 1, 4, 3},
      {"a stream without a display aspect keeps square pixels", "", noAspect, 0, 0, 0, 0, 720, 576, 25, 1, 1, 1},
      {"the stream's pixel aspect", "overall.video.ar=Keep pixel aspect", anamorphic, 0, 0, 0, 0, 720, 576, 25, 1, 16,
       15},
      {"a stream without a pixel aspect", "overall.video.ar=Keep pixel aspect", pal, 0, 0, 0, 0, 720, 576, 25, 1, 1, 1},
      {"a display aspect of the preferences", "overall.video.ar=Set display aspect;overall.video.arNum=4;"
       "overall.video.arDen=3", pal, 0, 0, 0, 0, 720, 576, 25, 1, 16, 15},
      {"an unset display aspect keeps square pixels", "overall.video.ar=Set display aspect;overall.video.arNum=0", pal,
       0, 0, 0, 0, 720, 576, 25, 1, 1, 1},
      {"a pixel aspect of the preferences", "overall.video.ar=Set pixel aspect;overall.video.arNum=10;"
       "overall.video.arDen=11", pal, 0, 0, 0, 0, 720, 576, 25, 1, 10, 11},
      {"the frame filter's rate", "videofilter.frame.enabled=1;videofilter.frame.fps=30;videofilter.frame.fpsScale=1",
       pal, 0, 0, 0, 0, 720, 576, 30, 1, 64, 45},
      {"the task's own rate before the filter's", "videofilter.frame.enabled=1;videofilter.frame.fps=30", pal, 0, 0,
       24000, 1001, 720, 576, 24000, 1001, 64, 45},
      {"decrease only: a higher rate falls back", "videofilter.frame.enabled=1;videofilter.frame.fps=30;"
       "videofilter.frame.decreaseOnly=1", pal, 0, 0, 0, 0, 720, 576, 25, 1, 64, 45},
      {"decrease only needs a stream rate", "videofilter.frame.enabled=1;videofilter.frame.fps=30;"
       "videofilter.frame.decreaseOnly=1", noRate, 0, 0, 0, 0, 720, 576, 30, 1, 64, 45},
      {"a stream without a rate gets 25 fps", "", noRate, 0, 0, 0, 0, 720, 576, 25, 1, 64, 45},
      {"stream copy keeps the stream's rate", "overall.video.copy=1;videofilter.frame.enabled=1;"
       "videofilter.frame.fps=30", pal, 0, 0, 0, 0, 720, 576, 25, 1, 64, 45},
      {"the encoder filters: the stream's size and rate", "videofilter.generic.applicator=Encoder filter;"
       "videofilter.scale.enabled=1;videofilter.frame.enabled=1;videofilter.frame.fps=30", pal, 0, 0, 0, 0, 720, 576,
       25, 1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TaskItem* t = FreshAviTask(r.prefs, r.stream);
    t->targetWidth = r.taskWidth;
    t->targetHeight = r.taskHeight;
    t->targetFpsNum = r.taskFpsNum;
    t->targetFpsDen = r.taskFpsDen;
    CTranscodeContext* c = Context(t);
    ASSERT_EQ(c->Setup(t, false), kErrNone);
    const VideoFormatInfo& v = c->videoInfo;
    EXPECT_EQ(v.width, r.width);
    EXPECT_EQ(v.height, r.height);
    EXPECT_EQ(v.fpsNum, r.fpsNum);
    EXPECT_EQ(v.fpsDen, r.fpsDen);
    EXPECT_EQ(v.aspectNum, r.aspectNum);
    // When the encoder does the filtering, the row expects 0:0 and not 1:1: no aspect is given,
    // which is different from square pixels.
    EXPECT_EQ(v.aspectDen, r.aspectDen);
    EXPECT_EQ(v.fieldOrder, 'p');
  }
}

TEST_F(ContextSetupTest, AudioTasksGetNoGeometry) {
  TaskItem* t = Task("/m/a.mp3");
  AddAudio(t);
  CTranscodeContext* c = Context(t);
  // Puts in a value that the set-up has to clear. Without it, a width of 0 could just be what the
  // context started with.
  c->videoInfo.width = 99;
  ASSERT_EQ(c->Setup(t, false), kErrNone);
  EXPECT_EQ(c->videoInfo.width, 0);
  EXPECT_EQ(c->videoInfo.fieldOrder, 'p');
  TaskItem* v = Task("/m/a.avi");
  AddVideo(v);
  c = Context(v);
  // This task does have a video stream, so the empty geometry comes from the audio-only argument
  // and not from the lack of a stream.
  ASSERT_EQ(c->Setup(v, true), kErrNone);
  EXPECT_EQ(c->videoInfo.width, 0) << "an audio-only run";
}

// Start and length of the decoded range.
TEST_F(ContextSetupTest, Timing) {
  struct Row {
    const char* name;
    const char* prefs;
    // Times are in milliseconds. An end of 0 means the end of the source, so a begin of 1000 in
    // 10000 leaves 9000. A group of 0 means no group: the tasks made below then carry group 0 too,
    // yet their durations are not added.
    int begin, end, duration, group, testRun;
    // A test run starts at its position counted from the task's begin, 1000 + 2000 = 3000. The
    // decoding limit only shortens: 2000 cuts a range of 4000, while 9000 leaves it at 4000. If
    // the end lies before the begin it is ignored, and the expected length is 0 outside a group.
    int start, length;
  } rows[] = {
      {"begin and end", "", 1000, 5000, 10000, 0, 0, 1000, 4000},
      {"begin to the end", "", 1000, 0, 10000, 0, 0, 1000, 9000},
      {"a begin after the end keeps the length", "", 5000, 1000, 10000, 0, 0, 5000, 0},
      {"a begin after the end in a group", "", 5000, 1000, 3000, 7, 0, 5000, 3000 + 4000 + 5000},
      {"a group of three", "", 0, 0, 3000, 7, 0, 0, 3000 + 4000 + 5000},
      {"a test run", "overall.task.testPhasePos=2000;overall.task.testPhaseDuration=10000", 1000, 0, 60000, 0, 1,
       3000, 10000},
      {"the decoding limit cuts", "overall.decoding.duration=2000", 1000, 5000, 10000, 0, 0, 1000, 2000},
      {"the decoding limit gives a length", "overall.decoding.duration=2000", 0, 0, 10000, 0, 0, 0, 2000},
      {"the decoding limit above the length", "overall.decoding.duration=9000", 1000, 5000, 10000, 0, 0, 1000, 4000},
      {"the preferences' start", "overall.decoding.startTime=500", 0, 0, 10000, 0, 0, 500, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TaskItem* t = FreshAviTask(r.prefs);
    t->begin = r.begin;
    t->end = r.end;
    t->durationMs = r.duration;
    t->group = r.group;
    t->testRun = r.testRun;
    // The directly following tasks of the group count; a later one of
    // another group does not.
    const int following[][2] = {{r.group, 4000}, {r.group, 5000}, {r.group + 1, 8000}, {r.group, 9000}};
    for (const auto& [group, ms] : following) {
      // These tasks are made after the one under test and in the order of the array, which is what
      // "following" rests on. For group 7 the sum is 3000 + 4000 + 5000 = 12000; the 9000 of the
      // last one stays out although its group matches, because the task of group 8 ends the run.
      TaskItem* n = Task("/m/b.avi");
      AddVideo(n);
      n->group = group;
      n->durationMs = ms;
    }
    CTranscodeContext* c = Context(t);
    ASSERT_EQ(c->Setup(t, false), kErrNone);
    EXPECT_EQ(c->start, r.start);
    EXPECT_EQ(c->length, r.length);
  }
}

TEST_F(ContextSetupTest, InputTracksTakeTheirDelaysAndLoseTheirGain) {
  // The delays are numbered from 1 and belong to the tracks in order, so delay1 goes to the first
  // audio stream. The second would get -300 if it did not already have a delay of its own.
  ApplyPrefs("overall.audio.inputTracks=2;overall.audio.delay1=150;overall.audio.delay2=-300");
  TaskItem* t = Task("/m/a.mkv");
  AddVideo(t);
  AudioStreamInfo* a = AddAudio(t);
  AudioStreamInfo* b = AddAudio(t);
  AudioStreamInfo* third = AddAudio(t);
  // The gain is set on all three streams so that the third one, outside the two input tracks,
  // shows that only used tracks are reset.
  a->trackGain = b->trackGain = third->trackGain = 2.5f;
  b->delay = 40;  // a delay of the stream's own stays
  CTranscodeContext* c = Context(t);
  ASSERT_EQ(c->Setup(t, false), kErrNone);
  EXPECT_EQ(a->delay, 150);
  EXPECT_EQ(b->delay, 40);
  EXPECT_EQ(third->delay, 0) << "beyond the input tracks";
  EXPECT_EQ(a->trackGain, 0.0f);
  EXPECT_EQ(b->trackGain, 0.0f);
  EXPECT_EQ(third->trackGain, 2.5f);
  EXPECT_EQ(c->inputTracks, 2);
}

// The rings: an audio ring that cannot be allocated fails the set-up with
// the audio error. The memory limit needs a build without the address
// sanitizer, which reserves far more than the limit. The limited part runs
// in a freshly started copy of the test program: a process that ran other
// tests first holds freed heap that the rings would be served from.
TEST_F(ContextSetupTest, RingsThatCannotBeAllocatedFailTheTask) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer reserves more memory than the limit allows";
#endif
  // In this style the child process starts the program anew and runs this test again up to the
  // death check, so the preferences, the task and the context below are built in the child as
  // well.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ApplyPrefs("overall.audio.inputTracks=2");
  TaskItem* t = Task("/m/a.mkv");
  AddVideo(t);
  AddAudio(t);
  AddAudio(t);
  CTranscodeContext* c = Context(t);
  // Run once without a limit, and it must succeed. The later failure can then only come from the
  // memory and not from the choices of this task.
  ASSERT_EQ(c->Setup(t, false), kErrNone);
  auto limited = [&] {
    // Room for the set-up's small allocations, not for 64 buffers of 32 KB.
    std::ifstream status("/proc/self/status");
    std::string line;
    long kb = 0;
    while (std::getline(status, line))
      if (line.rfind("VmSize:", 0) == 0) kb = std::atol(line.c_str() + 7);
    struct rlimit lim {};
    // The limit is the address space in use now plus 512 KB. The 64 buffers of 32 KB need 2048 KB,
    // four times that room, so the ring cannot fit. The size has to be read before the limit is
    // set, as it differs from one run to the next.
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(kb + 512) * 1024;
    // Every block from fresh address space.
    mallopt(M_MMAP_THRESHOLD, 0);
    setrlimit(RLIMIT_AS, &lim);
    const int error = SetupContextForTask(c, t, false);
    // The checks are gathered into one flag because the parent sees only the exit code of the
    // child. The pool must be gone as well, so that no half-built ring is left in the context.
    const bool recorded = t->error.load() == kErrAudioFormat && t->state.load() == kTaskError && !c->audioPool;
    // Leaves without running destructors or exit handlers, which would have to work under the
    // memory limit and could change the exit code.
    std::_Exit(error == kErrAudioFormat && recorded ? 0 : 1);
  };
  EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0), "");
}
