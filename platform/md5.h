// The MD5 digest of the common library (on libcrypto).
#pragma once

#include <cstddef>
#include <string>

// The digest of the bytes as 32 lower-case hexadecimal characters.
std::string GetMD5(const void* data, size_t length);
std::string GetMD5(const std::string& text);
