#pragma once

// Incremental SHA-256 over OpenSSL's EVP interface (SHA-NI where the CPU has it). Every digest
// the library compares with a document goes through this one helper.

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// OpenSSL's digest context (EVP_MD_CTX), kept opaque so callers need no OpenSSL headers.
struct evp_md_ctx_st;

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
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The SHA-256 of `bytes` as 64 lower-case hexadecimal characters.
std::string Sha256Hex(std::string_view bytes);

}  // namespace wn6::update
