/*
 * Exercises key files and signatures on disk in temporary folders. Signatures made by SignFile are
 * checked with the client's UpdateSigning, so the two sides must agree on the format. The other
 * tests cover refusal to overwrite and loading a key back from PEM.
 */
#include "publish/signing_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testing/temp_dir.h"
#include "update/crypto/update_signing.h"

namespace wn6::publish {
namespace {

using update::UpdateSigning;

TEST(SigningKeyTest, KeyPairFilesSignAndVerify) {
  testing::TempDir dir;
  const auto private_pem = dir / "launcher_sign.pem";
  const auto public_pem = dir / "launcher_sign_pub.pem";
  WriteKeyPair(private_pem, public_pem);

  struct stat info {};
  ASSERT_EQ(::stat(private_pem.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A P-256 public key is 91 bytes of DER, so 124 Base64 characters on two lines. With their
  // newlines that is 126, plus 27 for the header line and 25 for the footer.
  EXPECT_EQ(ReadFile(public_pem).size(), 178u);

  const auto document = dir / "release.json";
  WriteFile(document, "{\"schema\":\"x\"}\n");
  const auto signature = SignFile(private_pem, document);
  EXPECT_EQ(signature, dir / "release.json.sig");
  const std::string sig_text = ReadFile(signature);
  EXPECT_EQ(sig_text.size(), 89u);  // 88 Base64 characters of 64 bytes, then "\n"
  EXPECT_EQ(sig_text.back(), '\n');

  const auto key = UpdateSigning::ImportKey(ReadFile(public_pem));
  EXPECT_TRUE(UpdateSigning::Verify(ReadFile(document), sig_text, key));

  // Signing again replaces the old signature; a changed file gets a new one.
  WriteFile(document, "{\"schema\":\"y\"}\n");
  SignFile(private_pem, document);
  EXPECT_TRUE(UpdateSigning::Verify(ReadFile(document), ReadFile(signature), key));
  // The first signature was kept in memory and must no longer match the changed document.
  EXPECT_FALSE(UpdateSigning::Verify(ReadFile(document), sig_text, key));
}

TEST(SigningKeyTest, KeyPairNeverReplacesFiles) {
  testing::TempDir dir;
  WriteFile(dir / "private.pem", "keep me");
  // Here the public path is free, so the refusal comes from creating the private file, before any
  // public file is written.
  EXPECT_THROW(WriteKeyPair(dir / "private.pem", dir / "public.pem"), std::exception);
  EXPECT_EQ(ReadFile(dir / "private.pem"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir / "public.pem"));

  WriteFile(dir / "public2.pem", "keep me too");
  EXPECT_THROW(WriteKeyPair(dir / "private2.pem", dir / "public2.pem"), std::exception);
  EXPECT_FALSE(std::filesystem::exists(dir / "private2.pem"));
}

TEST(SigningKeyTest, PrivatePemRoundTrips) {
  const SigningKey key = SigningKey::Generate();
  const SigningKey loaded = SigningKey::FromPrivatePem(key.PrivatePem());
  // The public half is compared because it follows from the private key.
  EXPECT_EQ(loaded.PublicPem(), key.PublicPem());
  // A public PEM has no private key block to load.
  EXPECT_THROW(SigningKey::FromPrivatePem(key.PublicPem()), std::runtime_error);
  EXPECT_THROW(SigningKey::Generate("no-such-curve"), std::runtime_error);
}

}  // namespace
}  // namespace wn6::publish
