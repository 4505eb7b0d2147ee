// The known-file-types table: extension, kind, description, MIME type and
// category bits of every file the queue recognises.
#pragma once

#include <cstddef>
#include <string>

enum FileCategory : unsigned {
  kCatAudio = 1,
  kCatVideo = 2,
  kCatSubtitle = 4,
  kCatText = 8,
  kCatScript = 16,  // script or cue sheet
  kCatPlaylist = 32,
};

// The kind ids of the file-type table (FileTypeRow::kind).
enum FileKind : int {
  kKindUnknown = 0,
  kKindMpegPs = 1,  // MPEG program stream
  kKindMpeg1Video = 2,  // MPEG-1 video elementary stream
  kKindMpeg2Video = 3,  // MPEG-2 video (elementary stream or DVD)
  kKindMpegTs = 4,
  kKindAvchd = 5,
  kKindMp4 = 6,
  kKindAc3 = 7,
  kKindDts = 8,
  kKindMpegAudio = 9,  // MPEG-1 Layer 2 audio
  kKind3gp = 10,
  kKindMp3 = 11,
  kKindMp4Audio = 12,
  kKindOgg = 13,
  kKindAac = 14,
  kKindRealAudio = 15,
  kKindRealMedia = 16,
  kKindAmr = 17,  // AMR and Speex
  kKindMusePack = 18,
  kKindWma = 19,
  kKindApe = 20,
  kKindTta = 21,
  kKindFlac = 22,
  kKindWavPack = 23,
  kKindMp4Lossless = 24,
  kKindMatroskaAudio = 25,
  kKindMatroska = 26,
  kKindAvi = 27,
  kKindQuickTime = 28,
  kKindWindowsMedia = 29,  // Windows Media (ASF)
  kKindH263 = 30,
  kKindH264Stream = 31,
  kKindFlv = 32,
  kKindCueSheet = 33,
  kKindM3u = 34,
  kKindPlaylist = 35,
  kKindText = 36,
  kKindSubtitle = 38,
  kKindVobSub = 39,
  kKindNetworkStream = 40,
  kKindScript = 41,  // AviSynth script
  kKindImage = 42,
  kKindAudioCdTrack = 43,
  kKindDvdTrack = 44,
  kKindVcdTrack = 45,
  kKindRawAudio = 46,
  kKindWave = 47,
  kKindY4m = 48,
  kKindRawVideo = 49,  // raw YUV frames
  kKindCaptureDevice = 50,
};

struct FileTypeRow {
  const char* ext;
  int kind;  // FileKind
  const char* description;
  const char* mime;
  unsigned categories;
};

// The extension rows in table order.
const FileTypeRow* FileTypeRows(size_t* count);
// The first row whose extension matches, ignoring case; null when none.
const FileTypeRow* FindFileTypeByExt(const char* ext);

// Rows without an extension.
enum class FixedFileKind { DvdTrack, VcdTrack, AudioCdTrack, NetworkStream, CaptureDevice, Default };
const FileTypeRow* FixedFileType(FixedFileKind kind);

// Every extension of the table in order, joined by ';'.
std::string KnownFileTypeList();
