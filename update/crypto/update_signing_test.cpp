/*
 * Exercises key import and signature checking with signatures made at run time by SigningKey. One
 * generated pair serves the suite: Signer signs and Key imports the public half through the code
 * under test. The cases then vary the signature file, the document, the key or its PEM spelling
 * and see whether Verify or ImportKey still accepts it. CryptoMessage turns a failed import into
 * text, so a refusal of the curve can be told from a decoder failure. The embedded-key test also
 * reads key files whose paths come from the build.
 */
#include "update/crypto/update_signing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "publish/file_io.h"
#include "publish/signing_key.h"
#include "update/base/errors.h"
#include "update/crypto/base64.h"
#include "update/crypto/embedded_keys.h"
#include "update/crypto/openssl_ptr.h"

namespace wn6::update {
namespace {

using publish::SigningKey;

// The final line feed is part of the signed bytes; SignedBytesAreExact doubles it, removes it and
// puts a carriage return before it.
const std::string kDocument = "{\"schema\":\"wn6.release/1\",\"manifest\":\"m.zst\"}\n";

// Shares one key pair among the tests. Signer and Key dereference the static pointer, so they work
// only between SetUpTestSuite and TearDownTestSuite.
class UpdateSigningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = new SigningKey(SigningKey::Generate()); }
  static void TearDownTestSuite() {
    delete signer_;
    signer_ = nullptr;
  }
  static const SigningKey& Signer() { return *signer_; }
  static EcdsaPublicKey Key() { return UpdateSigning::ImportKey(signer_->PublicPem()); }

 private:
  static SigningKey* signer_;
};
SigningKey* UpdateSigningTest::signer_ = nullptr;

// The "PUBLIC KEY" PEM text of `key`.
std::string PublicPemOf(EVP_PKEY* key) {
  const BioPtr bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(PEM_write_bio_PUBKEY(bio.get(), key), 1);
  char* data = nullptr;
  // The pointer refers to memory of the BIO, so the text is copied before `bio` frees it on
  // return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// Returns the message of the CryptographicException that ImportKey throws, or "(imported)" when it
// throws nothing. Any other exception passes through to the calling test.
std::string CryptoMessage(std::string_view pem) {
  try {
    UpdateSigning::ImportKey(pem);
  } catch (const CryptographicException& e) {
    return e.what();
  }
  return "(imported)";
}

TEST_F(UpdateSigningTest, SignatureFileForms) {
  const std::string raw = Signer().SignP1363(kDocument);
  ASSERT_EQ(raw.size(), 64u);
  // 64 bytes become 88 characters ending in "==", which is why the "padding dropped" case cuts
  // two.
  const std::string b64 = EncodeBase64(raw);
  // Verify trims U+3000 as white space, but a byte-order mark (U+FEFF) is not in that set, so it
  // stays and fails the Base64 decoding.
  const std::string ideographic_space = "\xE3\x80\x80";
  struct Case {
    std::string name;
    std::string file;
    bool valid;
  } cases[] = {
      {"trailing line feed", b64 + "\n", true},
      {"bare", b64, true},
      {"blanks around", "  \t" + b64 + " \r\n\n", true},
      {"Unicode white space around", ideographic_space + b64 + ideographic_space, true},
      {"65 bytes", EncodeBase64(raw + "x") + "\n", false},
      {"63 bytes", EncodeBase64(raw.substr(0, 63)) + "\n", false},
      {"DER form", EncodeBase64(Signer().SignDer(kDocument)) + "\n", false},
      {"raw bytes, not Base64", raw, false},
      {"not Base64", "this is not a signature\n", false},
      {"empty", "", false},
      {"white space only", " \n", false},
      {"line break inside", b64.substr(0, 40) + "\n" + b64.substr(40), false},
      {"padding dropped", b64.substr(0, b64.size() - 2), false},
      {"byte-order mark", "\xEF\xBB\xBF" + b64, false},
      {"all zero", EncodeBase64(std::string(64, '\0')), false},
      {"all ones", EncodeBase64(std::string(64, '\xFF')), false},
  };
  // The all-zero and all-ones cases have the right size and decode well, so it is the ECDSA check
  // that refuses them: r and s must be at least 1 and below the group order.
  const EcdsaPublicKey key = Key();
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateSigning::Verify(kDocument, c.file, key), c.valid) << c.name;
  }
}

TEST_F(UpdateSigningTest, SignedBytesAreExact) {
  const std::string signature = Signer().SignatureFile(kDocument);
  const EcdsaPublicKey key = Key();
  // Without this, the refusals below could come from a signature that was bad from the start.
  ASSERT_TRUE(UpdateSigning::Verify(kDocument, signature, key));

  std::string changed = kDocument;
  // Index 10 is the quote before "wn6"; flipping its lowest bit makes it '#', so the length stays
  // the same.
  changed[10] ^= 1;
  std::string crlf = kDocument;
  crlf.insert(crlf.size() - 1, "\r");
  const std::string variants[] = {changed, kDocument + "\n", crlf, "\xEF\xBB\xBF" + kDocument,
                                  kDocument.substr(0, kDocument.size() - 1)};
  for (const auto& document : variants) {
    EXPECT_FALSE(UpdateSigning::Verify(document, signature, key)) << document;
  }
}

TEST_F(UpdateSigningTest, OtherKeySemantics) {
  // An override key replaces the embedded one: what the other key signed passes, what the
  // first signed fails, and neither passes under the embedded key.
  const SigningKey other = SigningKey::Generate();
  const EcdsaPublicKey first_key = Key();
  const EcdsaPublicKey other_key = UpdateSigning::ImportKey(other.PublicPem());
  const EcdsaPublicKey embedded_key = UpdateSigning::ImportKey(UpdateSigning::EmbeddedKeyPem());
  const std::string by_first = Signer().SignatureFile(kDocument);
  const std::string by_other = other.SignatureFile(kDocument);

  EXPECT_TRUE(UpdateSigning::Verify(kDocument, by_other, other_key));
  EXPECT_FALSE(UpdateSigning::Verify(kDocument, by_first, other_key));
  EXPECT_TRUE(UpdateSigning::Verify(kDocument, by_first, first_key));
  EXPECT_FALSE(UpdateSigning::Verify(kDocument, by_other, first_key));
  EXPECT_FALSE(UpdateSigning::Verify(kDocument, by_first, embedded_key));
  EXPECT_FALSE(UpdateSigning::Verify(kDocument, by_other, embedded_key));
}

TEST_F(UpdateSigningTest, EmbeddedKeyIsTheConfiguredP256Key) {
  const std::string pem = UpdateSigning::EmbeddedKeyPem();
  // EmbeddedKeyPem passes the key through DecodeText, so equality here means that decoding left
  // the text as it was.
  EXPECT_EQ(pem, EmbeddedLauncherKeyPem());
  // This executable links the product keys: exactly the files chosen at configure time.
  EXPECT_EQ(pem, publish::ReadFile(WN6_LAUNCHER_KEY_PEM_FILE));
  EXPECT_EQ(EmbeddedEndpointsKeyPem(), publish::ReadFile(WN6_ENDPOINTS_KEY_PEM_FILE));
  // A P-256 key takes 91 bytes of DER, so 124 Base64 characters on two lines; markers of 26 and 24
  // characters and four line feeds bring that to 178.
  EXPECT_EQ(pem.size(), 178u);
  EXPECT_NO_THROW(UpdateSigning::ImportKey(pem));
  EXPECT_NO_THROW(UpdateSigning::ImportKey(EmbeddedEndpointsKeyPem()));
}

TEST_F(UpdateSigningTest, ImportRefusesEveryCurveButP256) {
  for (const char* curve : {"secp384r1", "secp521r1", "secp256k1", "brainpoolP256r1",
                            "brainpoolP256t1", "prime192v1"}) {
    // secp256k1 and the brainpool curves here are 256 bits wide too, so a check of the key size
    // alone would let them pass; ImportKey compares the group name.
    EXPECT_EQ(CryptoMessage(SigningKey::Generate(curve).PublicPem()),
              "launcher signing key must be P-256")
        << curve;
  }
  // A 256-bit key of another algorithm is no ECDSA key at all.
  const EvpPkeyPtr ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_NE(ed25519, nullptr);
  // The general decoder reads this key, and IsP256 then refuses it by its algorithm, hence the
  // same message as for a wrong curve.
  EXPECT_EQ(CryptoMessage(PublicPemOf(ed25519.get())), "launcher signing key must be P-256");
}

TEST_F(UpdateSigningTest, ImportOfTextWithoutKeyRaisesTheDecoderError) {
  std::string damaged = Signer().PublicPem();
  // The BEGIN line and its line feed take 27 characters, so index 40 is the fourteenth Base64
  // character, within the algorithm identifier.
  damaged[40] = damaged[40] == 'A' ? 'B' : 'A';  // inside the key's Base64: breaks the ASN.1
  const std::string inputs[] = {"", "not a key", Signer().PrivatePem(),
                                "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n", damaged};
  for (const auto& pem : inputs) {
    const std::string message = CryptoMessage(pem);
    // The wording of a decoder error is OpenSSL's own, so the test only rules out success and the
    // curve message, which would mean that a key had been read.
    EXPECT_NE(message, "(imported)") << pem;
    EXPECT_NE(message, "launcher signing key must be P-256") << pem;
    EXPECT_FALSE(message.empty());
  }
  // Text around the block is allowed, as in a PEM file with a comment line.
  EXPECT_NO_THROW(UpdateSigning::ImportKey("launcher key\n" + Signer().PublicPem()));
}

// The PEM text of the same public key with its point compressed.
std::string CompressedPem(const SigningKey& signer) {
  const std::string pem = signer.PublicPem();
  const BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  const EvpPkeyPtr key(PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr));
  EXPECT_NE(key, nullptr);
  // This changes how the point is written, not the key: 33 bytes (a prefix byte and x) in place of
  // 65.
  EXPECT_EQ(EVP_PKEY_set_utf8_string_param(key.get(), "point-format", "compressed"), 1);
  return PublicPemOf(key.get());
}

TEST_F(UpdateSigningTest, EverySpellingOfTheKeyVerifiesTheSame) {
  const std::string signature = Signer().SignatureFile(kDocument);
  std::string crlf;
  for (const char c : Signer().PublicPem()) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  std::string one_line = Signer().PublicPem();
  std::erase(one_line, '\n');
  struct Case {
    const char* name;
    std::string pem;
  };
  // PlainP256Point reads the first three forms directly; the comment line and the compressed point
  // make it return nullopt, so those two test the general decoder.
  const Case cases[] = {{"as written", Signer().PublicPem()},
                        {"CRLF lines", crlf},
                        {"blank lines around", "\n\n" + Signer().PublicPem() + "\n \n"},
                        {"comment before", "launcher key\n" + Signer().PublicPem()},
                        {"compressed point", CompressedPem(Signer())}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EcdsaPublicKey key = UpdateSigning::ImportKey(c.pem);
    EXPECT_TRUE(UpdateSigning::Verify(kDocument, signature, key));
    EXPECT_FALSE(UpdateSigning::Verify(kDocument + " ", signature, key));
  }

  // Text OpenSSL does not read as a key stays refused: the block on one line, and a point
  // off the curve in the usual layout.
  EXPECT_NE(CryptoMessage(one_line), "(imported)");
  // 26 and 24 are the lengths of the BEGIN and END markers.
  const std::string base64 = one_line.substr(26, one_line.size() - 26 - 24);  // inside markers
  std::string der = DecodeBase64Strict(base64).value_or("");
  ASSERT_EQ(der.size(), 91u);
  // The last of the 91 bytes is the lowest byte of y, after a 26-byte prefix, the 0x04 marker and
  // x.
  der.back() = static_cast<char>(der.back() ^ 1);
  const std::string off_curve =
      "-----BEGIN PUBLIC KEY-----\n" + EncodeBase64(der) + "\n-----END PUBLIC KEY-----\n";
  EXPECT_NE(CryptoMessage(off_curve), "(imported)");
}

TEST_F(UpdateSigningTest, OneKeyVerifiesFromManyThreads) {
  const EcdsaPublicKey key = Key();
  const std::string good = Signer().SignatureFile(kDocument);
  // Well formed but made with another key, so it takes Verify through the full check to a refusal.
  const std::string bad = SigningKey::Generate().SignatureFile(kDocument);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The locals are captured by reference, so the threads must be joined before they go out of
    // scope. Eight threads make 800 calls in all.
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (!UpdateSigning::Verify(kDocument, good, key)) ++wrong;
        if (UpdateSigning::Verify(kDocument, bad, key)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace wn6::update
