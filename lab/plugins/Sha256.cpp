/*
 * Hashes the whole block in one OpenSSL call and spells each digest byte as two hex digits, high
 * half first.
 */
#include "lab/plugins/Sha256.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace sortbench::lab {

std::string Sha256Hex(std::string_view Bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> Digest{};
  unsigned int Length = 0;
  if (EVP_Digest(Bytes.data(), Bytes.size(), Digest.data(), &Length, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string Text;
  Text.reserve(2 * Length);
  // Stops at Length, the bytes actually written; the buffer has room for longer digests.
  for (unsigned int i = 0; i < Length; ++i) {
    Text.push_back(kHex[Digest[i] >> 4]);
    Text.push_back(kHex[Digest[i] & 0xf]);
  }
  return Text;
}

}  // namespace sortbench::lab
