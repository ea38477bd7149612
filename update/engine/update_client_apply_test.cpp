// Update, repair and adopt through the client: which check they apply, what they fetch and
// which folder they work on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/channel_fixture.h"
#include "testing/folder_contents.h"
#include "testing/http_test_server.h"
#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using publish::BuiltChannel;
using publish::ChannelFile;
using publish::ChannelOptions;
using testing::CatchUpdateException;
using testing::ChannelContents;
using testing::FolderContents;
using testing::HttpTestServer;
using testing::PatternBytes;
using testing::ReadFile;
using testing::WriteFile;

// Tells a fresh check from an applied remembered one, since only the former reports the Checking
// phase. Clear progress_ before the call under test, or reports of an earlier check count too.
bool Checked(const std::vector<UpdateProgress>& reports) {
  for (const UpdateProgress& p : reports) {
    if (p.phase == UpdatePhase::Checking) return true;
  }
  return false;
}

// Between two versions data/common.pak stays identical, wn6.exe changes its content and the third
// file changes its name. Going from v1 to v2 therefore fetches two files, keeps one and removes
// data/v1.pak; the counts expected below rest on this.
std::vector<ChannelFile> Release(const std::string& version) {
  return {{.path = "wn6.exe", .bytes = "game " + version},
          {.path = "data/common.pak", .bytes = PatternBytes(1, 200'000)},
          {.path = "data/" + version + ".pak", .bytes = PatternBytes(2, 50'000) + version}};
}

class UpdateClientApplyTest : public testing::ChannelFixture {
 protected:
  ChannelOptions Version(const std::string& id, std::int64_t sequence) {
    ChannelOptions options;
    options.release_id = id;
    options.sequence = sequence;
    return options;
  }
};

TEST_F(UpdateClientApplyTest, UpdateAppliesTheRememberedCheckOfTheSameFolderOnly) {
  Publish(Release("v1"), Version("v1", 1));
  UpdateClient client(options_);

  client.Check({});
  // Drops the reports of the explicit Check, which would otherwise make Checked true.
  progress_.Clear();
  const UpdateResult first = client.Update({});
  EXPECT_FALSE(Checked(progress_.Reports())) << "the remembered check was applied";
  EXPECT_EQ(first.release_id, "v1");
  EXPECT_EQ(FolderContents(game_), ChannelContents(Release("v1")));
  EXPECT_FALSE(client.RememberedCheck());

  // A second update has nothing remembered and checks again.
  progress_.Clear();
  // Nothing is fetched because the folder already matches v1, so the Checking report is the only
  // sign of the new check.
  EXPECT_EQ(client.Update({}).files_downloaded, 0);
  EXPECT_TRUE(Checked(progress_.Reports()));

  // A check made for another folder is not applied to this one.
  client.Check({});
  const fs::path other = temp_ / "other";
  // The client reads its install root from the shared options, so this edit redirects the existing
  // client. The remembered check still names game_, and Update must discard it.
  options_.Edit([&](UpdateClientSettings& s) { s.install_root = other.string(); });
  progress_.Clear();
  // The other folder starts empty, so all three files of v1 are fetched.
  EXPECT_EQ(client.Update({}).files_downloaded, 3);
  EXPECT_TRUE(Checked(progress_.Reports()));
  EXPECT_EQ(FolderContents(other), ChannelContents(Release("v1")));
  EXPECT_FALSE(client.RememberedCheck());
}

// Both clients share options_ and so work on the same folder. The stale one holds a check of
// sequence 1, while the folder's saved floor has risen to 2; applying must compare the two and
// refuse, even though no new check runs.
TEST_F(UpdateClientApplyTest, ARememberedCheckOlderThanTheFolderIsNotApplied) {
  Publish(Release("v1"), Version("v1", 1));
  UpdateClient stale(options_);
  stale.Check({});

  // Another client brings the folder to a newer release after that check.
  Publish(Release("v2"), Version("v2", 2));
  UpdateClient other(options_);
  other.Update({});
  ASSERT_EQ(LoadState().highest_sequence, 2);

  const UpdateException error = CatchUpdateException([&] { stale.Update({}); });
  EXPECT_EQ(error.Kind(), UpdateErrorKind::Rollback) << error.Message();
  // The refusal must come before any file or record is touched, so the folder and its state still
  // describe v2.
  EXPECT_EQ(FolderContents(game_), ChannelContents(Release("v2")));
  const InstallState state = LoadState();
  EXPECT_EQ(state.release_id, "v2");
  EXPECT_EQ(state.sequence, 2);
}

TEST_F(UpdateClientApplyTest, UpdateFollowsTheChannelFromReleaseToRelease) {
  HttpTestServer server;
  server.ServeFolder(mirror_);
  options_.Edit([&](UpdateClientSettings& s) { s.base_urls = {server.BaseUrl()}; });
  UpdateClient client(options_);
  Publish(Release("v1"), Version("v1", 1));
  client.Update({});

  // Replaces the release in the mirror folder that the server is already serving; the same client
  // finds it because its first Update left no remembered check.
  Publish(Release("v2"), Version("v2", 2));
  const UpdateResult result = client.Update({});

  EXPECT_EQ(FolderContents(game_), ChannelContents(Release("v2")));
  EXPECT_EQ(result.release_id, "v2");
  EXPECT_EQ(result.files_downloaded, 2) << "the unchanged archive is kept";
  EXPECT_EQ(result.files_removed, 1);
  const InstallState state = LoadState();
  EXPECT_EQ(state.release_id, "v2");
  EXPECT_EQ(state.highest_sequence, 2);
  EXPECT_EQ(state.files.size(), 3u);
}

// An ordinary check trusts a file whose size and time match its record. This damage keeps both, so
// only a repair that hashes everything can find it, and the requested ranges show that the intact
// files are not fetched again.
TEST_F(UpdateClientApplyTest, RepairHashesEverythingAndFetchesOnlyTheDamagedFrames) {
  HttpTestServer server;
  server.ServeFolder(mirror_);
  options_.Edit([&](UpdateClientSettings& s) {
    s.base_urls = {server.BaseUrl()};
    s.max_gap_bytes = 0;  // each frame its own request, so the ranges are exact
  });
  std::vector<ChannelFile> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back({.path = "f" + std::to_string(i), .bytes = PatternBytes(i, 30'000)});
  }
  const BuiltChannel built = Publish(files);
  UpdateClient client(options_);
  client.Update({});
  client.Check({});  // remembered, and ignored by the repair

  // Damage that the quick test cannot see (same size, same time) and a missing file.
  const fs::path damaged = game_ / "f1";
  // Read before the write and put back after it, since writing changes the time. Flipping one bit
  // keeps the size at 30,000 bytes.
  const auto time = fs::last_write_time(damaged);
  std::string bytes = ReadFile(damaged);
  bytes[100] = static_cast<char>(bytes[100] ^ 1);
  WriteFile(damaged, bytes);
  fs::last_write_time(damaged, time);
  fs::remove(game_ / "f4");
  // Marks where the repair's requests begin, so the pack requests of the first update are not
  // counted.
  const std::size_t before = server.RequestCount();
  progress_.Clear();

  const UpdateResult result = client.Repair({});

  EXPECT_EQ(FolderContents(game_), ChannelContents(files));
  // Six files were published and f4 is gone, which leaves five to hash.
  EXPECT_EQ(progress_.HashPhase().files_total, 5) << "every file there is hashed";
  std::set<std::string> ranges;
  const auto requests = server.Requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    // A pack request without a Range header adds an empty string, which makes the comparison fail
    // instead of passing unnoticed. The set also makes the order of requests irrelevant.
    if (requests[i].target.starts_with("/packs/")) ranges.insert(requests[i].Range().value_or(""));
  }
  std::set<std::string> expected;
  for (const char* path : {"f1", "f4"}) {
    const publish::BuiltFile& f = *built.Find(path);
    // HTTP ranges include their last byte, hence the minus one: a frame of 100 bytes at offset 50
    // is "bytes=50-149".
    expected.insert("bytes=" + std::to_string(f.offset) + "-" +
                    std::to_string(f.offset + f.csize - 1));
  }
  EXPECT_EQ(ranges, expected);
  EXPECT_EQ(result.files_downloaded, 2);
  EXPECT_FALSE(client.RememberedCheck());
}

TEST_F(UpdateClientApplyTest, AdoptFindsTheGameClientAndUpdatesItInPlace) {
  struct Case {
    const char* name;
    const char* game_below;  // where the player's copy lies below the folder they name
    bool quoted;
  };
  const Case cases[] = {
      {"the folder itself", "", false},
      {"its Client folder", "Client", false},
      {"the publisher's launcher", "WN6 Asia Launcher/Client", false},
      {"pasted with quotes and blanks", "Client", true},
  };
  Publish(Release("v1"), Version("v1", 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path named = temp_ / "players" / c.name;
    const fs::path game = (named / c.game_below).lexically_normal();
    WriteFile(game / "WN6.EXE", "the player's old copy");
    // The same bytes as data/common.pak in Release, so the copy passes the hash check and only
    // wn6.exe and data/v1.pak are fetched.
    WriteFile(game / "data/common.pak", PatternBytes(1, 200'000));
    // Adopt rewrote the install root in the previous case; resetting it makes sure that the value
    // read below comes from this one.
    options_.Edit([&](UpdateClientSettings& s) { s.install_root = game_.string(); });
    UpdateClient client(options_);
    const std::string text = c.quoted ? "  \"" + named.string() + "\" " : named.string();

    const UpdateResult result = client.Adopt(text, {});

    std::string found = game.string();
    // Joining an empty game_below leaves a trailing slash, which the adopted root does not have.
    if (found.ends_with('/')) found.pop_back();
    EXPECT_EQ(options_.Snapshot().install_root, found);
    std::map<std::string, std::string> expected = ChannelContents(Release("v1"));
    expected["WN6.EXE"] = "the player's old copy";  // another file on this file system
    EXPECT_EQ(FolderContents(game), expected);
    EXPECT_EQ(result.files_downloaded, 2) << "the archive already there is kept";
  }
}

TEST_F(UpdateClientApplyTest, AdoptRefusesBeforeChangingAnything) {
  Publish(Release("v1"), Version("v1", 1));
  UpdateClient client(options_);
  const fs::path empty = temp_ / "no game here";
  // An empty Client folder shows that a familiar folder name is not enough without the executable.
  fs::create_directories(empty / "Client");

  UpdateException error = CatchUpdateException([&] { client.Adopt(" " + empty.string(), {}); });
  EXPECT_EQ(error.Kind(), UpdateErrorKind::NotAGameFolder);
  // The message quotes the folder as it was passed, leading blank included, although the search
  // itself tolerates blanks.
  EXPECT_EQ(error.Message(), "no wn6.exe in ' " + empty.string() + "'");
  EXPECT_EQ(options_.Snapshot().install_root, game_.string());

  // While another operation runs: a folder without a game is still "no game", one with a
  // game is "busy", and the options stay as they were.
  const fs::path game = temp_ / "has game";
  WriteFile(game / "wn6.exe", "x");
  std::latch release(1);
  std::atomic<bool> running = false;
  std::future<void> held = std::async(std::launch::async, [&] {
    // Occupies the client through its core with an operation that waits on the latch, so it stays
    // busy for as long as the test needs.
    CoreOf(client).Run(
        [&](InstallFolder&, ProgressTracker&, const UpdateClientSettings&, std::stop_token) {
          running = true;
          release.wait();
        },
        {});
  });
  // Without this wait Adopt could run before the other thread has entered Run, and would find the
  // client idle.
  ASSERT_TRUE(testing::Eventually([&] { return running.load(); }));
  EXPECT_EQ(CatchUpdateException([&] { client.Adopt(empty.string(), {}); }).Kind(),
            UpdateErrorKind::NotAGameFolder);
  error = CatchUpdateException([&] { client.Adopt(game.string(), {}); });
  EXPECT_EQ(error.Kind(), UpdateErrorKind::Busy);
  EXPECT_EQ(error.Message(), "an operation is already running");
  EXPECT_EQ(options_.Snapshot().install_root, game_.string());
  // Must come before get(), which would otherwise wait forever for a thread still blocked on the
  // latch.
  release.count_down();
  held.get();
}

}  // namespace
}  // namespace wn6::update
