// The checked formatter with a format from outside (a language file): the
// first byte picks the arguments, the rest is the format. It either refuses
// or builds a text no longer than the format's own conversions allow.
#include "fuzz_support.h"
#include "platform/text.h"

#include <cstring>

namespace {
// Widths and precisions go up to 1024 each, and a double's digits before
// the point add at most 309: a bound on what one conversion writes.
constexpr size_t kMaxConversionText = 1024 + 1024 + 320;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string format = UpToNul(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::string out;
  bool ok = false;
  switch (data[0] % 4) {
    case 0:
      ok = FormatChecked(out, format.c_str(), {});
      break;
    case 1:
      ok = FormatChecked(out, format.c_str(), {"Fennoquill", 0, 7, 5, 4772, "Jan  1 2024", "12:00:00"});
      break;
    case 2:
      ok = FormatChecked(out, format.c_str(), {-2147483647 - 1, 1e308, -0.0, "", 'x', 18446744073709551615UL});
      break;
    default:
      ok = FormatChecked(out, format.c_str(), {format, 3.5, 42});
      break;
  }
  size_t conversions = 0;
  for (char c : format) conversions += c == '%';
  if (ok) FUZZ_CHECK(out.size() <= format.size() + conversions * kMaxConversionText + format.size());
  else FUZZ_CHECK(out.empty());
  std::string fallback = FormatOr(format.c_str(), {1, "x"});
  (void)fallback;
  return 0;
}
