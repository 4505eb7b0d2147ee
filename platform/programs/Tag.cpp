// Stand-in for the audio tag writer: writes the tags given on its command
// line into an audio file with the Debian tool of its type (id3v2 for MPEG
// audio, vorbiscomment for Ogg Vorbis, metaflac for FLAC, mkvpropedit for
// Matroska audio, kid3-cli for APEv2 and Windows Media files, FFmpeg for
// the rest).
//
//   Tag [--title T] [--artist A] [--album B] [--track N] [--year Y]
//       [--genre G] [--comment C] file
#include "platform/programs/standin.h"
#include "platform/programs/tagwriters.h"

int main(int argc, char** argv) {
  tagwriters::Tags tags;
  const std::vector<std::string> files = ReadTagArgs(argc, argv, tagwriters::TagSyntax::kAudio, &tags);
  if (files.size() != 1) return standin::Usage("usage: Tag [--title T] [--artist A] ... file");
  return tagwriters::WriteTags(files[0], tags);
}
