// The code sets shared by the job, the encoders and the muxers: encoder and
// muxer indexes, the flag words of the two encoder families and the
// container codes of overall.container.format.
#pragma once

#include <cstdint>

// Values of overall.video.mode: how the video rate is controlled and in how
// many passes.
enum VideoRateMode : int {
  kVideoModeAbr = 0,
  kVideoModeQuality = 1,  // overall.video.quality
  kVideoModeCbr = 2,
  kVideoModeTwoPass = 3,
  kVideoModeThreePass = 4,
};

// The indexes of overall.video.format the encoders' command lines treat
// apart (the order of the FFmpeg video codec map).
enum VideoFormatIndex : int {
  kVideoFormatXvid = 0,
  kVideoFormatH264 = 1,
  kVideoFormatMpeg1 = 2,
  kVideoFormatMpeg2 = 3,
  kVideoFormatMpeg4 = 4,
  kVideoFormatFlash = 5,
  kVideoFormatDirac = 10,
  kVideoFormatH263 = 12,
  kVideoFormatLosslessJpeg = 18,
  kVideoFormatHuffyuv = 19,
  kVideoFormatSnow = 20,
  kVideoFormatRaw = 22,
};

// Values of videoenc.x264.profile and of videoenc.x264.turbo (how much a
// first pass is sped up), read by the x264, MEncoder and FFmpeg lines.
enum X264Profile : int { kX264ProfileDefault = 0, kX264ProfileBaseline = 1, kX264ProfileMain = 2, kX264ProfileHigh = 3 };
enum X264Turbo : int { kX264TurboOff = 0, kX264TurboFast = 1, kX264TurboFastest = 2 };

// Index of overall.audio.encoder. Indexes without a class of their own (5, 6,
// 9, 12-15, 18-20, 22 and everything above 24) are plain definition-driven
// encoders; 12 and 13 stand for the audio that the FFmpeg and MEncoder video
// encoder processes encode themselves.
enum AudioEncoderType : int {
  kAudioEncLame = 0,
  kAudioEncVorbis = 1,
  kAudioEncNero = 2,
  kAudioEncFaac = 3,
  kAudioEncAACPlus = 4,
  kAudioEncWMA = 6,
  kAudioEncHelixMP3 = 7,
  kAudioEncFIISMP3 = 8,
  kAudioEncMusePack = 9,
  kAudioEncSpeex = 10,
  kAudioEncAmr = 11,
  kAudioEncFFmpeg = 12,
  kAudioEncMencoder = 13,
  kAudioEncWavPack = 14,
  kAudioEncFlac = 15,
  kAudioEncApe = 16,
  kAudioEncFIISMP3b = 17,
  kAudioEncPcm = 21,
  kAudioEncGeneric = 23,
  kAudioEncNull = 24,
};

// Bits of an audio encoder's flag word.
enum AudioEncoderFlags : uint32_t {
  kAefRawPcm = 0x1,      // no 44-byte WAV header before the samples
  kAefFileInput = 0x4,   // the tool reads the source itself; nothing is piped
  kAefConsole = 0x8,     // the tool's console is read back for progress
  kAefNoTagging = 0x20,  // no tag step after this encoder's output
};

// Bits of a video encoder's flag word.
enum VideoEncoderFlags : uint32_t {
  kVefConsoleStdout = 0x1,
  kVefConsoleStderr = 0x2,
  kVefVideoOnStdin = 0x8,
  kVefAudioPipe = 0x10,
  kVefNoAudio = 0x20,
  kVefNeverCaptured = 0x80,
  kVefOutputOnStdout = 0x100,
  kVefNoVideoFileStats = 0x4000,
  kVefSeparateAudioStats = 0x8000,
  kVefEndStatsPass = 0x40000,
  kVefStreamCopy = 0x100000,
};

// Index of overall.video.encoder.
enum VideoEncoderType : int {
  kVideoEncX264 = 0,
  kVideoEncCuda = 1,
  kVideoEncJM = 2,
  kVideoEncXvid = 3,
  kVideoEncTheora = 4,
  kVideoEncVfw = 5,
  kVideoEncWM = 6,
  kVideoEncMencoder = 7,
  kVideoEncFFmpeg = 8,
  kVideoEncDirac = 9,
  kVideoEncAMV = 10,
  kVideoEncStreamDumper = 11,
  kVideoEncFrameDumper = 12,
  kVideoEncCount = 13,
};

// Index of overall.container.muxer and overall.container.remuxer.
enum MuxerType : int {
  kMuxerMp4box = 0,
  kMuxerMatroska = 1,
  kMuxerTS = 2,
  kMuxerMencoder = 3,
  kMuxerFFmpeg = 4,
  kMuxerPMP = 5,
  kMuxerMp4Creator = 6,
  kMuxerVCD = 7,
  kMuxerCount = 8,
};

// Values of overall.container.format.
enum ContainerFormat : int {
  // What a muxer that wraps the encoder's bare stream asks the encoder for
  // (the MEncoder, FFmpeg and VCD muxers): no container of its own.
  kContainerForMuxer = 0,
  kContainerNone = 1,  // the elementary streams stay as they are
  kContainerAVI = 2,
  kContainerMP4 = 3,
  kContainerMatroska = 4,
  kContainerVCD = 5,  // MPEG-1 program stream
  kContainerVOB = 6,  // MPEG-2 program stream
  kContainerMPEGTS = 7,
  kContainerM2TS = 8,
  kContainerFLV = 9,
  kContainerF4V = 10,
  kContainerASF = 11,
  kContainer3GP = 12,
  kContainer3G2 = 13,
  kContainerMOV = 14,
  kContainerOGG = 15,
  kContainerMJPEG = 16,
  kContainerRealMedia = 17,
  kContainerDV = 18,
  kContainerNUT = 19,
  kContainerPMP = 20,
};

// Accepted-format lists ('|'-separated audio formats, video formats and
// containers) of the video encoders.
namespace accepts {
inline constexpr const char kH264[] = "H.264";
inline constexpr const char kXvid[] = "XviD";
inline constexpr const char kTheora[] = "Vorbis|Theora|OGG";
inline constexpr const char kWM[] = "WMA 7|WMA 8|WMA 9|WMV 8|WMV 9|WMV";
inline constexpr const char kMencoder[] =
    "MP3|Vorbis|LC-AAC|WMA 7|WMA 8|AC3|MP2|PCM|XviD|H.264|MPEG1|MPEG2|MPEG4|H.263|H.263+|AVI|MP4|MPEG1|MPEG2|"
    "Raw Video";
inline constexpr const char kFFmpeg[] =
    "MP3|LC-AAC|Vorbis|WMA 7|WMA 8|AC3|MP2|AMR|ALAC|FLAC|PCM|ADPCM|Sonic|Sonic LS|XviD|H.264|MPEG1|MPEG2|MPEG4|"
    "Flash Video|Theora|WebM|WMV 8|RealVideo|Dirac Video|H.263|H.263+|MS-MPEG4-V2|DV Video|Motion JPEG|"
    "Lossless JPEG|Huffyuv|Snow|AVI|MP4|Matroska|MPEG1|MPEG2|MPEG TS|FLV|F4V|ASF|3GP|3GP2|MOV|OGG|MJPEG|"
    "RealMedia|DV|NUT|Raw Video";
inline constexpr const char kDirac[] = "Dirac Video";
inline constexpr const char kAMV[] = "MP3|AMV|AVI";

// The muxers'.
inline constexpr const char kMuxMp4box[] =
    "LC-AAC|HE-AAC|HE-AAC V2|AMR|MP3|MP2|MPEG1|MPEG2|MPEG4|H.264|XviD|H.263|MP4|3GP|3GP2|F4V";
inline constexpr const char kMuxMatroska[] =
    "LC-AAC|HE-AAC|HE-AAC V2|AMR|MP3|MP2|Vorbis|AC3|MPEG1|MPEG2|MPEG4|H.264|XviD|H.263|Matroska";
inline constexpr const char kMuxTS[] =
    "LC-AAC|HE-AAC|HE-AAC V2|PCM|AC3|MP2|MP3|H.264|MPEG1|MPEG2|WMV 8|WMV 9|MPEG TS|M2TS";
inline constexpr const char kMuxMencoder[] =
    "MP3|Vorbis|LC-AAC|WMA 7|WMA 8|AC3|MP2|PCM|XviD|H.264|MPEG1|MPEG2|MPEG4|H.263|H.263+|AVI|MP4|MPEG1|MPEG2";
// FFmpeg also wraps the Dirac encoder's bare stream (Matroska, MP4, MOV,
// AVI, MPEG TS, NUT).
inline constexpr const char kMuxFFmpeg[] =
    "MP3|Vorbis|LC-AAC|HE-AAC|HE-AAC V2|WMA 7|WMA 8|WMA 9|AC3|MP2|AMR|ALAC|FLAC|PCM|ADPCM|Sonic|Sonic LS|XviD|"
    "H.264|MPEG1|MPEG2|MPEG4|Flash Video|Theora|WebM|WMV 8|WMV 9|RealVideo|Dirac Video|H.263|H.263+|MS-MPEG4-V2|"
    "DV Video|Motion JPEG|Lossless JPEG|Huffyuv|Snow|AVI|MP4|Matroska|MPEG1|MPEG2|MPEG TS|FLV|ASF|3GP|3GP2|MOV|OGG|"
    "MJPEG|RealMedia|DV|NUT";
inline constexpr const char kMuxPMP[] = "MP3|LC-AAC|XviD|H.264|PMP";
inline constexpr const char kMuxMp4Creator[] =
    "LC-AAC|HE-AAC|HE-AAC V2|AMR|MP3|MP2|MPEG1|MPEG2|MPEG4|H.264|XviD|H.263|MP4";
inline constexpr const char kMuxVCD[] = "MP2|PCM|MPEG1|MPEG2";
}  // namespace accepts

// The progress record of a transcode context that the encoders' console
// parsers write into. position and total share one unit (the audio
// encoders' percentage parser scales position to total).
struct EncoderProgress {
  float position = 0;
  int32_t total = 0;
  int32_t bitrate = 0;       // kbit/s of the whole output
  int32_t audioBitrate = 0;  // kbit/s
  int32_t videoBitrate = 0;  // kbit/s
  int32_t frames = 0;
  int32_t sizeKB = 0;
  float fps = 0;
  int32_t remainingS = 0;  // the encoder's own reckoning of the time left
};

// Processors allowed by an affinity mask: all of the machine's for 0, else
// those whose bit is set (bits beyond the processor count do not count).
int AllowedProcessorCount(uint32_t mask);
