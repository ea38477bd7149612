// The launcher built with the test keys, as a child process: a copy in a temporary folder with
// a "launcher.ini" beside it naming a mirror on a loopback test server, whose releases are
// signed with the build's generated test key, the key that copy has built in.

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/child_run_test_support.h"
#include "launcher/core/addons/dxvk_test_support.h"
#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "update/crypto/embedded_keys.h"
#include "update/crypto/update_signing.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using publish::ChannelFile;
using publish::SigningKey;
using testing::HttpFault;
using testing::HttpTestServer;
using testing::ReadFile;
using testing::WriteFile;
using testing_support::Child;
using testing_support::ChildEnd;
using testing_support::ChildStart;

struct Outcome {
  int code = -1;
  QStringList out;
  QString err;
};

// Incompressible bytes, so a pack is as large on the wire as the file it holds.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

class TestKeyLauncherTest : public ::testing::Test {
 public:
  TestKeyLauncherTest() {
    fs::create_directories(folder_);
    fs::copy_file(WN6_TEST_KEY_LAUNCHER_EXE, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
    server_.ServeFolder(mirror_);
    // The fallback and the status service on the same server keep every request on loopback.
    const std::string base = server_.BaseUrl().ToString();
    WriteFile(folder_ / "launcher.ini", "[urls]\nmirror = " + base + "\nfallback = " + base +
                                            "\nstatus = " + base + "status.json\n");
  }

  publish::BuiltChannel Publish(const SigningKey& key) {
    return publish::BuildChannel(
        files_, {}, [&key](std::string_view document) { return key.SignatureFile(document); },
        mirror_);
  }

  // Spawned, not forked from this multi-threaded test, which ThreadSanitizer cannot follow.
  std::unique_ptr<Child> Start(std::vector<std::string> args) {
    return std::make_unique<Child>(exe_, temp_ / "user", ChildStart{.args = std::move(args)},
                                   temp_.path(), "run" + std::to_string(++runs_));
  }
  static Outcome Finish(Child& child) {
    const ChildEnd end = child.Wait();
    Outcome outcome;
    outcome.code = end.exited ? end.code : -1;
    outcome.out = QString::fromStdString(end.out).split('\n', Qt::SkipEmptyParts);
    outcome.err = QString::fromStdString(end.err);
    return outcome;
  }
  Outcome Run(std::vector<std::string> args) { return Finish(*Start(std::move(args))); }

  testing::TempDir temp_{"wn6-test-key"};
  int runs_ = 0;
  fs::path folder_ = temp_ / "launcher";
  fs::path exe_ = folder_ / "hWN6Launcher";
  fs::path game_ = folder_ / "Game";
  fs::path mirror_ = temp_ / "mirror";
  HttpTestServer server_;
  const SigningKey key_ = SigningKey::FromPrivatePem(ReadFile(WN6_TEST_LAUNCHER_KEY_PRIVATE_PEM));
  std::vector<ChannelFile> files_ = {{.path = "wn6.exe", .bytes = "client"},
                                     {.path = "data/big.pak", .bytes = RandomBytes(4 << 20, 7)}};
};

TEST_F(TestKeyLauncherTest, ChecksInstallsAndFindsTheFolderUpToDate) {
  Publish(key_);

  const Outcome empty = Run({"--check"});
  EXPECT_EQ(empty.code, 10) << empty.out.join('|').toStdString() << empty.err.toStdString();
  ASSERT_GE(empty.out.size(), 2);
  EXPECT_EQ(empty.out.last(), "exit 10");

  const Outcome update = Run({"--update"});
  EXPECT_EQ(update.code, 0) << update.out.join('|').toStdString() << update.err.toStdString();
  for (const ChannelFile& f : files_) EXPECT_EQ(ReadFile(game_ / f.path), f.bytes) << f.path;

  const Outcome current = Run({"--check"});
  EXPECT_EQ(current.code, 0) << current.out.join('|').toStdString();
  ASSERT_GE(current.out.size(), 2);
  EXPECT_EQ(current.out[current.out.size() - 2], "state: Ready, installed r1, latest r1");
  EXPECT_EQ(current.out.last(), "exit 0");
}

TEST_F(TestKeyLauncherTest, CheckFailsWhenTheMirrorFailsOrAnotherKeySigned) {
  struct Case {
    const char* name;
    bool other_key;
    std::optional<int> status;
    const char* logged;  // in the log echoed to standard error
    const char* exe = WN6_TEST_KEY_LAUNCHER_EXE;
  };
  for (const Case& c :
       {Case{"mirror answers 503", false, 503, "HTTP 503"},
        Case{"signed by a key that is not built in", true, std::nullopt,
             "release pointer signature is invalid"},
        Case{"the product's launcher, which trusts no test key", false, std::nullopt,
             "release pointer signature is invalid", WN6_LAUNCHER_EXE}}) {
    SCOPED_TRACE(c.name);
    // A new file, not one rewritten in place: the last run's may still be mapped.
    fs::remove(exe_);
    fs::copy_file(c.exe, exe_);
    fs::remove_all(mirror_);
    const SigningKey other = SigningKey::Generate();
    Publish(c.other_key ? other : key_);
    if (c.status) {
      server_.SetFault("/channels/live/release.json", HttpFault{.status = c.status});
    } else {
      server_.ClearFault("/channels/live/release.json");
    }
    const Outcome check = Run({"--check"});
    EXPECT_EQ(check.code, 1) << check.out.join('|').toStdString() << check.err.toStdString();
    ASSERT_GE(check.out.size(), 2);
    EXPECT_TRUE(check.out[check.out.size() - 2].startsWith("state: Error"))
        << check.out.join('|').toStdString();
    EXPECT_EQ(check.out.last(), "exit 1");
    EXPECT_TRUE(check.err.contains(c.logged)) << check.err.toStdString();
    EXPECT_FALSE(fs::exists(game_ / "wn6.exe"));
  }
}

// A slow mirror keeps the download going while the progress lines are counted and Ctrl+C
// arrives; the rerun on a quick mirror finishes the same update.
TEST_F(TestKeyLauncherTest, InterruptStopsTheUpdateWhichARerunCompletes) {
  const publish::BuiltChannel built = Publish(key_);
  const std::string pack = "/packs/" + built.Find("data/big.pak")->pack + ".pack";
  server_.SetFault(pack,
                   HttpFault{.drip_interval = std::chrono::milliseconds(10), .drip_bytes = 4096});

  const auto started = std::chrono::steady_clock::now();
  const std::unique_ptr<Child> update = Start({"--update"});
  // Progress reports come five times a second, but the same step text prints again only
  // after a second: three lines take two seconds, which a printer without that rule would
  // fill with ten or so before the run could end.
  const auto downloading_lines = [](const std::string& out) {
    return QString::fromStdString(out).split('\n').filter("[Working] Downloading").size();
  };
  const std::string seen =
      update->WaitForOutput([&](const std::string& out) { return downloading_lines(out) >= 3; },
                            std::chrono::seconds(60));
  ASSERT_GE(downloading_lines(seen), 3) << seen;
  update->Signal(SIGINT);
  const Outcome stopped = Finish(*update);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();

  EXPECT_EQ(stopped.code, 3) << stopped.err.toStdString();
  EXPECT_LE(stopped.out.filter("[Working] Downloading").size(), seconds + 1)
      << stopped.out.join('\n').toStdString();
  ASSERT_GE(stopped.out.size(), 2);
  EXPECT_TRUE(stopped.out[stopped.out.size() - 2].startsWith("state: "))
      << stopped.out.join('|').toStdString();
  EXPECT_EQ(stopped.out.last(), "exit 3");
  EXPECT_NE(ReadFile(folder_ / "hWN6Launcher.log").find("headless exit 3"), std::string::npos);

  server_.ClearFault(pack);
  const Outcome rerun = Run({"--update"});
  EXPECT_EQ(rerun.code, 0) << rerun.out.join('|').toStdString() << rerun.err.toStdString();
  for (const ChannelFile& f : files_) EXPECT_EQ(ReadFile(game_ / f.path), f.bytes) << f.path;
}

TEST_F(TestKeyLauncherTest, BadOptionsPrintTheirMessageAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  for (const Case& c : {Case{{"--check", "--Bogus"}, "unknown option --Bogus"},
                        Case{{"--check", "--dir"}, "--dir needs a value"},
                        Case{{"--gfx", "loud"}, "--gfx takes on | off | status | recheck"}}) {
    SCOPED_TRACE(c.message);
    const Outcome bad = Run(c.args);
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(bad.out.isEmpty());
    EXPECT_TRUE(bad.err.startsWith(QString(c.message) + "\nusage: hWN6Launcher [--check"))
        << bad.err.toStdString();
  }
}

// The graphics add-on's signed index and builds on the mirror: the probe sweep fetches them
// through the launcher's add-on source. The builds are Windows libraries, which this system
// cannot load, so every probe says so and the summary blames no driver.
TEST_F(TestKeyLauncherTest, TheProbeSweepFetchesTheIndexAndEveryBuildFromTheMirror) {
  const update::AddonVersion a = launcher::addons::VersionOf(launcher::addons::kBuild302, "3.0.2");
  update::AddonVersion b = launcher::addons::VersionOf(launcher::addons::kBuild1103, "1.10.3");
  b.label = "compatibility";
  publish::PublishDocument(mirror_, "addons/gfx.json", launcher::addons::AddonIndexJson({a, b}),
                           [&](std::string_view d) { return key_.SignatureFile(d); });
  WriteFile(mirror_ / a.files[0].path, launcher::addons::kBuild302.d3d11);
  WriteFile(mirror_ / a.files[1].path, launcher::addons::kBuild302.dxgi);
  WriteFile(mirror_ / b.files[0].path, launcher::addons::kBuild1103.d3d11);
  WriteFile(mirror_ / b.files[1].path, launcher::addons::kBuild1103.dxgi);

  const Outcome probe = Run({"--gfx-probe"});
  EXPECT_EQ(probe.code, 0) << probe.out.join('|').toStdString() << probe.err.toStdString();
  ASSERT_EQ(probe.out.size(), 5) << probe.out.join('|').toStdString();
  EXPECT_TRUE(probe.out[1].startsWith("gpu: ")) << probe.out[1].toStdString();
  EXPECT_TRUE(probe.out[2].startsWith("probe A: NoAdapter (not applicable here: "))
      << probe.out[2].toStdString();
  EXPECT_TRUE(probe.out[3].startsWith("probe B: NoAdapter (not applicable here: "))
      << probe.out[3].toStdString();
  EXPECT_EQ(probe.out[4], "probe: no mode works (not applicable here)");
  const fs::path cache = folder_ / "cache" / "gfx";
  EXPECT_EQ(ReadFile(cache / "3.0.2" / "d3d11.dll"), launcher::addons::kBuild302.d3d11);
  EXPECT_EQ(ReadFile(cache / "3.0.2" / "dxgi.dll"), launcher::addons::kBuild302.dxgi);
  EXPECT_EQ(ReadFile(cache / "1.10.3" / "d3d11.dll"), launcher::addons::kBuild1103.d3d11);
  EXPECT_EQ(ReadFile(cache / "1.10.3" / "dxgi.dll"), launcher::addons::kBuild1103.dxgi);
}

// In mode Dxvk the platform answers the questions as "--yes" says; the other modes say yes.
TEST_F(TestKeyLauncherTest, SwitchingOffAsksBeforeDeletingForeignFilesAndYesAgrees) {
  fs::create_directories(game_);
  const std::string foreign = launcher::addons::PeImage(launcher::addons::kX64, "foreign");
  WriteFile(game_ / "d3d11.dll", foreign);
  WriteFile(game_ / "dxgi.dll", foreign);

  const Outcome kept = Run({"--gfx", "off"});
  EXPECT_EQ(kept.code, 0) << kept.out.join('|').toStdString() << kept.err.toStdString();
  ASSERT_GE(kept.out.size(), 2);
  EXPECT_TRUE(kept.out.last().contains("[mode M, setting off, pick -, key -]"))
      << kept.out.last().toStdString();
  EXPECT_TRUE(kept.err.contains("gfx: remove -> NeedsConfirmation")) << kept.err.toStdString();
  EXPECT_TRUE(fs::exists(game_ / "dxgi.dll"));

  const Outcome removed = Run({"--gfx", "off", "--yes"});
  EXPECT_EQ(removed.code, 0);
  ASSERT_GE(removed.out.size(), 2);
  EXPECT_TRUE(removed.out.last().contains("[mode off, setting off, pick -, key -]"))
      << removed.out.last().toStdString();
  EXPECT_FALSE(fs::exists(game_ / "d3d11.dll"));
  EXPECT_FALSE(fs::exists(game_ / "dxgi.dll"));
}

// A folder of builds probed as they lie, one sub-folder a mode: each answers through the
// real probe child, and a folder without builds is the caller's mistake (exit 1).
TEST_F(TestKeyLauncherTest, TheProbeSweepOverAFolderAnswersPerBuild) {
  const fs::path builds = temp_ / "builds";
  const auto layer = [&](const std::string& name, const std::string& settings) {
    fs::create_directories(builds / name);
    fs::copy_file(WN6_FAKE_DXGI, builds / name / "dxgi.dll");
    fs::copy_file(WN6_FAKE_D3D11, builds / name / "d3d11.dll");
    WriteFile(builds / name / "fake_layer.txt", settings);
  };
  layer("3.0.2", "name=Card | \xc3\x9cn\xc3\xaf\n");
  layer("1.10.3", "create=80004005\n");
  layer("1.7.3", "at_create=crash\n");
  const std::string pe = "MZ" + std::string(510, '\0');
  fs::create_directories(builds / "2.0");
  WriteFile(builds / "2.0" / "dxgi.dll", pe);
  WriteFile(builds / "2.0" / "d3d11.dll", pe);

  // In name order; a folder that is no known build is the manual mode M. A "|" in the
  // adapter's name cannot split the answer line.
  const Outcome probe = Run({"--gfx-probe", "--gfx-from", builds.string()});
  EXPECT_EQ(probe.code, 0) << probe.out.join('|').toStdString() << probe.err.toStdString();
  ASSERT_EQ(probe.out.size(), 7) << probe.out.join('|').toStdString();
  EXPECT_TRUE(probe.out[1].startsWith("gpu: ")) << probe.out[1].toStdString();
  EXPECT_TRUE(probe.out[2].startsWith("probe B: Failed (device 0x80004005 on "))
      << probe.out[2].toStdString();
  EXPECT_TRUE(probe.out[3].contains(": Failed (exited 0x0000008B without answer, "))
      << probe.out[3].toStdString();
  EXPECT_TRUE(probe.out[4].startsWith("probe M: NoAdapter (not applicable here: "))
      << probe.out[4].toStdString();
  EXPECT_TRUE(
      probe.out[5].startsWith(QString::fromUtf8("probe A: Ok \"Card / \xc3\x9cn\xc3\xaf\" ")))
      << probe.out[5].toStdString();
  EXPECT_EQ(probe.out[6], "probe: automatic would pick mode A");

  fs::create_directories(temp_ / "no-builds");
  const Outcome empty = Run({"--gfx-probe", "--gfx-from", (temp_ / "no-builds").string()});
  EXPECT_EQ(empty.code, 1) << empty.out.join('|').toStdString() << empty.err.toStdString();
  ASSERT_FALSE(empty.out.isEmpty());
  EXPECT_EQ(empty.out.last(), "probe: no mode works (driver update needed)");
}

// This executable links the same test keys library as the launcher above.
TEST(TestKeys, BuiltInKeysArePublicHalvesOfTheGeneratedPrivateKeys) {
  struct Case {
    const char* private_pem;
    std::string_view built_in;
  };
  for (const Case& c :
       {Case{WN6_TEST_LAUNCHER_KEY_PRIVATE_PEM, update::EmbeddedLauncherKeyPem()},
        Case{WN6_TEST_ENDPOINTS_KEY_PRIVATE_PEM, update::EmbeddedEndpointsKeyPem()}}) {
    SCOPED_TRACE(c.private_pem);
    const SigningKey key = SigningKey::FromPrivatePem(ReadFile(c.private_pem));
    const std::string document = "{\"schema\":\"wn6.release/1\"}\n";
    EXPECT_TRUE(update::UpdateSigning::Verify(document, key.SignatureFile(document),
                                              update::UpdateSigning::ImportKey(c.built_in)));
  }
}

}  // namespace
}  // namespace wn6::app
