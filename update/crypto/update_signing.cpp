#include "update/crypto/update_signing.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "update/base/errors.h"
#include "update/base/text_decoder.h"
#include "update/base/white_space.h"
#include "update/crypto/base64.h"
#include "update/crypto/embedded_keys.h"
#include "update/crypto/openssl_error.h"
#include "update/crypto/openssl_init.h"
#include "update/crypto/openssl_ptr.h"

namespace wn6::update {

namespace {

constexpr std::size_t kCoordinateSize = 32;
constexpr std::size_t kSignatureSize = 2 * kCoordinateSize;

// A SubjectPublicKeyInfo of the named curve P-256 up to its point: SEQUENCE { SEQUENCE {
// id-ecPublicKey, prime256v1 }, BIT STRING of 66 bytes (no unused bits, then the point) }.
constexpr std::array<unsigned char, 26> kP256InfoPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kUncompressedPointSize = 1 + kSignatureSize;

// The point of a P-256 key in the form the publisher's tools write: one "PUBLIC KEY" block
// and nothing else, marker lines and Base64 lines of at most 64 characters (LF or CRLF), an
// uncompressed point. nullopt for every other text.
std::optional<std::string> PlainP256Point(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  constexpr std::size_t kMaxLine = 64;
  pem = TrimWhiteSpace(pem);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= pem.size();) {
    std::size_t end = pem.find('\n', start);
    if (end == std::string_view::npos) end = pem.size();
    std::string_view line = pem.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.size() < 3 || lines.front() != kBegin || lines.back() != kEnd) return std::nullopt;
  std::string base64;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i].empty() || lines[i].size() > kMaxLine) return std::nullopt;
    base64 += lines[i];
  }
  const std::optional<std::string> der = DecodeBase64Strict(base64);
  if (!der || der->size() != kP256InfoPrefix.size() + kUncompressedPointSize ||
      std::memcmp(der->data(), kP256InfoPrefix.data(), kP256InfoPrefix.size()) != 0 ||
      (*der)[kP256InfoPrefix.size()] != 0x04) {
    return std::nullopt;
  }
  return der->substr(kP256InfoPrefix.size());
}

// The key of an uncompressed P-256 point, or null when the point is not on the curve.
EVP_PKEY* P256KeyOfPoint(std::string& point) {
  char group[] = SN_X9_62_prime256v1;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return key;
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
  const EcdsaSigPtr sig(ECDSA_SIG_new());
  BignumPtr r(BN_bin2bn(bytes, kCoordinateSize, nullptr));
  BignumPtr s(BN_bin2bn(bytes + kCoordinateSize, kCoordinateSize, nullptr));
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return {};
  // The signature owns both numbers now.
  r.release();
  s.release();
  unsigned char* der = nullptr;
  const int der_size = i2d_ECDSA_SIG(sig.get(), &der);
  if (der_size <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(der_size));
  OPENSSL_free(der);
  return out;
}

}  // namespace

std::string UpdateSigning::EmbeddedKeyPem() {
  // Read as text: a byte-order mark, when the file chosen at configure time has one,
  // decides the encoding.
  std::string pem = DecodeText(EmbeddedLauncherKeyPem());
  if (IsNullOrWhiteSpace(pem)) {
    throw InvalidOperationException("launcher_sign_pub.pem is not embedded");
  }
  return pem;
}

EcdsaPublicKey UpdateSigning::ImportKey(std::string_view pem) {
  UseOpenSsl();
  ERR_clear_error();
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
    throw CryptographicException("key text is too large");
  }
  // OpenSSL's general decoder tries every format it knows, at more cost than the signature
  // check itself; the usual form is read directly. Whatever that cannot read (another
  // layout, a point off the curve) goes to the general decoder and its answer.
  if (std::optional<std::string> point = PlainP256Point(pem)) {
    if (EVP_PKEY* key = P256KeyOfPoint(*point)) return EcdsaPublicKey(key);
  }
  const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw CryptographicException(TakeOpenSslError("no key found"));
  EVP_PKEY* raw = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (raw == nullptr) throw CryptographicException(TakeOpenSslError("no key found"));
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
  UseOpenSsl();
  const std::optional<std::string> raw = DecodeBase64Strict(TrimWhiteSpace(signature_file));
  if (!raw || raw->size() != kSignatureSize) return false;
  const std::string der = P1363ToDer(*raw);
  if (der.empty()) return false;

  const EvpMdCtxPtr ctx(EVP_MD_CTX_new());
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
