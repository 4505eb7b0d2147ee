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

struct FileTypeRow {
  const char* ext;
  int kind;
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
