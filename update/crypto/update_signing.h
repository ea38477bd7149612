#pragma once

// Detached signatures of the publisher's documents: ECDSA over P-256 with SHA-256, the
// signature stored as Base64 of the 64-byte r||s form next to the document ("<path>.sig").
// Everything else the library installs is bound to these documents by digests.

#include <string>
#include <string_view>

#include "update/crypto/openssl_ptr.h"

namespace wn6::update {

// An imported P-256 public key. Immutable after import, so one object may verify from many
// threads at once (endpoint discovery shares one key between all its probes).
class EcdsaPublicKey {
 public:
  EcdsaPublicKey(EcdsaPublicKey&&) noexcept = default;
  EcdsaPublicKey& operator=(EcdsaPublicKey&&) noexcept = default;

  evp_pkey_st* Native() const { return key_.get(); }

 private:
  friend class UpdateSigning;
  explicit EcdsaPublicKey(evp_pkey_st* key) : key_(key) {}

  EvpPkeyPtr key_;
};

class UpdateSigning {
 public:
  UpdateSigning() = delete;

  // The launcher key built into the library ("launcher_sign_pub.pem"). Throws
  // InvalidOperationException when the build embedded none.
  static std::string EmbeddedKeyPem();

  // Imports the first public-key block ("BEGIN PUBLIC KEY", X.509 SubjectPublicKeyInfo) of
  // `pem`. Throws CryptographicException "launcher signing key must be P-256" for any key that
  // is not on the P-256 curve itself, and CryptographicException with the decoder's reason
  // when the text holds no importable key.
  static EcdsaPublicKey ImportKey(std::string_view pem);

  // True when `signature_file` (Base64 of r||s, white space allowed around it) is a valid
  // signature of exactly `document`'s bytes. Every malformed or wrong signature is false.
  static bool Verify(std::string_view document, std::string_view signature_file,
                     const EcdsaPublicKey& key);
};

}  // namespace wn6::update
