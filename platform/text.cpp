/*
 * Compares, cuts, parses and builds text without keeping state between calls. Characters pass
 * through unsigned char before tolower, isdigit or isspace, because those functions are undefined
 * for negative values other than EOF. FormatChecked and StrPrintf measure with a null buffer first
 * and then write into a string of that size. FormatChecked also matches each conversion against a
 * typed argument, and FormatOr builds on it.
 */
#include "platform/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

size_t CopyBounded(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return 0;
  if (!src) {
    dst[0] = 0;
    return 0;
  }
  size_t n = strnlen(src, size - 1);
  // Reading src[n] is in bounds here, since strnlen met no terminator in the first size - 1 bytes.
  // With size 3 and the bytes 61 C3 A9, n is 2 and src[2] is a continuation byte, so k steps back
  // to 1 and only the 61 is copied.
  if (n == size - 1 && src[n] != 0) {
    // Back off to the start of a UTF-8 sequence that would be cut.
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(src[k]) & 0xC0) == 0x80) --k;
    n = k;
  }
  memcpy(dst, src, n);
  dst[n] = 0;
  return n;
}

std::string TruncateUtf8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // text[max] is the first byte left out. If it is a continuation byte, the cut would fall inside
  // a sequence, so k moves back to that sequence's lead byte, which is dropped too.
  size_t k = max;
  while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
  return text.substr(0, k);
}

bool EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (; *a && *b; ++a, ++b)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  // The loop ends when either text runs out; the two are equal only if both stand at their
  // terminator.
  return *a == *b;
}

bool EndsWithNoCase(const std::string& text, const char* tail) {
  size_t n = strlen(tail);
  return text.size() >= n && EqualsNoCase(text.c_str() + text.size() - n, tail);
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  if (!text || !prefix) return false;
  for (; *prefix; ++text, ++prefix)
    if (!*text || tolower(static_cast<unsigned char>(*text)) != tolower(static_cast<unsigned char>(*prefix))) return false;
  return true;
}

int strncmp2(const char* a, const char* b, size_t n) {
  // A null sorts before any text, and two nulls are equal.
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (size_t i = 0; i < n; ++i) {
    int ca = tolower(static_cast<unsigned char>(a[i])), cb = tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    // Both characters are the terminator at this point, so nothing past the end is read even when
    // n is larger.
    if (!ca) return 0;
  }
  return 0;
}

unsigned hex2int(const char* text) {
  if (!text) return 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  unsigned v = 0;
  for (; *text; ++text) {
    int c = static_cast<unsigned char>(*text), d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // Values beyond 32 bits keep their low 32 bits, as unsigned arithmetic wraps. "0x1F" gives 1 *
    // 16 + 15 = 31.
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

int ParseIntTokens(const char* text, int* out, int max) {
  if (!text || !out) return 0;
  int n = 0;
  const char* p = text;
  while (*p && n < max) {
    while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
    if (!*p) break;
    // The p > text test keeps p[-1] inside the text when it starts with a digit. A minus counts
    // even right after another number, so "3-5" yields 3 and -5.
    bool neg = p > text && p[-1] == '-';
    long long v = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
      // Growth stops once v reaches the int limit, which keeps the long long from overflowing; the
      // remaining digits are still skipped so that they do not start a new number. The result is
      // then clamped to 0x7fffffff.
      if (v < 0x7fffffff) v = v * 10 + (*p - '0');
      ++p;
    }
    if (v > 0x7fffffff) v = 0x7fffffff;
    out[n++] = static_cast<int>(neg ? -v : v);
  }
  return n;
}

std::string Int2TimeStr(int seconds) {
  if (seconds < 0) seconds = 0;
  // For 3725 seconds this gives h = 1, m = 62 % 60 = 2 and s = 5, hence "1:02:05".
  int h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  char buf[32];
  if (h) snprintf(buf, sizeof buf, "%d:%02d:%02d", h, m, s);
  else snprintf(buf, sizeof buf, "%d:%02d", m, s);
  return buf;
}

int64_t ParseInt64(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool neg = false;
  if (*text == '-' || *text == '+') neg = *text++ == '-';
  int64_t v = 0;
  while (isdigit(static_cast<unsigned char>(*text))) {
    if (v < (INT64_MAX - 9) / 10) v = v * 10 + (*text - '0');
    ++text;
  }
  return neg ? -v : v;
}

std::string FloatToText(float v) {
  char buf[32];
  // Starting at six digits keeps simple values short: 0.1f gives "0.1", which reads back exactly
  // and ends the loop at once.
  for (int digits = 6; digits <= 9; ++digits) {
    snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (strtof(buf, nullptr) == v) break;  // nine digits always read back, except a NaN
  }
  return buf;
}

namespace {
constexpr long kFormatFieldLimit = 1024;
}  // namespace

// Builds into a local string and moves it to out only after the last conversion has passed, so a
// failure midway leaves out empty. Because out is cleared first, neither format nor a text
// argument may point into it. Arguments left over at the end are ignored.
bool FormatChecked(std::string& out, const char* format, std::initializer_list<FormatArg> args) {
  out.clear();
  if (!format) return false;
  const FormatArg* arg = args.begin();
  std::string result;
  const char* p = format;
  while (*p) {
    if (*p != '%') {
      result += *p++;
      continue;
    }
    if (p[1] == '%') {
      result += '%';
      p += 2;
      continue;
    }
    // %[flags][width][.precision][length]conversion, without '*' or '$'.
    // Width and precision are bounded so that no format builds a huge text.
    const char* start = p++;
    while (*p && strchr("-+ #0", *p)) ++p;
    // Reads a run of digits, 0 if there are none. It stops adding once past the limit, so a very
    // long run cannot overflow the long and still compares as too large.
    auto number = [&p]() {
      long n = 0;
      while (isdigit(static_cast<unsigned char>(*p))) {
        if (n <= kFormatFieldLimit) n = n * 10 + (*p - '0');
        ++p;
      }
      return n;
    };
    if (number() > kFormatFieldLimit) return false;
    if (*p == '.') {
      ++p;
      if (number() > kFormatFieldLimit) return false;
    }
    while (*p && strchr("hlLqjzt", *p)) ++p;
    char conv = *p;
    if (!conv) return false;
    ++p;
    if (arg == args.end()) return false;
    // Rebuild the conversion with a length modifier that fits our value.
    std::string conversion(start, static_cast<size_t>(p - start - 1));
    while (!conversion.empty() && strchr("hlLqjzt", conversion.back())) conversion.pop_back();
    // A conversion's whole text, however long its width makes it.
    auto put = [&result](const std::string& fmt, auto value) {
      int n = snprintf(nullptr, 0, fmt.c_str(), value);
      if (n < 0) return false;
      std::string t(static_cast<size_t>(n) + 1, '\0');
      snprintf(t.data(), t.size(), fmt.c_str(), value);
      t.resize(strlen(t.c_str()));  // a %c of 0 adds nothing
      result += t;
      return true;
    };
    switch (conv) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
        if (arg->kind != FormatArg::Int) return false;
        // The value is held as a long long, so the format's own length modifier is replaced by
        // "ll": "%5hd" becomes "%5lld". %c takes an int and gets no modifier.
        if (!(conv == 'c' ? put(conversion + "c", static_cast<int>(arg->i)) : put(conversion + "ll" + conv, arg->i)))
          return false;
        ++arg;
        continue;
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
        if (arg->kind != FormatArg::Double) return false;
        if (!put(conversion + conv, arg->d)) return false;
        ++arg;
        continue;
      case 's':
        if (arg->kind != FormatArg::Text) return false;
        {
          // Width and precision of a text conversion are applied by hand so
          // that a long text is not cut at the buffer size.
          int n = snprintf(nullptr, 0, (conversion + "s").c_str(), arg->s);
          if (n < 0) return false;
          std::string t(static_cast<size_t>(n) + 1, '\0');
          snprintf(t.data(), t.size(), (conversion + "s").c_str(), arg->s);
          t.resize(static_cast<size_t>(n));
          result += t;
          ++arg;
          continue;
        }
      default:
        return false;
    }
  }
  out = std::move(result);
  return true;
}

std::string FormatOr(const char* format, std::initializer_list<FormatArg> args) {
  std::string out;
  if (FormatChecked(out, format, args)) return out;
  return format ? format : "";
}

std::string StrPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  va_copy(ap2, ap);
  // This pass uses up ap, so the second one needs the copy made before it. A negative or zero
  // length gives an empty string.
  int n = vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string s;
  if (n > 0) {
    s.resize(static_cast<size_t>(n) + 1);
    vsnprintf(s.data(), s.size(), format, ap2);
    s.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return s;
}

std::vector<std::string> SplitText(const std::string& text, const char* separators) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    // The step at i == text.size() closes the last piece, so an empty text yields one empty piece
    // and "a,,b" split at "," yields "a", "" and "b". strchr also matches the terminator of
    // separators, so a zero byte inside text splits as well.
    if (i == text.size() || strchr(separators, text[i])) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string Trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string IntText(long long v) { return std::to_string(v); }

std::string NumberText(double v) { return StrPrintf("%g", v); }
