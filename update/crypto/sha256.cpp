/*
 * Hashes through one OpenSSL digest context that stays initialised between calls: the constructor
 * and Finish both end in Start, so Update may follow either. A failed digest step throws
 * CryptographicException with OpenSSL's queued reason.
 */
#include "update/crypto/sha256.h"

#include <openssl/evp.h>

#include <new>

#include "update/base/errors.h"
#include "update/base/hex.h"
#include "update/crypto/openssl_error.h"
#include "update/crypto/openssl_init.h"

namespace wn6::update {

namespace {

[[noreturn]] void ThrowOpenSsl(const char* what) {
  throw CryptographicException(std::string(what) + ": " + TakeOpenSslError("unknown error"));
}

void Start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) ThrowOpenSsl("SHA-256 init failed");
}

}  // namespace

// The comma expression runs UseOpenSsl before the context is created; a call in the constructor's
// body would come too late.
Sha256::Sha256() : ctx_((UseOpenSsl(), EVP_MD_CTX_new())) {
  if (!ctx_) throw std::bad_alloc();
  Start(ctx_.get());
}

void Sha256::Update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
    ThrowOpenSsl("SHA-256 update failed");
  }
}

Sha256::Digest Sha256::Finish() {
  Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1 || size != kDigestSize) {
    ThrowOpenSsl("SHA-256 final failed");
  }
  // A finalised context takes no more data until it is initialised again.
  Start(ctx_.get());
  return digest;
}

std::string Sha256::FinishHex() {
  const Digest digest = Finish();
  return ToHexLower(digest.data(), digest.size());
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.FinishHex();
}

}  // namespace wn6::update
