// Pieces of XML documents built as text (the server's handlers, the
// system-information report): element and attribute text escaped, and the
// document's declaration with the stylesheet a request names ("xsl"), whose
// text is escaped too so that it can neither end the instruction nor break
// the document.
//
// Plain functions without state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

// & < > " and ' as entities; other characters as they stand.
std::string XmlEscape(std::string_view text);
// "<?xml version="1.0" encoding="..."?>", followed by an xml-stylesheet
// instruction when stylesheet is neither null nor empty.
std::string XmlDeclaration(const char* encoding, const char* stylesheet);
