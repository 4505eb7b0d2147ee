/*
 * Builds XML text by appending to a string; characters are escaped one at a time, and the
 * declaration sends its stylesheet address through the same escaping.
 */
#include "platform/xmltext.h"

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += ch;
    }
  }
  return out;
}

std::string XmlDeclaration(const char* encoding, const char* stylesheet) {
  // A null encoding falls back to UTF-8.
  std::string out = std::string("<?xml version=\"1.0\" encoding=\"") + (encoding ? encoding : "UTF-8") + "\"?>";
  if (stylesheet && *stylesheet) out += "<?xml-stylesheet type=\"text/xsl\" href=\"" + XmlEscape(stylesheet) + "\"?>";
  return out;
}
