// The audio sources decode generated files as the pipeline reads them, and
// deliver what ffmpeg decodes from the same file.
#include "core/childprocess.h"
#include "core/context.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/module.h"
#include "platform/modules/mac/mac.h"
#include "platform/text.h"
#include "sources/apedecoder.h"
#include "sources/audiosources.h"
#include "sources/winampinput.h"
#include "sourcefixture.h"
#include "sourcemedia.h"
#include "staging/winamp_standin.h"
#include "support/testsupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

// The largest difference between two 16-bit PCM texts of the same length.
int MaxSampleDifference(const std::string& a, const std::string& b) {
  // Callers must compare the lengths first: the loop stops at the shorter text, so a missing tail
  // would go unnoticed, and a single odd byte at the end is left out.
  int worst = 0;
  for (size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
    // Copying the two bytes avoids an unaligned int16_t read. The subtraction is done in int, so
    // even -32768 against 32767 gives 65535 without overflow.
    int16_t x, y;
    std::memcpy(&x, a.data() + i, 2);
    std::memcpy(&y, b.data() + i, 2);
    worst = std::max(worst, std::abs(x - y));
  }
  return worst;
}

// Shared fixture: a test makes a clip in dir_, wraps it in a context with Job, runs a source over
// it with Decode and compares the result with ffmpeg's own decode, usually by MD5.
class AudioSourceTest : public SourceTest {
 protected:
  void SetUp() override {
    SourceTest::SetUp();
    SetAppPathForTesting(std::string(FQ_PROG_DIR) + "/");
  }
  // A task of the file with one audio stream of its format, and its context.
  CTranscodeContext* Job(const std::string& path, const AudioLayout& layout = AudioLayout()) {
    // Each call makes a new task and context, so a test may set start and length on one without
    // touching another. Video is switched off because these sources deliver sound alone.
    TaskItem* t = Task(path);
    AddAudio(t, layout);
    CTranscodeContext* ctx = Context(t);
    ctx->videoEnabled = false;
    return ctx;
  }
  std::string Decode(CAudioSource& s, CTranscodeContext* ctx) {
    // EXPECT is used since a fatal ASSERT cannot return from a function with a string result.
    // After a failed open the test goes on with whatever PCM came back, and its later comparisons
    // fail too.
    bool ok = false;
    std::string pcm = DecodeAudio(s, ctx, &ok);
    EXPECT_TRUE(ok) << s.GetName() << " did not open or read its header";
    return pcm;
  }
  TempDir dir_;
};

TEST_F(AudioSourceTest, EveryTypeHasARowAndItsClass) {
  // The walk takes the type numbers as consecutive from kAudioSrcDefault to kAudioSrcCD. A type
  // added after kAudioSrcCD is not visited until this bound moves, and the null check one past the
  // end below then needs to move with it.
  for (int type = kAudioSrcDefault; type <= kAudioSrcCD; ++type) {
    const AudioSourceRow* row = FindAudioSourceRow(type);
    ASSERT_NE(row, nullptr) << "type " << type;
    std::unique_ptr<CAudioSource> s = CreateAudioSource(type);
    ASSERT_NE(s, nullptr) << "type " << type;
    EXPECT_STREQ(s->GetName(), row->name) << "type " << type;
    EXPECT_EQ(s->CanFilterAudio(), (row->flags & kAsFilters) != 0) << row->name;
    // Only a row that names a preference prefix is looked up. The answer -1 stands for an unknown
    // name, so a misspelt prefix in the table fails here.
    if (*row->prefix) {
      int prefType = 0;
      EXPECT_NE(GetPrefInfo(row->prefix, 1, &prefType), -1) << row->prefix;
    }
  }
  EXPECT_EQ(CreateAudioSource(kAudioSrcCD + 1), nullptr);
  EXPECT_EQ(CreateAudioSource(-1), nullptr);
}

TEST_F(AudioSourceTest, LaterSourcesRefuseToOpen) {
  // These types have a class and a row, so creating them works; it is Open that has to say no.
  for (int type : {kAudioSrcAvs, kAudioSrcCapture, kAudioSrcCD}) {
    std::unique_ptr<CAudioSource> s = CreateAudioSource(type);
    CTranscodeContext* ctx = Job("/m/track01.cda");
    EXPECT_FALSE(s->Open(ctx)) << s->GetName();
  }
}

// WAV files as writers really make them, read by the wave source.
struct WaveRow {
  const char* name;
  const char* options;  // ffmpeg output options
  int rate, channels, bits;
  double seconds;
};
// ffmpeg writes a LIST chunk with its encoder tag unless told to be bitexact, which is the whole
// difference between the first two rows. The odd length gives 1.0000227 x 44100 = 44101 mono
// samples, one more than a full second.
const WaveRow kWaveRows[] = {
    {"plain_stereo", "-c:a pcm_s16le -fflags +bitexact", 44100, 2, 16, 1},
    {"list_chunk_before_the_data", "-c:a pcm_s16le", 44100, 2, 16, 1},
    {"extensible_six_channels_24_bit", "-c:a pcm_s24le", 48000, 6, 24, 0.5},
    {"odd_mono_sample_count", "-c:a pcm_s16le", 44100, 1, 16, 1.0000227},
    {"eight_bit", "-c:a pcm_u8", 22050, 1, 8, 1},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WaveRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const WaveRow& row, std::ostream* o) { *o << row.name; }

class WaveFiles : public AudioSourceTest, public ::testing::WithParamInterface<WaveRow> {};

TEST_P(WaveFiles, DeliverFfmpegsPcm) {
  const WaveRow& row = GetParam();
  const std::string file = dir_.file(std::string(row.name) + ".wav");
  ASSERT_TRUE(MakeAudioClip(file, row.options, row.seconds, row.rate, row.channels));
  // Eight-bit WAV samples are unsigned, so the reference for that row is asked for as u8. The
  // other rows go through FfmpegPcm with their own sample size.
  const std::string expected = row.bits == 8 ? CommandOutput("ffmpeg -nostdin -v error -i " + Q(file) +
                                                             " -f u8 -acodec pcm_u8 -")
                                             : FfmpegPcm(file, row.bits);
  // Without this a failed ffmpeg run could match a source that delivered nothing, as two empty
  // texts have the same hash.
  ASSERT_FALSE(expected.empty());
  CWaveFileSource s;
  const std::string pcm = Decode(s, Job(file));
  // The size is checked beside the hash so that a failure shows whether bytes are missing or
  // merely different.
  EXPECT_EQ(pcm.size(), expected.size());
  EXPECT_EQ(GetMD5(pcm), GetMD5(expected));
  EXPECT_EQ(s.sampleRate, row.rate);
  EXPECT_EQ(s.channels, row.channels);
  EXPECT_EQ(s.bitsPerSample, row.bits);
}

// The row's name becomes the end of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, WaveFiles, ::testing::ValuesIn(kWaveRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioSourceTest, WaveStartAndLengthCutWholeFramesAfterTheRealDataOffset) {
  // Six channels of 24 bits: frames of 18 bytes, after a LIST chunk.
  const std::string file = dir_.file("surround.wav");
  ASSERT_TRUE(MakeAudioClip(file, "-c:a pcm_s24le", 1, 44100, 6));
  const std::string full = FfmpegPcm(file, 24);
  CTranscodeContext* ctx = Job(file);
  // Both values are milliseconds. At 44100 x 18 = 793800 bytes a second, 500 ms skips 396900 bytes
  // (22050 frames) and 300 ms keeps 238140 bytes (13230 frames).
  ctx->start = 500;
  ctx->length = 300;
  CWaveFileSource s;
  const std::string pcm = Decode(s, ctx);
  const size_t bytesPerSecond = 44100 * 18;
  EXPECT_EQ(pcm.size(), bytesPerSecond * 3 / 10);
  // The reference holds samples only, so its offset counts from the first sample. A source that
  // assumed a fixed 44-byte header would start inside the longer header of this file and give
  // another hash.
  EXPECT_EQ(GetMD5(pcm), GetMD5(full.substr(bytesPerSecond / 2, bytesPerSecond * 3 / 10)));
}

TEST_F(AudioSourceTest, WaveSeekIsSixtyFourBitAndEndsAtTheDataChunk) {
  const std::string file = dir_.file("cd.wav");
  ASSERT_TRUE(MakeAudioClip(file, "-c:a pcm_s16le", 1));
  CTranscodeContext* ctx = Job(file);
  CWaveFileSource s;
  ASSERT_TRUE(s.Open(ctx));
  s.Reset(nullptr);
  // After Reset the descriptor stands on the first data byte. The position is read from the file
  // here, so the check below does not depend on the length of the header.
  const off_t dataStart = ::lseek(s.audioFd, 0, SEEK_CUR);
  // Eight hours into CD audio: 5 080 320 000 bytes, past 32 bits.
  EXPECT_EQ(s.Seek(28800000), 28800000);
  EXPECT_EQ(::lseek(s.audioFd, 0, SEEK_CUR), dataStart + 5080320000LL);
  char buf[4096];
  // The clip holds one second, 176400 bytes, so this position is far behind its data. The source
  // reports that with -1, not with 0 bytes.
  EXPECT_EQ(s.ReadAudio(buf, sizeof buf), -1) << "a start past the data reads nothing";
  s.Shutdown();
}

TEST_F(AudioSourceTest, FileWithoutRiffHeaderIsRawCdAudio) {
  std::string raw(44100, '\0');
  // The values step by 7 and wrap at 256. The text starts with the bytes 0, 7, 14, 21, which
  // cannot be taken for "RIFF", and 44100 bytes make 11025 whole stereo frames.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7);
  const std::string file = dir_.write("take.pcm", raw);
  CWaveFileSource s;
  const std::string pcm = Decode(s, Job(file));
  EXPECT_EQ(GetMD5(pcm), GetMD5(raw));
  EXPECT_EQ(s.sampleRate, 44100);
  EXPECT_EQ(s.channels, 2);
}

TEST_F(AudioSourceTest, FloatWaveIsRefused) {
  const std::string file = dir_.file("float.wav");
  ASSERT_TRUE(MakeAudioClip(file, "-c:a pcm_f32le", 0.2));
  CWaveFileSource s;
  // The refusal has to come from Open, before any data is read, and must leave no descriptor
  // behind: audioFd is back at -1.
  EXPECT_FALSE(s.Open(Job(file)));
  EXPECT_EQ(s.audioFd, -1);
}

TEST_F(AudioSourceTest, ChannelFileNames) {
  // The number in front of the extension is exchanged for the channel's and the extension kept, as
  // in take1.WAV to take3.WAV. A name without a number gets one added and ends in .wav. A dot in a
  // folder's name is no extension, and a name with nothing before its extension gives an empty
  // result.
  EXPECT_EQ(CMultiWaveFileSource::ChannelFileName("/a/take1.wav", 1), "/a/take1.wav");
  EXPECT_EQ(CMultiWaveFileSource::ChannelFileName("/a/take1.WAV", 3), "/a/take3.WAV");
  EXPECT_EQ(CMultiWaveFileSource::ChannelFileName("/a.b/song.mp3", 2), "/a.b/song2.wav");
  EXPECT_EQ(CMultiWaveFileSource::ChannelFileName("/a.b/noext", 1), "/a.b/noext1.wav");
  EXPECT_EQ(CMultiWaveFileSource::ChannelFileName("/a/.wav", 1), "");
  // The preferences map a channel to the number of the take that feeds it. With 1 and 2 exchanged,
  // channel 1 reads take2.wav and channel 2 reads take1.wav.
  Apply({{"audiofilter.channels.channel1", "2"}, {"audiofilter.channels.channel2", "1"}});
  EXPECT_EQ(CMultiWaveFileSource::ChannelFileName("/a/take1.wav", 1), "/a/take2.wav");
  EXPECT_EQ(CMultiWaveFileSource::ChannelFileName("/a/take1.wav", 2), "/a/take1.wav");
}

class ChannelComposer : public AudioSourceTest {
 protected:
  // Four mono 16-bit takes of different tones.
  void MakeTakes(int count, int stereoAt = -1) {
    // The takes sound at 200, 400, 600 and 800 Hz, so exchanged channels change the hash. The
    // default stereoAt of -1 matches no take, as they count from 1; 3 makes the third one stereo.
    for (int i = 1; i <= count; ++i)
      ASSERT_TRUE(Ffmpeg(StrPrintf("-f lavfi -i sine=frequency=%d:duration=1:sample_rate=44100 -ac %d -c:a pcm_s16le ",
                                   200 * i, i == stereoAt ? 2 : 1) +
                         Q(dir_.file(StrPrintf("take%d.wav", i)))));
  }
  std::string Joined4() {
    const int count = 4;
    std::string inputs, pads;
    for (int i = 1; i <= count; ++i) {
      // Files count from 1 but ffmpeg's inputs from 0, so take1.wav is pad [0:a]. The map then
      // puts the inputs on the channels in the order of the 4.0 layout, which is also the order of
      // the interleaved output.
      inputs += " -i " + Q(dir_.file(StrPrintf("take%d.wav", i)));
      pads += StrPrintf("[%d:a]", i - 1);
    }
    // Each take mapped to the channel of its number.
    return CommandOutput("ffmpeg -nostdin -v error" + inputs + " -filter_complex " + pads +
                         "join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC -f s16le -acodec pcm_s16le -");
  }
};

TEST_F(ChannelComposer, InterleavesEveryTakeToItsLastSample) {
  MakeTakes(4);
  Apply({{"overall.audio.channels", "4"}});
  CMultiWaveFileSource s;
  const std::string pcm = Decode(s, Job(dir_.file("take1.wav")));
  const std::string joined = Joined4();
  // This guards the reference itself: 44100 frames x 4 channels x 2 bytes = 352800 bytes. That is
  // ten blocks of 32768 bytes and a rest of 25120.
  ASSERT_EQ(joined.size(), 44100u * 8);
  // 44100 frames of 8 bytes do not fill the last 32 KB block: it still comes.
  EXPECT_EQ(pcm.size(), joined.size());
  EXPECT_EQ(GetMD5(pcm), GetMD5(joined));
  EXPECT_EQ(s.channels, 4);
}

TEST_F(ChannelComposer, StartAndLength) {
  MakeTakes(4);
  Apply({{"overall.audio.channels", "4"}});
  CTranscodeContext* ctx = Job(dir_.file("take1.wav"));
  // A quarter of a second is 11025 frames or 88200 bytes in the joined stream, and the half second
  // kept is 22050 frames or 176400 bytes. Every take has to be moved by the same number of
  // samples, or the channels would drift apart.
  ctx->start = 250;
  ctx->length = 500;
  CMultiWaveFileSource s;
  const std::string pcm = Decode(s, ctx);
  const std::string joined = Joined4();
  EXPECT_EQ(pcm.size(), 44100u / 2 * 8);
  EXPECT_EQ(GetMD5(pcm), GetMD5(joined.substr(44100 / 4 * 8, 44100 / 2 * 8)));
}

TEST_F(ChannelComposer, RefusesTakesItCannotCompose) {
  MakeTakes(4, 3);
  Apply({{"overall.audio.channels", "4"}});
  CMultiWaveFileSource stereo;
  EXPECT_FALSE(stereo.Open(Job(dir_.file("take1.wav"))));
  // Six channels also ask for take5.wav and take6.wav, which MakeTakes(4, 3) did not write.
  Apply({{"overall.audio.channels", "6"}});
  CMultiWaveFileSource missing;
  EXPECT_FALSE(missing.Open(Job(dir_.file("take1.wav"))));
  // Takes that were opened before the refusal must be closed again, so every entry is checked, not
  // just the first.
  for (int fd : missing.channelFds) EXPECT_EQ(fd, -1);
}

// The decoder programs that write raw PCM on their standard output.
struct ProgramRow {
  // One decoder program and the clip it gets. The name ends up in the test's name and must be
  // unique, while type and file may repeat. startToleranceMs counts only where exactStart is
  // false, and rows that leave it out get 2 ms.
  const char* name;
  int type;
  const char* file;
  const char* options;  // ffmpeg's options for the clip
  bool lossy;
  bool exactStart;  // the start is passed in samples
  double startToleranceMs = 2;  // else how near to it the tool starts
};
// Apart from the MP3 row the clips are lossless, so their PCM can be compared by hash. The two
// mplayer rows run the same source on a Matroska and on a WAV file.
const ProgramRow kProgramRows[] = {
    {"lame", kAudioSrcLame, "clip.mp3", "-c:a libmp3lame -b:a 128k", true, false},
    {"flac", kAudioSrcFlac, "clip.flac", "-c:a flac", false, true},
    {"wavpack", kAudioSrcWavPack, "clip.wv", "-c:a wavpack", false, true},
    {"ffmpeg", kAudioSrcFFmpeg, "clip.mka", "-c:a flac", false, false},
    {"mplayer", kAudioSrcMPlayer, "clip.mka", "-c:a flac", false, false, 100},
    {"mencoder", kAudioSrcMEncoder, "clip.mka", "-c:a flac", false, false, 100},
    {"mplayer_wav", kAudioSrcMPlayer, "clip.wav", "-c:a pcm_s16le", false, false, 100},
};

void PrintTo(const ProgramRow& row, std::ostream* o) { *o << row.name; }

class PcmDecoders : public AudioSourceTest, public ::testing::WithParamInterface<ProgramRow> {};

TEST_P(PcmDecoders, DeliverFfmpegsPcm) {
  const ProgramRow& row = GetParam();
  const std::string file = dir_.file(row.file);
  ASSERT_TRUE(MakeAudioClip(file, row.options));
  const std::string expected = FfmpegPcm(file);
  std::unique_ptr<CAudioSource> s = CreateAudioSource(row.type);
  const std::string pcm = Decode(*s, Job(file));
  // This must be fatal: MaxSampleDifference ignores whatever one text has beyond the other, so
  // unequal lengths could still pass for the lossy row.
  ASSERT_EQ(pcm.size(), expected.size());
  // LAME's decoder rounds a few samples differently from FFmpeg's.
  if (row.lossy) EXPECT_LE(MaxSampleDifference(pcm, expected), 2);
  else EXPECT_EQ(GetMD5(pcm), GetMD5(expected));
}

// A class of its own lets the start test run over fewer rows. A TEST_P added to PcmDecoders would
// be run for every row given to that suite.
class StartingPcmDecoders : public PcmDecoders {};

TEST_P(StartingPcmDecoders, StartAtHalfASecond) {
  const ProgramRow& row = GetParam();
  const std::string file = dir_.file(row.file);
  ASSERT_TRUE(MakeAudioClip(file, row.options));
  const std::string full = FfmpegPcm(file);
  CTranscodeContext* ctx = Job(file);
  ctx->start = 500;
  std::unique_ptr<CAudioSource> s = CreateAudioSource(row.type);
  const std::string pcm = Decode(*s, ctx);
  // Half a second of 16-bit stereo at 44100 Hz is 88200 bytes.
  const size_t half = 44100 * 4 / 2;
  if (row.exactStart) {
    EXPECT_EQ(GetMD5(pcm), GetMD5(full.substr(half)));
    return;
  }
  // A start in seconds lands near it: FFmpeg's within a few samples, by how
  // many threads it decodes with, the player's at a frame of the stream.
  ASSERT_NEAR(static_cast<double>(pcm.size()), static_cast<double>(half), 176.4 * row.startToleranceMs);
  EXPECT_EQ(GetMD5(pcm), GetMD5(full.substr(full.size() - pcm.size()))) << "not the tail of the stream";
}

INSTANTIATE_TEST_SUITE_P(Rows, PcmDecoders, ::testing::ValuesIn(kProgramRows),
                         [](const auto& info) { return std::string(info.param.name); });

// LAME's decoder takes no start.
std::vector<ProgramRow> StartingRows() {
  // LAME's is also the one lossy row. The start test compares by hash alone, so another lossy row
  // would have to be kept out here or compared by sample difference.
  std::vector<ProgramRow> rows;
  for (const ProgramRow& row : kProgramRows)
    if (row.type != kAudioSrcLame) rows.push_back(row);
  return rows;
}
INSTANTIATE_TEST_SUITE_P(Rows, StartingPcmDecoders, ::testing::ValuesIn(StartingRows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioSourceTest, FfmpegResamplesWhenAsked) {
  const std::string file = dir_.file("clip.flac");
  ASSERT_TRUE(MakeAudioClip(file, "-c:a flac"));
  Apply({{"audiofilter.resample.samplerate", "22050"}});
  CFFmpegAudioSource s;
  const std::string pcm = Decode(s, Job(file));
  // sampleRate has to tell the rate of the PCM delivered, not the file's 44100, as whatever reads
  // the source goes by it.
  EXPECT_EQ(s.resampleRate, 22050);
  EXPECT_EQ(s.sampleRate, 22050);
  EXPECT_EQ(GetMD5(pcm), GetMD5(FfmpegPcm(file, 16, "-ar 22050")));
}

// A source's file name can hold any character and still reach the decoder
// as that one file: blanks, quotes, non-ASCII letters, a leading '-' and a
// ':' that a tool would read as its own protocol.
TEST_F(AudioSourceTest, AnyFileNameReachesTheDecoderAsItself) {
  const std::string made = dir_.file("made.flac");
  ASSERT_TRUE(MakeAudioClip(made, "-c:a flac", 0.5));
  const std::string expected = FfmpegPcm(made);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The third name ends in a backslash, which would escape a closing quote if it were not handled,
  // and it has no extension. The last two are relative, so their first characters reach the
  // command line unless the source rewrites them.
  const std::string names[] = {dir_.file("a \"quoted\" näme ü.flac"), dir_.file("-dash and blank.flac"),
                               dir_.file("trailing backslash\\"), "-relative \"x\" é.flac", "pipe:3.flac"};
  for (const std::string& name : names) {
    // The copy always goes to an absolute path, so cp does not take a leading '-' for an option.
    // The source below still gets the bare name.
    ASSERT_EQ(RunProcessAndWait(("cp " + Q(made) + " " + Q(name[0] == '/' ? name : std::string(cwd) + "/" + name)).c_str(),
                                nullptr, 0),
              0);
    for (int type : {kAudioSrcFlac, kAudioSrcFFmpeg}) {
      std::unique_ptr<CAudioSource> s = CreateAudioSource(type);
      EXPECT_EQ(GetMD5(Decode(*s, Job(name))), GetMD5(expected)) << s->GetName() << ": " << name;
    }
    // The relative names lie in the working directory, not in dir_, so they have to be removed by
    // hand.
    if (name[0] != '/') ::unlink(name.c_str());
  }
}

TEST_F(AudioSourceTest, AddressesOfOtherSchemesAreNotDecoded) {
  for (const char* source : {"file:///etc/passwd", "smb://host/x.flac", "tv://1"}) {
    for (int type : {kAudioSrcFlac, kAudioSrcFFmpeg, kAudioSrcMPlayer}) {
      std::unique_ptr<CAudioSource> s = CreateAudioSource(type);
      EXPECT_FALSE(s->Open(Job(source))) << s->GetName() << ": " << source;
      // No process may exist after the refusal: the address is turned down before a decoder is
      // started with it.
      EXPECT_EQ(s->process, nullptr);
    }
  }
}

// Monkey's Audio files written by our library module.
class ApeFiles : public AudioSourceTest {
 protected:
  void SetUp() override {
    AudioSourceTest::SetUp();
    // The base set-up comes first because it sets the application path. A fatal failure in SetUp
    // keeps the test body from running, so no test calls entries that were not resolved.
    ASSERT_TRUE(library_.Load("codecs\\MACDll.dll")) << library_.Error();
    ASSERT_TRUE(compress_.Resolve([this](const char* n) { return library_.Symbol(n); }));
  }
  // Compresses the PCM of a generated WAV into an .ape file.
  std::string MakeApe(const std::string& name, int channels, int bits, std::string* pcm) {
    const std::string wav = dir_.file(name + ".wav");
    EXPECT_TRUE(MakeAudioClip(wav, bits == 24 ? "-c:a pcm_s24le" : "-c:a pcm_s16le", 1, 44100, channels));
    *pcm = FfmpegPcm(wav, bits);
    const std::string ape = dir_.file(name + ".ape");
    // The format is spelled out as in a WAV header, with tag 1 for PCM. For 24-bit stereo that
    // gives 44100 x 2 x 24 / 8 = 264600 bytes a second and frames of 6 bytes.
    ApeWaveFormat f{1, static_cast<uint16_t>(channels), 44100, static_cast<uint32_t>(44100 * channels * bits / 8),
                    static_cast<uint16_t>(channels * bits / 8), static_cast<uint16_t>(bits), 0};
    int error = 0;
    // The calls have to keep this order: create, start with the format, add the samples, finish,
    // destroy. The whole clip goes in with one addData call.
    ApeCompressor* c = compress_.create(&error);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(compress_.start(c, ape.c_str(), &f, kApeNoSizeLimit, kApeLevelNormal, nullptr, kApeCreateWavHeader), 0);
    EXPECT_EQ(compress_.addData(c, pcm->data(), static_cast<int>(pcm->size())), 0);
    EXPECT_EQ(compress_.finish(c, nullptr, 0, 0), 0);
    compress_.destroy(c);
    return ape;
  }
  // The entries in compress_ point into this module, so it has to stay loaded as long as they are
  // used. Being declared first, it is destroyed last.
  CModule library_;
  ApeCompressEntries compress_;
};

TEST_F(ApeFiles, DecodeToTheOriginalPcm) {
  for (int bits : {16, 24}) {
    std::string pcm;
    const std::string ape = MakeApe(StrPrintf("tone%d", bits), 2, bits, &pcm);
    CAPEDecoder s;
    const std::string decoded = Decode(s, Job(ape));
    // The PCM is checked against what went into the compressor and against ffmpeg's decode of the
    // .ape file. The second comparison shows that the file is readable outside our own library.
    EXPECT_EQ(decoded.size(), pcm.size()) << bits;
    EXPECT_EQ(GetMD5(decoded), GetMD5(pcm)) << bits;
    EXPECT_EQ(GetMD5(decoded), GetMD5(FfmpegPcm(ape, bits))) << bits;
    EXPECT_EQ(s.bitsPerSample, bits);
  }
}

TEST_F(ApeFiles, SeekLandsNearTheStartAndPastTheEndEnds) {
  std::string pcm;
  const std::string ape = MakeApe("seek", 2, 16, &pcm);
  CTranscodeContext* ctx = Job(ape);
  ctx->start = 500;
  CAPEDecoder s;
  const std::string tail = Decode(s, ctx);
  // Within the seek's tolerance of 200 ms, on a block boundary.
  const size_t skipped = pcm.size() - tail.size();
  EXPECT_EQ(skipped % 4, 0u);
  EXPECT_NEAR(static_cast<double>(skipped), 44100 * 4 / 2, 44100 * 4 / 5);
  EXPECT_EQ(GetMD5(tail), GetMD5(pcm.substr(skipped)));
  // One minute lies far behind a clip of one second. Decode still expects the open and the header
  // to succeed; just the PCM is empty.
  ctx->start = 60000;
  CAPEDecoder past;
  EXPECT_TRUE(Decode(past, ctx).empty());
}

TEST_F(ApeFiles, ProbeFillsTheStream) {
  std::string pcm;
  const std::string ape = MakeApe("probe", 1, 16, &pcm);
  TaskItem* t = Task(ape);
  ASSERT_TRUE(ProbeApeFile(t));
  ASSERT_NE(t->audioStreams, nullptr);
  EXPECT_EQ(t->audioStreams->sampleRate, 44100);
  EXPECT_EQ(t->audioStreams->channels, 1);
  EXPECT_EQ(t->audioStreams->sampleBits, 16);
  EXPECT_STREQ(t->audioStreams->codec, "Monkey's Audio");
  EXPECT_STREQ(t->containerFormat, "APE");
  EXPECT_NEAR(t->durationMs, 1000, 1);
  // The bitrate depends on how well the clip compresses, so no exact value is expected.
  EXPECT_GT(t->audioStreams->bitrate, 0);
  // The extension alone must not be enough: the content decides.
  TaskItem* notApe = Task(dir_.write("x.ape", "not a monkey"));
  EXPECT_FALSE(ProbeApeFile(notApe));
  // The very file that was accepted above is now turned down, because the preference names a
  // library that cannot be loaded.
  Apply({{"audioenc.ape.path", "/nonexistent/MACDll.dll"}});
  EXPECT_FALSE(ProbeApeFile(t));
}

// The Winamp input plug-in host, with a plug-in of the tests' own.
class WinampHost : public AudioSourceTest {
 protected:
  void SetUp() override {
    AudioSourceTest::SetUp();
    const std::string modules = std::string(FQ_TEST_BIN_DIR) + "/modules/";
    Apply({{"audiosrc.winamp.dir", modules.c_str()}});
    standin::ScanWinampInputPlugins(modules, "");
  }
  void TearDown() override {
    // The plug-in list belongs to no object of the fixture, so it is freed after each test and
    // scanned anew before the next.
    standin::FreeWinampPlugins();
    AudioSourceTest::TearDown();
  }
  // A .fxt file of 44100 Hz stereo 16-bit PCM, each sample its own number
  // plus seed.
  std::string Clip(const std::string& name, int frames, int seed, std::string* pcm) {
    pcm->clear();
    // Two values are written for each frame. They rise by 3 and wrap at 16 bits, so a lost,
    // repeated or displaced block changes the hash, and different seeds give different clips.
    for (int i = 0; i < frames * 2; ++i) {
      const int16_t v = static_cast<int16_t>(i * 3 + seed);
      pcm->append(reinterpret_cast<const char*>(&v), 2);
    }
    // The header is 12 bytes: four of magic, four of rate, two each of channels and bits, in the
    // machine's byte order. The PCM follows at once.
    std::string h = "FXT1";
    const uint32_t rate = 44100;
    const uint16_t ch = 2, bits = 16;
    h.append(reinterpret_cast<const char*>(&rate), 4);
    h.append(reinterpret_cast<const char*>(&ch), 2);
    h.append(reinterpret_cast<const char*>(&bits), 2);
    return dir_.write(name, h + *pcm);
  }
};

TEST_F(WinampHost, PluginDecodesThroughTheOutputModule) {
  std::string pcm;
  const std::string file = Clip("song.fxt", 30000, 1, &pcm);
  CWinampInput s;
  EXPECT_EQ(GetMD5(Decode(s, Job(file))), GetMD5(pcm));
  EXPECT_EQ(s.sampleRate, 44100);
  // 30000 frames at 44100 Hz last 680.27 ms, cut to 680.
  EXPECT_EQ(s.lengthMs, 680);
  EXPECT_EQ(s.module, nullptr);
}

TEST_F(WinampHost, NoPluginForAFile) {
  CWinampInput s;
  EXPECT_FALSE(s.Open(Job(dir_.write("plain.txt", "no magic"))));
  EXPECT_EQ(s.audioFd, -1);
  EXPECT_EQ(FindWinampPlugin(dir_.file("plain.txt")), nullptr);
  // Scanning again with the plug-in's file name in the second argument takes it out of use, so
  // even a proper .fxt file finds no plug-in.
  standin::ScanWinampInputPlugins(std::string(FQ_TEST_BIN_DIR) + "/modules/", "in_fixture.so");
  std::string pcm;
  CWinampInput disabled;
  EXPECT_FALSE(disabled.Open(Job(Clip("song.fxt", 100, 1, &pcm))));
}

TEST_F(WinampHost, ParallelTasksNeverMixTheirPcm) {
  std::string pcmA, pcmB;
  const std::string a = Clip("a.fxt", 60000, 1, &pcmA);
  const std::string b = Clip("b.fxt", 50000, 7, &pcmB);
  // Clips and contexts are made before the threads start, since Job and Clip work on the shared
  // fixture. Each thread then has its own source, context and result, and the results are read
  // only after both joins.
  CTranscodeContext* ctxA = Job(a);
  CTranscodeContext* ctxB = Job(b);
  std::string outA, outB;
  std::thread first([&] {
    CWinampInput s;
    outA = Decode(s, ctxA);
  });
  std::thread second([&] {
    CWinampInput s;
    outB = Decode(s, ctxB);
  });
  first.join();
  second.join();
  EXPECT_EQ(GetMD5(outA), GetMD5(pcmA));
  EXPECT_EQ(GetMD5(outB), GetMD5(pcmB));
}

TEST_F(WinampHost, SecondPluginSourceOfOneContextIsRefused) {
  std::string pcm;
  CTranscodeContext* ctx = Job(Clip("a.fxt", 1000, 1, &pcm));
  CWinampInput first, second;
  ASSERT_TRUE(first.Open(ctx));
  // A context carries one plug-in source at a time. The refused source must stay usable, as the
  // same object opens once the first has let go of the context.
  EXPECT_FALSE(second.Open(ctx));
  first.Shutdown();
  EXPECT_TRUE(second.Open(ctx));
  second.Shutdown();
}

TEST_F(WinampHost, StartSeeksThePlugin) {
  std::string pcm;
  CTranscodeContext* ctx = Job(Clip("s.fxt", 44100, 3, &pcm));
  ctx->start = 500;
  CWinampInput s;
  const std::string tail = Decode(s, ctx);
  // The plug-in may have written its first block before the seek came.
  ASSERT_GE(tail.size(), 1000u);
  EXPECT_EQ(GetMD5(tail.substr(tail.size() - 1000)), GetMD5(pcm.substr(pcm.size() - 1000)));
  // Half the clip is 88200 bytes, and 8000 more are allowed for what was written before the seek.
  // A plug-in that ignored the start would deliver all 176400 and fail here.
  EXPECT_LE(tail.size(), pcm.size() / 2 + 8000);
}

}  // namespace
