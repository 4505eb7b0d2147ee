/*
 * Keeps two constant tables of file types and answers lookups in them: kRows is searched by
 * extension, kFixed is indexed by an enum for sources such as discs, streams and capture devices.
 * The lookups hand out pointers into these tables, so a caller gets the kind, description, MIME
 * type and category bits together and never frees them. Nothing writes to the tables, so threads
 * can share them without a lock. The extension search and the joined list walk the same rows, so a
 * row added to kRows is both found and listed.
 */
#include "core/filetypes.h"

#include <strings.h>

namespace {
// Order matters: the first match wins, and the default extension list of the
// preferences follows it.
const FileTypeRow kRows[] = {
    {"mp2", kKindMpegAudio, "MPEG-1 Layer 2", "audio/mpeg", kCatAudio},
    {"mpa", kKindMpegAudio, "MPEG-1 Audio", "audio/mpeg", kCatAudio},
    {"mp3", kKindMp3, "MPEG-1 Layer 3", "audio/mpeg", kCatAudio},
    {"mp4", kKindMp4, "MPEG-4 Audio/Video", "video/mp4", kCatVideo},
    {"m4v", kKindMp4, "MPEG-4 Video", "video/mp4", kCatVideo},
    {"mpa", kKindMpegAudio, "MPEG Audio", "audio/mpeg", kCatAudio},
    {"m4a", kKindMp4Audio, "MPEG-4 Audio", "audio/mp4", kCatAudio},
    {"ac3", kKindAc3, "AC-3 Audio", "audio/x-ac3", kCatAudio},
    {"dts", kKindDts, "DTS Audio", "audio/x-dts", kCatAudio},
    {"3gp", kKind3gp, "3GPP", "video/3gpp", kCatVideo},
    {"3g2", kKind3gp, "3GPP2", "video/3gpp", kCatVideo},
    {"ogg", kKindOgg, "Ogg/Vorbis", "application/ogg", kCatAudio},
    {"aac", kKindAac, "MPEG-4 AAC", "audio/x-aac", kCatAudio},
    {"wav", kKindWave, "Waveform", "audio/x-wav", kCatAudio},
    {"pcm", kKindRawAudio, "Raw Audio", "audio/x-pcm", kCatAudio},
    {"ra", kKindRealAudio, "RealAudio", "audio/x-pn-realaudio", kCatAudio},
    {"ram", kKindRealAudio, "RealAudio", "audio/x-pn-realaudio", kCatAudio},
    {"amr", kKindAmr, "AMR NB/WB", "audio/amr", kCatAudio},
    {"spx", kKindAmr, "Speex Audio", "audio/x-speex", kCatAudio},
    {"mpc", kKindMusePack, "MusePack", "audio/x-musepack", kCatAudio},
    {"wma", kKindWma, "Windows Media Audio", "audio/x-ms-wma", kCatAudio},
    {"ape", kKindApe, "Monkey's Audio", "audio/x-ape", kCatAudio},
    {"tta", kKindTta, "True Audio", "audio/x-tta", kCatAudio},
    {"apl", kKindApe, "Monkey's Audio", "audio/x-apl", kCatAudio},
    {"flac", kKindFlac, "FLAC Audio", "audio/x-flac", kCatAudio},
    {"wv", kKindWavPack, "WavPack Audio", "audio/x-wavpack", kCatAudio},
    {"als", kKindMp4Lossless, "MPEG4 Lossless", "application/octet-stream", kCatAudio},
    {"cda", kKindAudioCdTrack, "CD Audio Track", "application/octet-stream", kCatAudio},
    {"mpg", kKindMpegPs, "MPEG Video", "video/mpeg", kCatVideo},
    {"mpeg", kKindMpegPs, "MPEG Video", "video/mpeg", kCatVideo},
    {"m1v", kKindMpeg1Video, "MPEG-1 Video ES", "video/mpeg", kCatVideo},
    {"m2v", kKindMpeg2Video, "MPEG-2 Video ES", "video/mpeg", kCatVideo},
    {"mpv", kKindMpegPs, "MPEG Video", "video/mpeg", kCatVideo},
    {"vdr", kKindMpeg2Video, "MPEG-2 Video", "video/mpeg", kCatVideo},
    {"dat", kKindMpeg1Video, "Video CD Track", "video/mpeg", kCatVideo},
    {"mka", kKindMatroskaAudio, "Matroska Audio", "audio/x-matroska", kCatAudio},
    {"mkv", kKindMatroska, "Matroska Video", "video/x-matroska", kCatVideo},
    {"avi", kKindAvi, "Audio Video Interleave", "video/avi", kCatVideo},
    {"rm", kKindRealMedia, "RealMedia", "video/x-pn-realvideo", kCatVideo},
    {"rmvb", kKindRealMedia, "RealMedia (VBR)", "application/vnd.rn-realmedia", kCatVideo},
    {"mov", kKindQuickTime, "Quick Time", "video/quicktime", kCatVideo},
    {"wmv", kKindWindowsMedia, "Windows Media Video", "video/x-ms-asf", kCatVideo},
    {"wm", kKindWindowsMedia, "Windows Media", "video/x-ms-wm", kCatVideo},
    {"asf", kKindWindowsMedia, "Windows Media Stream", "video/x-ms-asf", kCatVideo},
    {"vob", kKindMpeg2Video, "DVD/MPEG2", "video/mpeg", kCatVideo},
    {"tp", kKindMpegTs, "MPEG TS", "video/x-mpegts", kCatVideo},
    {"ts", kKindMpegTs, "MPEG TS", "video/x-mpegts", kCatVideo},
    {"m2ts", kKindAvchd, "AVCHD", "video/x-mpegts", kCatVideo},
    {"mts", kKindAvchd, "AVCHD", "video/x-mpegts", kCatVideo},
    {"263", kKindH263, "H.263 ES", "application/octet-stream", kCatVideo},
    {"264", kKindH264Stream, "H.264 ES", "video/x-mpeg-avc", kCatVideo},
    {"avc", kKindH264Stream, "H.264 ES", "video/x-mpeg-avc", kCatVideo},
    {"avs", kKindScript, "AviSynth Script", "text/plain", kCatScript},
    {"flv", kKindFlv, "Flash Video", "video/flv", kCatVideo},
    {"srt", kKindSubtitle, "Subtitle", "text/plain", kCatSubtitle},
    {"ssa", kKindSubtitle, "Subtitle", "application/octet-stream", kCatSubtitle},
    {"ass", kKindSubtitle, "Subtitle", "application/octet-stream", kCatSubtitle},
    {"sub", kKindVobSub, "VobSub Subtitle", "application/octet-stream", kCatSubtitle},
    {"idx", kKindVobSub, "VobSub Subtitle", "application/octet-stream", kCatSubtitle},
    {"cue", kKindCueSheet, "CUE Sheet", "text/plain", kCatScript},
    {"y4m", kKindY4m, "YUV4MPEG Video", "application/octet-stream", kCatVideo},
    {"divx", kKindMp4, "DivX Video", "video/divx", kCatVideo},
    {"yuv", kKindRawVideo, "YUV Raw Video", "application/octet-stream", kCatVideo},
    {"yv12", kKindRawVideo, "YV12 Raw Video", "application/octet-stream", kCatVideo},
    {"gif", kKindImage, "GIF Image", "image/gif", kCatVideo},
    {"jpg", kKindImage, "JPEG Image", "image/jpeg", kCatVideo},
    {"jpeg", kKindImage, "JPEG Image", "image/jpeg", kCatVideo},
    {"png", kKindImage, "PNG Image", "image/png", kCatVideo},
    {"m3u", kKindM3u, "M3U Playlist", "text/plain", kCatPlaylist},
    {"lst", kKindPlaylist, "Playlist", "text/plain", kCatPlaylist},
    {"txt", kKindText, "Plain Text", "text/plain", kCatText},
};

// The rows stand in the order of the FixedFileKind enumerators, because FixedFileType uses the
// enumerator's value as the index: DvdTrack is 0 and finds the first row, CaptureDevice is 4 and
// finds the fifth. A row inserted in the middle without the same change to the enum makes the
// kinds after it answer with a neighbour's data. The extension search doesn't look here.
const FileTypeRow kFixed[] = {
    {"", kKindDvdTrack, "DVD Track", "video/mpeg", kCatVideo},
    {"", kKindVcdTrack, "Video CD Track", "video/mpeg", kCatVideo},
    {"", kKindAudioCdTrack, "Audio CD Track", "x-content/audio-cdda", kCatAudio},
    {"", kKindNetworkStream, "Network Stream", "application/octet-stream", kCatVideo},
    {"", kKindCaptureDevice, "Capture Device", "application/octet-stream", kCatVideo},
    {"", kKindUnknown, "", "application/octet-stream", 0},
};
}  // namespace

// The table has no closing row, so the count is the only bound a caller has for walking it. A null
// count is allowed.
const FileTypeRow* FileTypeRows(size_t* count) {
  if (count) *count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

// Walks the table from the top and compares whole extensions, so "ram" doesn't stop at "ra", and
// "MKV" finds the "mkv" row. The extension is passed without its dot: ".mkv" matches nothing.
// Where an extension stands twice, as "mpa" does, the upper row answers, here "MPEG-1 Audio".
const FileTypeRow* FindFileTypeByExt(const char* ext) {
  if (!ext) return nullptr;
  for (const FileTypeRow& r : kRows)
    if (strcasecmp(r.ext, ext) == 0) return &r;
  return nullptr;
}

// Unlike the extension search this has no null answer. The value isn't checked against the table's
// length, so a new enumerator needs its row in kFixed before anything asks for it.
const FileTypeRow* FixedFileType(FixedFileKind kind) { return &kFixed[static_cast<int>(kind)]; }

// Builds a new string on each call, starting "mp2;mpa;mp3;mp4". Rows are not merged, so an
// extension that stands twice in the table is listed twice.
std::string KnownFileTypeList() {
  std::string s;
  for (const FileTypeRow& r : kRows) {
    // The string is empty only before the first row, so the separator goes between extensions and
    // neither leads nor ends the list.
    if (!s.empty()) s += ';';
    s += r.ext;
  }
  return s;
}
