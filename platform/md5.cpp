/*
 * Computes the digest with libcrypto and spells each byte as two hexadecimal digits, high half
 * first, so 0x3f gives "3f"; a libcrypto failure gives an empty string.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

std::string GetMD5(const void* data, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data, length, digest, &n, EVP_md5(), nullptr)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string GetMD5(const std::string& text) { return GetMD5(text.data(), text.size()); }
