/*
 * Collects tag values from a command line and writes them into a media file by running an external
 * tool chosen by the file's extension. One table, kFields, pairs the members of Tags with the
 * names the tools use for them; the argument reader and the writers loop over it, so they agree on
 * what a tag is called. An empty value means "not given" throughout, and the writers pass over it.
 * ReadTagArgs fills the Tags first, then WriteTags or WriteMp4Tags takes them with a file name and
 * returns 0, or 1 after a message on standard error.
 */
#include "platform/programs/tagwriters.h"

#include "platform/programs/standin.h"

#include <fstream>

using namespace standin;

namespace tagwriters {
namespace {

// One tag and its names in the tools' vocabularies.
struct Field {
  // A pointer to member, so one loop can read or set whichever string of a Tags the row stands
  // for.
  std::string Tags::*value;
  const char* audioSwitch;  // the audio tag writer's switch, a value follows
  // Ends in "=", so a prefix match finds the switch and the rest of the argument is the value.
  const char* mp4Switch;    // the MP4 tag writer's switch, the value in it
  const char* vorbis;  // Vorbis comments (Ogg, FLAC)
  // Null for the comment, which WriteId3 handles apart from the loop.
  const char* id3v2;   // id3v2's long option
  const char* kid3;    // kid3-cli's field
  const char* matroska;
  const char* ffmpeg;
  const char* atomic;  // AtomicParsley's long option
};

// Entries are positional and must follow the order of Field's members. A tag added to Tags needs a
// row here, or the loops will not see it.
const Field kFields[] = {
    {&Tags::title, "--title", "-meta:title=", "TITLE", "--song=", "title", "TITLE", "title", "--title="},
    {&Tags::artist, "--artist", "-meta:artist=", "ARTIST", "--artist=", "artist", "ARTIST", "artist", "--artist="},
    {&Tags::album, "--album", "-meta:album=", "ALBUM", "--album=", "album", "ALBUM", "album", "--album="},
    {&Tags::track, "--track", "-meta:track=", "TRACKNUMBER", "--track=", "track", "PART_NUMBER", "track", "--tracknum="},
    {&Tags::year, "--year", "-meta:year=", "DATE", "--year=", "date", "DATE_RELEASED", "date", "--year="},
    {&Tags::genre, "--genre", "-meta:genre=", "GENRE", "--genre=", "genre", "GENRE", "genre", "--genre="},
    {&Tags::comment, "--comment", "-meta:comment=", "COMMENT", nullptr, "comment", "COMMENT", "comment", "--comment="},
};

// Returns 1 so that a writer can report and leave in one statement; what is a tool's name or a
// short reason.
int Fail(const char* what, const std::string& file) {
  std::fprintf(stderr, "cannot write the tags (%s) of %s\n", what, file.c_str());
  return 1;
}

// A text for between double quotes in kid3-cli's commands.
std::string Kid3Quoted(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    // A backslash goes before quotes and backslashes, so say "hi" becomes "say \"hi\"" and the
    // value cannot end the quoted text early.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A value in vorbiscomment's escaped form (-e).
std::string VorbisEscaped(const std::string& v) {
  // Line breaks have to be escaped because the list holds one tag per line. Going through the
  // value once keeps the added backslashes from being escaped again.
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

std::string XmlEscaped(const std::string& v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A new file beside path holding text; its name, empty when it cannot be
// made.
std::string WriteScratch(const std::string& path, const std::string& text) {
  // mkstemp overwrites the six X's in place, so name afterwards holds the real file name. The
  // caller has to remove the file.
  std::string name = path + ".tagsXXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return "";
  // A short write counts as failure, so a tool is not handed a truncated list.
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (ok) return name;
  std::remove(name.c_str());
  return "";
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 text stay as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Builds two command lines in the same field order, one to set and one to read back. Title "A" and
// year "1999" give the expected output "A\n1999\n", which the second run must print exactly.
int WriteKid3(const std::string& file, const Tags& tags, bool commentOnly) {
  std::vector<std::string> set = {FindSystemTool("kid3-cli")};
  std::vector<std::string> get = set;
  std::string expected;
  for (const Field& f : kFields) {
    const std::string& v = tags.*(f.value);
    if (v.empty() || (commentOnly && f.value != &Tags::comment)) continue;
    set.insert(set.end(), {"-c", std::string("set ") + f.kid3 + " " + Kid3Quoted(v)});
    get.insert(get.end(), {"-c", std::string("get ") + f.kid3});
    expected += v + "\n";
  }
  if (expected.empty()) return 0;
  set.push_back(file);
  get.push_back(file);
  // kid3-cli answers 0 also when it wrote nothing: what it reads back counts.
  std::string got;
  if (Run(set) != 0 || !RunCapture(get, &got) || got != expected) return Fail("kid3-cli", file);
  return 0;
}

int WriteId3(const std::string& file, const Tags& tags) {
  std::vector<std::string> args = {FindSystemTool("id3v2")};
  for (const Field& f : kFields) {
    const std::string& v = tags.*(f.value);
    if (!v.empty() && f.id3v2) args.push_back(f.id3v2 + v);
  }
  // id3v2 reads a comment as "description:text:language"; a comment with a
  // colon of its own goes through kid3-cli.
  const bool colon = tags.comment.find(':') != std::string::npos;
  if (!tags.comment.empty() && !colon) args.push_back("--comment=" + tags.comment);
  args.push_back(file);
  // Two entries are just the tool and the file, with no tag to set, so id3v2 is not run.
  if (args.size() > 2 && Run(args) != 0) return Fail("id3v2", file);
  return colon ? WriteKid3(file, tags, true) : 0;
}

// Lists the present comments, drops those about to be replaced, appends the new ones and writes
// the whole list back. Both listing and writing use -e, so kept lines go back in the form they
// came in.
int WriteVorbis(const std::string& file, const Tags& tags) {
  const std::string tool = FindSystemTool("vorbiscomment");
  std::string listed;
  if (!RunCapture({tool, "-l", "-R", "-e", file}, &listed)) return Fail("vorbiscomment", file);
  std::string keep;
  size_t start = 0;
  while (start < listed.size()) {
    size_t end = listed.find('\n', start);
    if (end == std::string::npos) end = listed.size();
    const std::string line = listed.substr(start, end - start);
    start = end + 1;
    // Vorbis field names ignore case, so "artist=X" is replaced by a new ARTIST too, as are
    // repeated lines of that name.
    const std::string key = Upper(line.substr(0, line.find('=')));
    bool replaced = false;
    for (const Field& f : kFields)
      if (!(tags.*(f.value)).empty() && key == f.vorbis) replaced = true;
    if (!line.empty() && !replaced) keep += line + "\n";
  }
  for (const Field& f : kFields) {
    const std::string& v = tags.*(f.value);
    if (!v.empty()) keep += std::string(f.vorbis) + "=" + VorbisEscaped(v) + "\n";
  }
  const std::string list = WriteScratch(file, keep);
  if (list.empty()) return Fail("vorbiscomment", file);
  const int rc = Run({tool, "-w", "-R", "-e", "-c", list, file});
  std::remove(list.c_str());
  return rc == 0 ? 0 : Fail("vorbiscomment", file);
}

int WriteFlac(const std::string& file, const Tags& tags) {
  std::vector<std::string> args = {FindSystemTool("metaflac")};
  for (const Field& f : kFields) {
    const std::string& v = tags.*(f.value);
    if (v.empty()) continue;
    // --set-tag adds a comment beside those of the same name, so the old ones are removed first.
    args.push_back(std::string("--remove-tag=") + f.vorbis);
    args.push_back(std::string("--set-tag=") + f.vorbis + "=" + v);
  }
  args.push_back(file);
  return Run(args) == 0 ? 0 : Fail("metaflac", file);
}

int WriteMatroska(const std::string& file, const Tags& tags) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue>"
      "</Targets>\n";
  for (const Field& f : kFields) {
    const std::string& v = tags.*(f.value);
    if (!v.empty())
      xml += std::string("<Simple><Name>") + f.matroska + "</Name><String>" + XmlEscaped(v) + "</String></Simple>\n";
  }
  xml += "</Tag></Tags>\n";
  const std::string doc = WriteScratch(file, xml);
  if (doc.empty()) return Fail("mkvpropedit", file);
  // mkvpropedit ends with 1 after mere warnings.
  const int rc = Run({FindSystemTool("mkvpropedit"), file, "--tags", "global:" + doc});
  // Removed before the result is looked at, so the scratch file goes on failure as well.
  std::remove(doc.c_str());
  return rc == 0 || rc == 1 ? 0 : Fail("mkvpropedit", file);
}

int WriteThroughFFmpeg(const std::string& file, const Tags& tags) {
  std::vector<std::string> args = FFmpegBase();
  // Takes over the input's streams without re-encoding, along with its metadata; the -metadata
  // options after this override single entries.
  args.insert(args.end(), {"-i", FileArg(file), "-map", "0", "-c", "copy", "-map_metadata", "0"});
  for (const Field& f : kFields) {
    const std::string& v = tags.*(f.value);
    if (!v.empty()) args.insert(args.end(), {"-metadata", std::string(f.ffmpeg) + "=" + v});
  }
  return RunIntoFile(args, file) == 0 ? 0 : Fail("ffmpeg", file);
}

}  // namespace

std::vector<std::string> ReadTagArgs(int argc, char** argv, TagSyntax syntax, Tags* tags) {
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const Field* known = nullptr;
    for (const Field& f : kFields) {
      const std::string sw = syntax == TagSyntax::kAudio ? f.audioSwitch : f.mp4Switch;
      // The audio form needs a following argument: a final "--title" counts as an ordinary
      // argument and lands in the returned list.
      if (syntax == TagSyntax::kAudio ? (a == sw && i + 1 < argc) : a.compare(0, sw.size(), sw) == 0) known = &f;
    }
    if (!known) rest.push_back(a);
    else if (syntax == TagSyntax::kAudio) tags->*(known->value) = argv[++i];
    else tags->*(known->value) = a.substr(std::strlen(known->mp4Switch));
  }
  return rest;
}

int WriteTags(const std::string& file, const Tags& tags) {
  if (!FileExists(file)) return Fail("no such file", file);
  const std::string ext = ExtOf(file);
  if (ext == "mp3" || ext == "mp2" || ext == "mpa") return WriteId3(file, tags);
  if (ext == "ogg" || ext == "oga") return WriteVorbis(file, tags);
  if (ext == "flac") return WriteFlac(file, tags);
  if (ext == "mka" || ext == "mkv") return WriteMatroska(file, tags);
  if (ext == "ape" || ext == "mpc" || ext == "wv" || ext == "tta" || ext == "wma" || ext == "spx")
    return WriteKid3(file, tags, false);
  return WriteThroughFFmpeg(file, tags);
}

int WriteMp4Tags(const std::string& file, const Tags& tags) {
  if (!FileExists(file)) return Fail("no such file", file);
  std::vector<std::string> args = {FindSystemTool("AtomicParsley"), file};
  for (const Field& f : kFields) {
    const std::string& v = tags.*(f.value);
    if (!v.empty()) args.push_back(f.atomic + v);
  }
  // Only the tool and the file: no tag was given, so the file is left alone.
  if (args.size() == 2) return 0;
  args.push_back("--overWrite");
  return Run(args) == 0 ? 0 : Fail("AtomicParsley", file);
}

}  // namespace tagwriters
