/*
 * Publishes signed documents and a release into a temporary mirror folder and reads them back
 * through a real client, so signing, fetching, parsing and verified downloads run without a
 * network. The fixture sets the folders and its own generated key in the options before a test
 * builds its client, because the client's constructor reads them.
 */
#include <gtest/gtest.h>

#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/temp_dir.h"
#include "update/crypto/sha256.h"
#include "update/engine/update_client.h"

namespace wn6::update {
namespace {

using publish::SigningKey;
using testing::TempDir;

// The launcher documents through a client whose mirror is a local folder.
class ClientDocumentsTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the folders and the key exist although
  // they are declared further down.
  ClientDocumentsTest() {
    options_.Edit([this](UpdateClientSettings& s) {
      s.install_root = game_.path().string();
      s.base_urls = {Uri::FromLocalPath(mirror_.path())};
      s.launcher_key_pem = key_.PublicPem();
    });
  }

  SigningKey key_ = SigningKey::Generate();
  TempDir game_, mirror_, target_;
  UpdateClientOptions options_;
};

TEST_F(ClientDocumentsTest, LauncherInfoAndFiles) {
  UpdateClient client(options_);
  EXPECT_FALSE(client.CheckLauncher({}));  // not published

  const std::string build = "launcher build bytes";
  testing::WriteFile(mirror_ / "launcher/hWN6Launcher-1.3.0", build);
  // Hash and size are computed from the bytes just written (size 20), so the download below can
  // verify against them.
  const std::string info = R"({"schema":"wn6kinfolk-launcher/1","key_id":"wn6kinfolk-2026-10",)"
                           R"("version":"1.3.0","path":"launcher/hWN6Launcher-1.3.0","sha256":")" +
                           Sha256Hex(build) + R"(","size":)" + std::to_string(build.size()) +
                           R"(,"published_utc":""})";
  publish::PublishDocument(mirror_.path(), "launcher/latest.json", info,
                           [&](std::string_view d) { return key_.SignatureFile(d); });
  const auto latest = client.CheckLauncher({});
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "1.3.0");

  const std::string destination = (target_ / "hWN6Launcher.new").string();
  client.DownloadVerified(latest->path, latest->size, latest->sha256, destination, "launcher", {});
  EXPECT_EQ(testing::ReadFile(destination), build);
  // No index was published: an absent document gives an empty optional, not an exception.
  EXPECT_FALSE(client.CheckAddons("addons/index.json", {}));
}

TEST_F(ClientDocumentsTest, TheEmbeddedKeyRefusesOtherSigners) {
  // Without a PEM text the client falls back to the key built into the library, which did not sign
  // the document published below.
  options_.Edit([](UpdateClientSettings& s) { s.launcher_key_pem.reset(); });
  UpdateClient client(options_);
  const std::string info = R"({"schema":"wn6kinfolk-launcher/1","version":"1.3.0","path":"x",)"
                           R"("sha256":")" +
                           std::string(64, '0') + R"(","size":1})";
  publish::PublishDocument(mirror_.path(), "launcher/latest.json", info,
                           [&](std::string_view d) { return key_.SignatureFile(d); });
  try {
    client.CheckLauncher({});
    // Reached when nothing was thrown; an exception of another type passes the handler and fails
    // the test too.
    FAIL();
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.Kind(), UpdateErrorKind::Integrity);
    EXPECT_EQ(e.Message(), "launcher info signature is invalid");
  }
}

}  // namespace
}  // namespace wn6::update

namespace wn6::update {
namespace {

// A manifest whose path holds characters a URL would read as syntax is still found.
TEST_F(ClientDocumentsTest, ManifestPathWithBlanksAndHashes) {
  publish::ChannelOptions channel;
  // In a URL "#" would start a fragment and "%" an escape, so the path has to be escaped before it
  // is resolved against the mirror.
  channel.manifest_path = "manifests/release 1#a%b.json.zst";
  publish::BuildChannel(
      {{"wn6.exe", "game"}}, channel, [&](std::string_view d) { return key_.SignatureFile(d); },
      mirror_.path());
  UpdateClient client(options_);
  const UpdateCheck check = client.Check({});
  EXPECT_EQ(check.status, CheckStatus::NotInstalled);
  // The channel holds one file and the game folder is empty, so that file is what remains to
  // download.
  EXPECT_EQ(check.to_download.size(), 1u);
}

}  // namespace
}  // namespace wn6::update
