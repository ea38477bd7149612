#pragma once

// Publisher-side signing for tests and the publishing tools: an EC key pair made at run time
// (no private key is ever committed) that signs documents into detached ".sig" texts the way
// the release pipeline does.

#include <filesystem>
#include <string>
#include <string_view>

#include "update/crypto/openssl_ptr.h"

namespace wn6::publish {

class SigningKey {
 public:
  // A fresh key pair on the named curve ("prime256v1" is P-256; tests also make
  // "secp384r1", "secp256k1", ... to check that they are refused).
  static SigningKey Generate(std::string_view curve = "prime256v1");
  // Loads a private key written by PrivatePem (PKCS#8). Throws std::runtime_error.
  static SigningKey FromPrivatePem(std::string_view pem);

  std::string PrivatePem() const;
  std::string PublicPem() const;

  // ECDSA with SHA-256 over exactly `document`: the r||s form (64 bytes for P-256), the
  // DER form, and the detached signature file text (Base64 of r||s plus "\n").
  std::string SignP1363(std::string_view document) const;
  std::string SignDer(std::string_view document) const;
  std::string SignatureFile(std::string_view document) const;

 private:
  explicit SigningKey(evp_pkey_st* key) : key_(key) {}

  update::EvpPkeyPtr key_;
};

// Writes a new key pair: the private PEM readable by its owner only. Refuses to overwrite
// either file. Throws std::runtime_error.
void WriteKeyPair(const std::filesystem::path& private_pem,
                  const std::filesystem::path& public_pem);

// Signs `file` with the private key PEM at `private_pem` and writes "<file>.sig"; returns its
// path. Throws std::runtime_error.
std::filesystem::path SignFile(const std::filesystem::path& private_pem,
                               const std::filesystem::path& file);

}  // namespace wn6::publish
