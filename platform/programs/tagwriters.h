// The tag writers of the stand-in tag programs: one set of tags (title,
// artist, album, track, year, genre, comment) written into a file with the
// Debian tool that serves its type. Values go to the tools as single
// arguments (or, where a tool reads a file or a small language, escaped
// for it), so no value can become a switch.
#pragma once

#include <string>
#include <vector>

namespace tagwriters {

struct Tags {
  std::string title, artist, album, track, year, genre, comment;
};

// The two command-line forms: the audio tag writer's "--title T" pairs and
// the MP4 tag writer's "-meta:title=T" switches.
enum class TagSyntax { kAudio, kMp4 };
// Reads the tags of a command line; the other arguments (the files).
std::vector<std::string> ReadTagArgs(int argc, char** argv, TagSyntax syntax, Tags* tags);

// Writes the tags into the file by its type; 0 when every tag set reads
// back from the file, else a non-zero exit code (the file as it was
// where the tool writes through a temporary file).
int WriteTags(const std::string& file, const Tags& tags);
// The MP4 family (MPEG-4 audio and video files) through AtomicParsley.
int WriteMp4Tags(const std::string& file, const Tags& tags);

}  // namespace tagwriters
