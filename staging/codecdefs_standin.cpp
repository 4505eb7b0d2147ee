// Stand-in for the codec definitions until they are built: the file must
// be a readable XML document.
#include "platform/xml.h"

int LoadCodecDefs(const char* file) {
  CXML doc;
  return (file && doc.Open(file)) ? 0 : -1;
}
