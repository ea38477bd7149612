/*
 * Runs the cache against a local HTTP server that publishes a signed index and the two files of
 * one version. The tests judge caching by counting the server's requests per path, and correctness
 * by reading the files left in the cache and game folders. File operations go through a wrapper
 * with hooks, which lets a test alter a copy midway. Each coroutine is driven to completion by
 * SingleThreadPump::Run, so the statements of a test take effect in order.
 */
#include "launcher/core/addons/dxvk_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/core/addons/dxvk_addon.h"
#include "launcher/core/addons/dxvk_test_support.h"
#include "launcher/core/addons/update_client_addon_source.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/qt_print_test_support.h"
#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/faulty_file_operations.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/net/http_client_source.h"

namespace wn6::launcher::addons {
namespace {

namespace fs = std::filesystem;
using async::SingleThreadPump;
using testing::ReadFile;
using testing::WriteFile;

// A mirror publishing the index "addons/gfx.json", signed with the test launcher key the
// test executable is built with, and the files of "3.0.2".
class DxvkCacheTest : public ::testing::Test {
 public:
  // The index lists the same version entry the tests hold, and the files are written at that
  // entry's paths, so whatever is fetched can match the listed size and digest.
  void SetUp() override {
    const fs::path published = temp_ / "published";
    const update::AddonVersion& v = version_;
    const std::string index = AddonIndexJson({v});
    const publish::SigningKey key =
        publish::SigningKey::FromPrivatePem(ReadFile(WN6_TEST_LAUNCHER_KEY_PRIVATE_PEM));
    publish::PublishDocument(published, "addons/gfx.json", index,
                             [&](std::string_view d) { return key.SignatureFile(d); });
    WriteFile(published / v.files[0].path, kBuild302.d3d11);
    WriteFile(published / v.files[1].path, kBuild302.dxgi);
    mirror_.ServeFolder(published);
    fs::create_directories(game_);
    WriteFile(game_ / "wn6.exe", "game");
  }

  // Each comparison adds 0 or 1. Request targets begin with a slash while index paths do not,
  // hence the prefix.
  int Fetches(const std::string& path) const {
    int count = 0;
    for (const auto& request : mirror_.Requests()) count += request.target == "/" + path;
    return count;
  }
  QString Game() const { return QString::fromStdString(game_.string()); }

  // The paths below derive from this folder, so it must be declared before them.
  testing::TempDir temp_{"wn6-gfx-cache"};
  const fs::path game_ = temp_ / "Game";
  const fs::path root_ = temp_ / "cache" / "gfx";
  const update::AddonVersion version_ = VersionOf(kBuild302, "3.0.2");
  testing::HttpTestServer mirror_;
  update::net::HttpClientSource http_{"hWN6Launcher"};
  UpdateClientAddonSource source_{
      {mirror_.BaseUrl()}, http_, QString::fromStdString(temp_.path().string())};
  testing::FaultyFileOperations operations_;
  // Holds references to source_ and operations_, so it is declared after both: members are built
  // in this order and destroyed in reverse.
  DxvkCache cache_{source_, QString::fromStdString(root_.string()), operations_};
};

// Goes through the whole path: read the index, fill the cache, then enable the add-on with the
// cache as its source. One request per file at the end shows that neither the repeated EnsureAsync
// nor EnableAsync went back to the server.
TEST_F(DxvkCacheTest, ProbingAndEnablingFetchEachFileOnce) {
  const std::optional<update::AddonIndex> index =
      SingleThreadPump::Run([&] { return cache_.GetIndexAsync({}); });
  ASSERT_TRUE(index);
  const update::AddonVersion& version = index->Find("gfx")->versions.at(0);
  EXPECT_EQ(version.files, version_.files);

  const QString folder = SingleThreadPump::Run([&] { return cache_.EnsureAsync(version, {}); });
  EXPECT_EQ(folder.toStdString(), (root_ / "3.0.2").string());
  EXPECT_EQ(ReadFile(root_ / "3.0.2" / "d3d11.dll"), kBuild302.d3d11);
  // With both files valid, this call has nothing to download.
  SingleThreadPump::Run([&] { return cache_.EnsureAsync(version, {}); });

  const DxvkAddon addon(FakeBuiltinBuilds());
  EXPECT_EQ(
      SingleThreadPump::Run([&] { return addon.EnableAsync(Game(), version, cache_, index, {}); }),
      (DxvkStatus{DxvkKind::Installed, "3.0.2"}));
  EXPECT_EQ(ReadFile(game_ / "dxgi.dll"), kBuild302.dxgi);
  EXPECT_EQ(Fetches(version.files[0].path), 1);
  EXPECT_EQ(Fetches(version.files[1].path), 1);
}

TEST_F(DxvkCacheTest, ACachedFileOfAnotherDigestIsFetchedAgain) {
  SingleThreadPump::Run([&] { return cache_.EnsureAsync(version_, {}); });
  std::string wrong = kBuild302.d3d11;
  // Flipping one bit of the last byte keeps the length, so the size test passes and only the
  // digest can reveal the change.
  wrong.back() ^= 1;
  WriteFile(root_ / "3.0.2" / "d3d11.dll", wrong);
  const fs::path destination = game_ / "d3d11.dll.hwn6new";
  SingleThreadPump::Run([&] {
    return cache_.DownloadAsync(version_.files[0], QString::fromStdString(destination.string()),
                                {});
  });
  EXPECT_EQ(ReadFile(destination), kBuild302.d3d11);
  SingleThreadPump::Run([&] { return cache_.EnsureAsync(version_, {}); });
  // The first fetch filled the cache and the second replaced the altered file during
  // DownloadAsync. The EnsureAsync after that found the repaired copy, and the other file was
  // never touched, so its count stays at 1.
  EXPECT_EQ(Fetches(version_.files[0].path), 2);
  EXPECT_EQ(Fetches(version_.files[1].path), 1);
  EXPECT_TRUE(DxvkCache::IsValid((root_ / "3.0.2" / "d3d11.dll").string(), version_.files[0]));
}

TEST_F(DxvkCacheTest, AShortIndexPathIsCachedInOther) {
  update::AddonFile file = version_.files[1];
  // Two segments are too few to contain a version folder. The published tree has the file only
  // under its longer path, so the server is given a body for this one.
  file.path = "gfx/dxgi.dll";
  mirror_.SetBody("/gfx/dxgi.dll", kBuild302.dxgi);
  const fs::path destination = game_ / "dxgi.dll";
  SingleThreadPump::Run(
      [&] { return cache_.DownloadAsync(file, QString::fromStdString(destination.string()), {}); });
  EXPECT_EQ(ReadFile(root_ / "other" / "dxgi.dll"), kBuild302.dxgi);
  EXPECT_EQ(ReadFile(destination), kBuild302.dxgi);
}

// Changes the temporary file just before it is closed, when all its bytes have been written. The
// replacement has the same length, so the refusal must come from the digest check that runs before
// the rename.
TEST_F(DxvkCacheTest, ACopyThatDoesNotMatchIsRefused) {
  // The disk hands back other bytes of the same length than were copied.
  operations_.Before(testing::FileCall::Close, [](std::string_view name) {
    // The suffix limits the change to the copy beside the destination, leaving the cached file
    // intact.
    if (name.ends_with(".wn6tmp")) {
      WriteFile(std::string(name), std::string(kBuild302.d3d11.size(), 'x'));
    }
  });
  const fs::path destination = game_ / "d3d11.dll.hwn6new";
  WriteFile(destination, "earlier download");
  try {
    SingleThreadPump::Run([&] {
      return cache_.DownloadAsync(version_.files[0], QString::fromStdString(destination.string()),
                                  {});
    });
    FAIL() << "no error";
  } catch (const update::InvalidDataException& e) {
    EXPECT_EQ(e.Message(), "d3d11.dll: cached copy does not match the signed hash");
  }
  // The earlier content survives because the rename was never reached; the temporary file is
  // removed, and the cached file is still valid for another attempt.
  EXPECT_EQ(ReadFile(destination), "earlier download");
  EXPECT_FALSE(fs::exists(destination.string() + ".wn6tmp"));
  EXPECT_TRUE(DxvkCache::IsValid((root_ / "3.0.2" / "d3d11.dll").string(), version_.files[0]));
}

// A server with nothing published yields no index rather than an error. EnsureAsync is then given
// the fixture's own version entry, and the source's exception passes through the cache unchanged.
// It names d3d11.dll because that file comes first in the version and its failure ends the loop.
TEST_F(DxvkCacheTest, NoIndexPublishedAndADownloadThatFails) {
  testing::HttpTestServer empty;
  UpdateClientAddonSource source({empty.BaseUrl()}, http_,
                                 QString::fromStdString(temp_.path().string()));
  EXPECT_EQ(SingleThreadPump::Run([&] { return source.GetIndexAsync({}); }), std::nullopt);
  DxvkCache cache(source, QString::fromStdString(root_.string()));
  try {
    SingleThreadPump::Run([&] { return cache.EnsureAsync(version_, {}); });
    FAIL() << "no error";
  } catch (const update::UpdateException& e) {
    EXPECT_EQ(e.Kind(), update::UpdateErrorKind::Unavailable);
    EXPECT_TRUE(e.Message().starts_with("d3d11.dll download failed: ")) << e.Message();
  }
}

}  // namespace
}  // namespace wn6::launcher::addons
