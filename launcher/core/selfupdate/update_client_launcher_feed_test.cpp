/*
 * Tests the feed end to end against local HTTP servers, one for the signed document and two acting
 * as mirrors. The fixture makes a signing key, and its Feed method hands the public half to each
 * client through the options callback, so documents signed in a test pass verification. Requests
 * are driven to completion with SingleThreadPump, and mirror failures collect in log_. The last
 * test goes further and passes the feed to a SelfUpdater, then runs the downloaded build as a real
 * process.
 */
#include "launcher/core/selfupdate/update_client_launcher_feed.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/http_test_server.h"
#include "testing/read_all.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/crypto/sha256.h"
#include "update/net/http_client_source.h"

namespace wn6::launcher::selfupdate {
namespace {

namespace fs = std::filesystem;
using async::SingleThreadPump;
using update::LauncherInfo;

// A launcher build that is a shell script: it runs only with its execute bits.
const std::string kBuild = "#!/bin/sh\necho \"new launcher $1\"\n";

// Builds the launcher document for the given build, with hash and size computed from the bytes so
// they match what a mirror serves. Version and path are pasted in unescaped, so they must not
// contain quotes or backslashes.
std::string InfoJson(const std::string& version, const std::string& path,
                     const std::string& bytes) {
  return R"({"schema":"wn6kinfolk-launcher/1","key_id":"wn6kinfolk-2026-10","version":")" +
         version + R"(","path":")" + path + R"(","sha256":")" + update::Sha256Hex(bytes) +
         R"(","size":)" + std::to_string(bytes.size()) + R"(,"published_utc":""})";
}

// Runs `program` with one argument and returns what it wrote on its output, when it exited
// with 0. posix_spawn, not QProcess: the thread checker follows posix_spawn's child.
std::string RunChild(std::string program, std::string argument) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends from leaking into the child; the copy that dup2 places on
  // descriptor 1 does not carry the flag and stays open there.
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end has to be closed by this point, or the read loop would never see the
  // end of the output.
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  ::close(out[0]);
  // A failed spawn is reported only here, after the loop: with no child holding the write end, the
  // read ended at once, and there is no process to wait for.
  if (error != 0) return "not started: " + std::to_string(error);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed: " + output;
  return output;
}

class UpdateClientLauncherFeedTest : public ::testing::Test {
 public:
  // Makes a feed whose only document address is documents_, so a test's mirrors affect the
  // executable alone. The callbacks capture the fixture, which outlives each feed made in a test.
  UpdateClientLauncherFeed Feed(std::vector<update::Uri> mirrors) {
    return UpdateClientLauncherFeed(
        {documents_.BaseUrl()}, std::move(mirrors), http_,
        QString::fromStdString(temp_.path().string()),
        [this](update::UpdateClientOptions& options) {
          options.Edit(
              [&](update::UpdateClientSettings& s) { s.launcher_key_pem = key_.PublicPem(); });
        },
        [this](const QString& line) { log_.push_back(line); });
  }

  // Opens the executable through the feed and reads it to the end; an exception from OpenExeAsync
  // passes to the caller.
  std::string OpenAndRead(UpdateClientLauncherFeed& feed, const LauncherInfo& info) {
    auto stream = SingleThreadPump::Run([&] { return feed.OpenExeAsync(info, {}); });
    return testing::ReadAll(*stream);
  }

  testing::TempDir temp_{"wn6-feed"};
  publish::SigningKey key_ = publish::SigningKey::Generate();
  testing::HttpTestServer documents_;
  testing::HttpTestServer mirror_a_;
  testing::HttpTestServer mirror_b_;
  update::net::HttpClientSource http_{"hWN6Launcher"};
  std::vector<QString> log_;
  // Describes kBuild as a published document would, for tests that open the executable without
  // fetching the information first.
  const LauncherInfo info_{.version = "1.5.0",
                           .path = "launcher/hWN6Launcher-1.5.0",
                           .sha256 = update::Sha256Hex(kBuild),
                           .size = static_cast<std::int64_t>(kBuild.size())};
};

TEST_F(UpdateClientLauncherFeedTest, TheSignedInformationOrNone) {
  UpdateClientLauncherFeed feed = Feed({mirror_a_.BaseUrl()});
  // Nothing is served yet, so the absent document must come back as no value, not as an exception.
  EXPECT_EQ(SingleThreadPump::Run([&] { return feed.GetLatestAsync({}); }), std::nullopt);

  const fs::path published = temp_ / "published";
  publish::PublishDocument(published, "launcher/latest.json",
                           InfoJson("1.5.0", "launcher/hWN6Launcher-1.5.0", kBuild),
                           [&](std::string_view d) { return key_.SignatureFile(d); });
  documents_.ServeFolder(published);
  // The same feed is asked again and now finds the document, since each call works with a new
  // client.
  const std::optional<LauncherInfo> latest =
      SingleThreadPump::Run([&] { return feed.GetLatestAsync({}); });
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "1.5.0");
  EXPECT_EQ(latest->sha256, info_.sha256);
}

TEST_F(UpdateClientLauncherFeedTest, TheExecutableFromTheFirstMirrorThatServesIt) {
  // The second mirror is given without its final slash: the path still goes below it.
  mirror_b_.SetBody("/files/launcher/hWN6Launcher-1.5.0", kBuild);
  // mirror_a_ has no body set, so the feed has to fail there first and then fall through to
  // mirror_b_.
  UpdateClientLauncherFeed feed = Feed({mirror_a_.BaseUrl(), mirror_b_.Url("/files")});
  EXPECT_EQ(OpenAndRead(feed, info_), kBuild);
  // One line for the mirror that failed and none for the one that served.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].startsWith("self-update: exe from 127.0.0.1: ")) << log_[0].toStdString();
  EXPECT_EQ(mirror_b_.Requests().at(0).target, "/files/launcher/hWN6Launcher-1.5.0");
}

TEST_F(UpdateClientLauncherFeedTest, NoMirrorAnswering) {
  struct Case {
    const char* name;
    std::vector<update::Uri> mirrors;
    bool has_inner;
  };
  // An empty list leaves no failure to wrap, so the inner exception is null; two refusing mirrors
  // leave the last one's.
  const Case cases[] = {{"no mirrors", {}, false},
                        {"every mirror refuses", {mirror_a_.BaseUrl(), mirror_b_.BaseUrl()}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log belongs to the fixture and is shared by the cases, so it is emptied before each
    // count.
    log_.clear();
    UpdateClientLauncherFeed feed = Feed(c.mirrors);
    try {
      OpenAndRead(feed, info_);
      FAIL() << "no error";
    } catch (const update::IOException& e) {
      EXPECT_EQ(e.TypeName(), "IOException");
      EXPECT_EQ(e.Message(), "no launcher download location answered");
      EXPECT_EQ(e.Inner() != nullptr, c.has_inner);
      if (c.has_inner) {
        EXPECT_EQ(update::TypeNameOf(e.Inner()), "HttpSourceException");
      }
    }
    // One line per mirror tried: 0 for the empty list, 2 when both refuse.
    EXPECT_EQ(log_.size(), c.mirrors.size());
  }
}

TEST_F(UpdateClientLauncherFeedTest, ADownloadedBuildStartsAsAProgram) {
  const fs::path exe = temp_ / "hWN6Launcher";
  // The old launcher prints a different text, so the output checked at the end can only come from
  // the new build.
  testing::WriteFile(exe, "#!/bin/sh\necho old launcher\n");
  ::chmod(exe.c_str(), 0755);
  const fs::path published = temp_ / "published";
  publish::PublishDocument(published, "launcher/latest.json", InfoJson("1.5.0", info_.path, kBuild),
                           [&](std::string_view d) { return key_.SignatureFile(d); });
  documents_.ServeFolder(published);
  mirror_a_.SetBody("/launcher/hWN6Launcher-1.5.0", kBuild);

  UpdateClientLauncherFeed feed = Feed({mirror_a_.BaseUrl()});
  // The running version 1.4.2 is below the published 1.5.0, so the check has an update to offer.
  SelfUpdater updater(feed, {}, QString::fromStdString(exe.string()), update::SemVersion(1, 4, 2));
  const std::optional<LauncherInfo> wanted =
      SingleThreadPump::Run([&] { return updater.CheckAsync({}); });
  ASSERT_TRUE(wanted);
  // The owner and the reports list are declared before the progress object that refers to them,
  // and stay alive until the posted reports have been delivered.
  QObject owner;
  std::vector<DownloadProgress> reports;
  auto progress = std::make_shared<async::PostingProgress<DownloadProgress>>(
      &owner, [&](const DownloadProgress& p) { reports.push_back(p); });
  SingleThreadPump::Run([&] { return updater.DownloadAsync(*wanted, progress, {}); });

  // The script echoes its first argument, so this one line shows that the bytes arrived intact,
  // that the file can be executed and that the argument was passed.
  EXPECT_EQ(RunChild(updater.NewPath().toStdString(), "--updated"), "new launcher --updated\n");
  // Progress reports are posted to the owner's event queue, so the events have to be processed
  // before the list is checked.
  QCoreApplication::processEvents();
  ASSERT_FALSE(reports.empty());
  // The final report must show the whole size as received.
  EXPECT_EQ(reports.back(), (DownloadProgress{info_.size, info_.size}));
}

}  // namespace
}  // namespace wn6::launcher::selfupdate
