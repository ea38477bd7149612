#include "update/update_signing.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>

#include "update/base64.h"
#include "update/embedded_keys.h"
#include "update/errors.h"
#include "update/text.h"

namespace wn6::update {

namespace {

constexpr std::size_t kCoordinateSize = 32;
constexpr std::size_t kSignatureSize = 2 * kCoordinateSize;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct SigFree {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The reason of the oldest queued OpenSSL error; clears the thread's queue.
std::string TakeOpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no key found";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool IsP256(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  std::size_t group_size = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &group_size) != 1) return false;
  return std::strcmp(group, SN_X9_62_prime256v1) == 0;
}

// r||s as the DER SEQUENCE that OpenSSL verifies; empty when r or s cannot be encoded.
std::string P1363ToDer(std::string_view raw) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw.data());
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(bytes, kCoordinateSize, nullptr);
  BIGNUM* s = BN_bin2bn(bytes + kCoordinateSize, kCoordinateSize, nullptr);
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  unsigned char* der = nullptr;
  const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_size));
  OPENSSL_free(der);
  return out;
}

}  // namespace

void EcdsaPublicKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

std::string UpdateSigning::EmbeddedKeyPem() {
  std::string_view pem = EmbeddedLauncherKeyPem();
  if (pem.starts_with(kUtf8Bom)) pem.remove_prefix(kUtf8Bom.size());
  if (IsNullOrWhiteSpace(pem)) {
    throw InvalidOperationException("launcher_sign_pub.pem is not embedded");
  }
  return std::string(pem);
}

EcdsaPublicKey UpdateSigning::ImportKey(std::string_view pem) {
  ERR_clear_error();
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
    throw CryptographicException("key text is too large");
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw CryptographicException(TakeOpenSslError());
  EVP_PKEY* raw = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (raw == nullptr) throw CryptographicException(TakeOpenSslError());
  EcdsaPublicKey key(raw);
  // Only the named P-256 curve: other 256-bit curves (secp256k1, brainpool) and keys with
  // explicit curve parameters are not what the publisher signs with.
  if (!IsP256(raw)) {
    ERR_clear_error();
    throw CryptographicException("launcher signing key must be P-256");
  }
  ERR_clear_error();  // the PEM decoder queues the reasons of the formats it tried first
  return key;
}

bool UpdateSigning::Verify(std::string_view document, std::string_view signature_file,
                           const EcdsaPublicKey& key) {
  const std::optional<std::string> raw = DecodeBase64Strict(TrimWhiteSpace(signature_file));
  if (!raw || raw->size() != kSignatureSize) return false;
  const std::string der = P1363ToDer(*raw);
  if (der.empty()) return false;

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  const bool valid =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.Native()) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                       reinterpret_cast<const unsigned char*>(document.data()),
                       document.size()) == 1;
  // A refused signature leaves reasons in the thread's queue; they must not surface later as
  // the cause of an unrelated error.
  ERR_clear_error();
  return valid;
}

}  // namespace wn6::update
