// The codec definition document (fqcodecs.xml): command-line audio
// encoders under /codecs/audio/encoder[@name] and muxers under
// /muxers/muxer[@name], each with an argument template. One document is
// shared by every reader; positioning moves its one cursor, so readers hold
// its Lock() around positioning and reading.
//
// The argument builder walks a template's elements through the parser's
// nodes (CXML::Node) rather than the cursor: it goes into the children of
// conditions and comes back, and the one cursor cannot keep a place for
// each level. Loading, the depth limit, the XPath lookups and the lock are
// CXML's.
#pragma once

#include <cstddef>
#include <string>

class CXML;

// The one document.
CXML& CodecDefs();

// The deepest element nesting a definition document may have (the root
// element is level 1). Templates nest a few conditions; a deeper document
// is refused, so that building a template never runs out of stack.
constexpr int kMaxCodecDefDepth = 64;

// Loads the document from a file or from a text in memory; 0, or non-zero
// when it cannot be read, is not well-formed or is nested too deeply (the
// document is then empty and CodecDefsError says why).
int LoadCodecDefs(bool fromMemory, const char* fileOrText, size_t length);
// Why the last LoadCodecDefs failed, naming the file; empty after a load
// that worked.
std::string CodecDefsError();

// On the element at the cursor: with a key attribute that preference's
// text value, else the element's text.
std::string GetCodecValue(CXML& doc);
// On the element at the cursor: the key's value (int or float; 0 for a
// missing key or another type) or the text as a number, times ratio (0
// counts as 1) plus offset, truncated.
int GetCodecNumber(CXML& doc);
int GetCodecNumber();  // on CodecDefs()

// Element paths of the definitions, formatted with the definition name.
// One document has one root, so the muxers live under it beside the audio
// encoders.
constexpr const char* kAudioEncoderDefPath = "/codecs/audio/encoder[@name=\"%s\"]";
constexpr const char* kMuxerDefPath = "/codecs/muxers/muxer[@name=\"%s\"]";
// The path of a definition element: format with the name, which must not
// hold a double quote (empty then).
std::string CodecDefPath(const char* format, const char* name);
