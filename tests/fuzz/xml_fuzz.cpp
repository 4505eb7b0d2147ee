// XML documents: any input is read or refused; a document that was read is
// written as a document that reads again and writes the same text; and the
// input's first part as an element's text (plain or marked) comes back
// exactly.
#include "fuzz_support.h"
#include "platform/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXML doc;
  if (doc.Read(reinterpret_cast<const char*>(data), size, "fuzz")) {
    std::string text = doc.Serialize();
    CXML again;
    FUZZ_CHECK(again.Read(text.data(), text.size(), "again"));
    FUZZ_CHECK(again.Serialize() == text);
    // Cursor moves on what was read.
    again.GotoPath("//node[@key]");
    again.ChildCount();
  } else {
    FUZZ_CHECK(!doc.Error().empty());
  }

  std::string value = UpToNul(std::string(reinterpret_cast<const char*>(data), size));
  for (bool marked : {false, true}) {
    CXML out;
    out.New("r");
    PutElementText(out.Root(), value, marked);
    std::string text = out.Serialize();
    CXML in;
    FUZZ_CHECK(in.Read(text.data(), text.size(), "text"));
    std::string back;
    bool wasMarked = false;
    bool has = GetElementText(in.Root(), back, &wasMarked);
    FUZZ_CHECK(has || value.empty());
    FUZZ_CHECK(back == value);
    if (marked) FUZZ_CHECK(wasMarked);
  }
  return 0;
}
