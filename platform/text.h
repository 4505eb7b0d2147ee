// Text and number helpers of the common library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Copies at most size-1 bytes and terminates; never splits a UTF-8 sequence.
// Returns the number of bytes copied.
size_t CopyBounded(char* dst, const char* src, size_t size);
// The longest prefix of text that fits in max bytes without splitting a
// UTF-8 sequence.
std::string TruncateUtf8(const std::string& text, size_t max);

// Case-insensitive comparison of ASCII letters.
bool EqualsNoCase(const char* a, const char* b);
bool StartsWithNoCase(const char* text, const char* prefix);
bool EndsWithNoCase(const std::string& text, const char* tail);
// Compares at most n characters, case-insensitively; 0 when equal.
int strncmp2(const char* a, const char* b, size_t n);

// The value of a hexadecimal text (an optional 0x prefix); stops at the
// first character that is not a hex digit.
unsigned hex2int(const char* text);
// Reads up to max integers separated by any non-digit characters (a '-'
// right before a digit makes it negative). Returns how many were read.
int ParseIntTokens(const char* text, int* out, int max);
// Seconds as "h:mm:ss" (or "m:ss" under an hour).
std::string Int2TimeStr(int seconds);

// The shortest decimal text ("%g" with 6 to 9 digits) that reads back as
// exactly v.
std::string FloatToText(float v);

// Leading integer of a text like atoi, but with 64-bit range.
int64_t ParseInt64(const char* text);

// A value for the checked formatter below.
struct FormatArg {
  enum Kind { Int, Double, Text } kind;
  long long i = 0;
  double d = 0;
  const char* s = nullptr;
  FormatArg(int v) : kind(Int), i(v) {}
  FormatArg(unsigned v) : kind(Int), i(v) {}
  FormatArg(long v) : kind(Int), i(v) {}
  FormatArg(long long v) : kind(Int), i(v) {}
  FormatArg(unsigned long v) : kind(Int), i(static_cast<long long>(v)) {}
  FormatArg(double v) : kind(Double), d(v) {}
  FormatArg(const char* v) : kind(Text), s(v ? v : "") {}
  FormatArg(const std::string& v) : kind(Text), s(v.c_str()) {}
};

// printf-style formatting of a format text that may come from outside (a
// language file, a definition file): every conversion must match the kind
// of the argument in its place and there must be no more conversions than
// arguments; widths and precisions go up to 1024. Returns false (and leaves
// out empty) when the format does not fit the arguments; "%%" is always
// allowed.
bool FormatChecked(std::string& out, const char* format, std::initializer_list<FormatArg> args);
// The same, falling back to the format text itself when it does not fit.
std::string FormatOr(const char* format, std::initializer_list<FormatArg> args);
// Formatting of the program's own, fixed formats.
std::string StrPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A whole number in decimal.
std::string IntText(long long v);
// A number as printf's %g writes it: at most six significant digits, no
// trailing zeros.
std::string NumberText(double v);

// Splits at any of the separator characters; empty pieces are kept.
std::vector<std::string> SplitText(const std::string& text, const char* separators);
std::string Trim(const std::string& text);
std::string ToLowerAscii(std::string text);
