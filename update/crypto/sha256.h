#pragma once

// Incremental SHA-256 over OpenSSL's EVP interface (SHA-NI where the CPU has it). Every digest
// the library compares with a document goes through this one helper.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "update/crypto/openssl_ptr.h"

namespace wn6::update {

class Sha256 {
 public:
  static constexpr std::size_t kDigestSize = 32;
  using Digest = std::array<unsigned char, kDigestSize>;

  Sha256();

  void Update(std::string_view bytes);

  // Finishes the hash; the object is ready for a new one afterwards.
  Digest Finish();
  // The digest as 64 lower-case hexadecimal characters.
  std::string FinishHex();

 private:
  EvpMdCtxPtr ctx_;
};

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view bytes);

}  // namespace wn6::update
