// The code sets shared by the job, the encoders and the muxers: encoder and
// muxer indexes, the flag words of the two encoder families, the container
// codes of overall.container.format and the progress record the encoders
// fill. The families' descriptor tables (encoders/) have one row per index.
#pragma once

#include <cstdint>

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
  kAudioEnc3gppAACPlus = 5,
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
  kAudioEncTta = 18,
  kAudioEncAls = 19,
  kAudioEncOptimFrog = 20,
  kAudioEncPcm = 21,
  kAudioEncAdpcm = 22,
  kAudioEncGeneric = 23,
  kAudioEncNull = 24,
  kAudioEncCount = 25,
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
  kVefUnread12 = 0x1000,  // the Unread bits are set by some encoders and read by nothing
  kVefUnread13 = 0x2000,
  kVefNoVideoFileStats = 0x4000,
  kVefSeparateAudioStats = 0x8000,
  kVefUnread16 = 0x10000,
  kVefUnread17 = 0x20000,
  kVefEndStatsPass = 0x40000,
  kVefUnread19 = 0x80000,
  kVefStreamCopy = 0x100000,
  kVefUnread21 = 0x200000,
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
  kContainerDefault = 0,  // the video encoder's own container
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

// Entries of overall.video.format.
enum VideoFormat : int {
  kVideoFormatXvid = 0,
  kVideoFormatH264 = 1,
  kVideoFormatMpeg1 = 2,
  kVideoFormatMpeg2 = 3,
  kVideoFormatMpeg4 = 4,
  kVideoFormatFlv = 5,
  kVideoFormatTheora = 6,
  kVideoFormatWmv7 = 7,
  kVideoFormatWmv8 = 8,
  kVideoFormatWmv9 = 9,
  kVideoFormatDirac = 10,
  kVideoFormatRealVideo = 11,
  kVideoFormatH263 = 12,
  kVideoFormatH263Plus = 13,
  kVideoFormatH261 = 14,
  kVideoFormatMsMpeg4V2 = 15,
  kVideoFormatDv = 16,
  kVideoFormatMjpeg = 17,
  kVideoFormatLosslessJpeg = 18,
  kVideoFormatHuffyuv = 19,
  kVideoFormatSnow = 20,
  kVideoFormatAmv = 21,
  kVideoFormatRawVideo = 22,
  kVideoFormatVp6 = 23,
  kVideoFormatWebM = 24,
  kVideoFormatCount = 25,
};

// Entries of overall.video.mode: how the video rate is controlled and in
// how many passes.
enum VideoRateMode : int {
  kVideoModeAbr = 0,
  kVideoModeQuality = 1,  // the bitrate field holds the quality (overall.video.quality)
  kVideoModeCbr = 2,
  kVideoModeTwoPass = 3,
  kVideoModeThreePass = 4,
};

// Values of overall.container.external.
enum ExternalMuxing : int { kMuxingOff = 0, kMuxingOn = 1, kMuxingAuto = 2 };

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
