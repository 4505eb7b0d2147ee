// Pieces every decoder command line shares: how a source path or address
// is written into a line, and how a time is written in seconds.
//
// A source reaches a decoder as exactly one argument that names it as a
// file or as an address: the line writes it between quotes through the
// process layer's quoting (Q, QuoteInner), so it never splits; a relative
// file name that a tool would read as a switch ("-x.wav") or as a protocol
// of its own ("pipe:1", "concat:a|b") is written as "./" + name; and an
// address is only passed on when its scheme is one the program decodes
// (http, https, ftp, rtsp, rtp, dvd, dvdnav, vcd, cdda and the capture
// device schemes). Plain functions without state; any thread.
#pragma once

#include <string>

// "scheme://..." at the start of the text with a well-formed scheme; the
// scheme in lower case, or "" for a file path.
std::string SourceScheme(const std::string& path);
// A file path, or an address of a scheme the decoders are given.
bool IsDecodableSource(const std::string& path);
// The source as a decoder's argument (before quoting): a file path made
// safe as described above, an accepted address as it stands, "" for an
// address of another scheme.
std::string SourceArgument(const std::string& path);
// The inside of the quotes around that argument (QuoteInner of it).
std::string QuotedSourceArgument(const std::string& path);

// A time in milliseconds as the decoders take it: seconds with at most six
// significant digits ("90.5" for 90500).
std::string SecondsText(int ms);
