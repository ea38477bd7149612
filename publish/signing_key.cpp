/*
 * Makes, loads and uses EC keys through OpenSSL, and puts keys and signatures on disk. Signing
 * runs in layers: SignDer produces OpenSSL's DER signature, SignP1363 re-encodes it at fixed
 * width, and SignatureFile turns that into Base64 text. WriteKeyPair and SignFile combine these
 * with WriteNewFile, which creates files exclusively and syncs them. OpenSSL failures become
 * exceptions carrying the library's error text.
 */
#include "publish/signing_key.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "publish/file_io.h"
#include "update/base/errno_text.h"
#include "update/base/unique_fd.h"
#include "update/crypto/base64.h"
#include "update/crypto/openssl_error.h"
#include "update/crypto/openssl_ptr.h"

namespace wn6::publish {

namespace {

using update::BioPtr;

[[noreturn]] void ThrowOpenSsl(const std::string& what) {
  throw std::runtime_error(what + ": " + update::TakeOpenSslError("unknown error"));
}

// The memory still belongs to the BIO and has no terminating zero, so it is copied by length
// before the caller's BioPtr releases it.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Writes a new file (never an existing one) with `mode`, flushed to disk.
void WriteNewFile(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  // O_EXCL makes the open fail if anything has the name, even a dangling link. The mode applies
  // from creation, so a private key is never briefly readable by others.
  update::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) throw update::ErrnoError(errno, "cannot create " + path.string());
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so each round continues at `done`. An interrupted
    // call is repeated without advancing.
    const ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because closing and unlinking can overwrite errno.
      const int error = errno;
      fd.Reset();
      ::unlink(path.c_str());  // created by this call (O_EXCL), so ours to remove
      throw update::ErrnoError(error, "cannot write " + path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // A failed sync removes the file, so an error never leaves behind one that looks complete.
  const bool synced = ::fsync(fd.Get()) == 0;
  const int error = errno;
  fd.Reset();
  if (!synced) ::unlink(path.c_str());
  if (!synced) throw update::ErrnoError(error, "cannot sync " + path.string());
}

}  // namespace

SigningKey SigningKey::Generate(std::string_view curve) {
  // OpenSSL wants a zero-terminated name, which a string_view does not promise.
  const std::string name(curve);
  EVP_PKEY* key = EVP_EC_gen(name.c_str());
  if (key == nullptr) ThrowOpenSsl("cannot generate a key on " + name);
  return SigningKey(key);
}

SigningKey SigningKey::FromPrivatePem(std::string_view pem) {
  // The BIO reads straight from `pem` without copying, so the text must stay alive until parsing
  // is done.
  const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) ThrowOpenSsl("cannot read the private key");
  return SigningKey(key);
}

std::string SigningKey::PrivatePem() const {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase arguments write the key unencrypted, so FromPrivatePem can load
  // it without a passphrase.
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    ThrowOpenSsl("cannot write the private key");
  }
  return BioText(bio.get());
}

std::string SigningKey::PublicPem() const {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) {
    ThrowOpenSsl("cannot write the public key");
  }
  return BioText(bio.get());
}

std::string SigningKey::SignDer(std::string_view document) const {
  const update::EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) {
    ThrowOpenSsl("cannot start signing");
  }
  const auto* data = reinterpret_cast<const unsigned char*>(document.data());
  std::size_t size = 0;
  // With no output buffer this call only reports the largest possible size. For P-256 that is 72
  // bytes: two integers of up to 33 bytes with 2 header bytes each, plus 2 for the sequence.
  if (EVP_DigestSign(ctx.get(), nullptr, &size, data, document.size()) != 1) {
    ThrowOpenSsl("cannot size the signature");
  }
  std::string der(size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &size, data,
                     document.size()) != 1) {
    ThrowOpenSsl("cannot sign");
  }
  // The second call set `size` to the real length, which can be shorter because DER drops leading
  // zeros.
  der.resize(size);
  return der;
}

// Decodes the DER signature into r and s and writes both at the full width of the curve, so the
// length depends only on the key.
std::string SigningKey::SignP1363(std::string_view document) const {
  const std::string der = SignDer(document);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const update::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) ThrowOpenSsl("cannot decode the signature");
  // Rounds bits up to whole bytes: 256 bits give 32 and a 64-byte result, 521 bits give 66 and 132
  // bytes.
  const int coordinate = (EVP_PKEY_get_bits(key_.get()) + 7) / 8;
  std::string raw(2 * static_cast<std::size_t>(coordinate), '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // BN_bn2binpad fills with zeros on the left and returns -1 when the number does not fit, so any
  // result other than the width is an error.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, coordinate) != coordinate ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + coordinate, coordinate) != coordinate) {
    ThrowOpenSsl("cannot encode the signature");
  }
  return raw;
}

std::string SigningKey::SignatureFile(std::string_view document) const {
  return update::EncodeBase64(SignP1363(document)) + "\n";
}

void WriteKeyPair(const std::filesystem::path& private_pem,
                  const std::filesystem::path& public_pem) {
  // Checked before the private key is written, so a public file already in place leaves no new
  // private key behind.
  if (std::filesystem::exists(public_pem)) {
    throw std::runtime_error(public_pem.string() + " exists already");
  }
  const SigningKey key = SigningKey::Generate();
  WriteNewFile(private_pem, key.PrivatePem(), 0600);
  try {
    WriteNewFile(public_pem, key.PublicPem(), 0644);
  } catch (...) {
    // A private key without its public half is of no use and must not linger.
    std::error_code ignored;
    // The error_code overload does not throw on a failed removal, so the original error is the one
    // rethrown.
    std::filesystem::remove(private_pem, ignored);
    throw;
  }
}

std::filesystem::path SignFile(const std::filesystem::path& private_pem,
                               const std::filesystem::path& file) {
  // Both inputs are read and the signature is made before anything is written, so a failure up to
  // here leaves an old signature untouched.
  const SigningKey key = SigningKey::FromPrivatePem(ReadFile(private_pem));
  const std::string signature = key.SignatureFile(ReadFile(file));
  std::filesystem::path target = file;
  // Appends to the file name: release.json becomes release.json.sig, then release.json.sig.tmp.
  target += ".sig";
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  std::error_code ignored;
  // A temporary file left by an interrupted run would make the exclusive create below fail. If it
  // cannot be removed, that create reports the error.
  std::filesystem::remove(temporary, ignored);
  WriteNewFile(temporary, signature, 0644);
  // Both names are in the same folder, so the rename swaps in the whole signature at once and a
  // reader never sees half of one.
  std::filesystem::rename(temporary, target);
  return target;
}

}  // namespace wn6::publish
