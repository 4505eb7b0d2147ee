// Stand-in for the MP4 tag writer: writes the tags of its command line into
// an MPEG-4 audio or video file with Debian's AtomicParsley.
//
//   neroAacTag file [-meta:title=T] [-meta:artist=A] [-meta:album=B]
//              [-meta:track=N] [-meta:year=Y] [-meta:genre=G] [-meta:comment=C]
#include "platform/programs/standin.h"
#include "platform/programs/tagwriters.h"

int main(int argc, char** argv) {
  tagwriters::Tags tags;
  const std::vector<std::string> files = ReadTagArgs(argc, argv, tagwriters::TagSyntax::kMp4, &tags);
  if (files.size() != 1) return standin::Usage("usage: neroAacTag file [-meta:name=value]...");
  return tagwriters::WriteMp4Tags(files[0], tags);
}
