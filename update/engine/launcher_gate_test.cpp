#include "update/engine/launcher_gate.h"

#include <gtest/gtest.h>

#include "publish/signing_key.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

TEST(LauncherGateTest, MinimumLauncherVersion) {
  struct Case {
    const char* launcher;
    const char* minimum;
    bool satisfied;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", true},       // equal is enough
      {"1.0.0", "1.0.1", false},      // one patch level short
      {"1.2.0", "1.1.9", true},       //
      {"1.0.0", "1.0.0-rc.1", true},  // a release outranks its pre-releases
      {"1.0.0-rc.1", "1.0.0", false},
      {"1.0.0", "not a version", true},  // an unreadable demand never blocks
      {"1.0.0", "", true},
      {"1.0.0", "v2.0", false},
  };
  for (const Case& c : cases) {
    ReleasePointer pointer;
    pointer.min_launcher_version = c.minimum;
    EXPECT_EQ(LauncherSatisfies(*SemVersion::TryParse(c.launcher), pointer), c.satisfied)
        << c.launcher << " vs " << c.minimum;
  }
}

TEST(LauncherGateTest, KeyComesFromTheOverrideOrTheLibrary) {
  publish::SigningKey signer = publish::SigningKey::Generate();
  const std::string document = "{\"schema\":\"x\"}";
  const std::string signature = signer.SignatureFile(document);

  EcdsaPublicKey own = LauncherKey(signer.PublicPem());
  EXPECT_TRUE(UpdateSigning::Verify(document, signature, own));

  // Without an override the built-in key is used, and it is not the test's key.
  EcdsaPublicKey built_in = LauncherKey(std::nullopt);
  EXPECT_FALSE(UpdateSigning::Verify(document, signature, built_in));

  EXPECT_THROW(LauncherKey(publish::SigningKey::Generate("secp384r1").PublicPem()),
               CryptographicException);
  EXPECT_THROW(LauncherKey(std::string("no key here")), CryptographicException);
}

}  // namespace
}  // namespace wn6::update
