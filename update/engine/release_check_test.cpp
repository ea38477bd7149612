// The release check against real folders and channels published with the channel builder,
// read through the file source: the status it decides, the removals it lists and the state
// it saves.

#include "update/engine/release_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "testing/faulty_file_operations.h"
#include "testing/release_check_fixture.h"
#include "update/base/unique_fd.h"
#include "update/engine/update_client.h"
#include "update/format/update_json.h"
#include "update/net/file_system_source.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using publish::ChannelFile;
using publish::ChannelOptions;
using testing::CatchUpdateException;
using testing::DownloadPaths;
using testing::SmallRelease;

class ReleaseCheckTest : public testing::ReleaseCheckFixture {};

TEST_F(ReleaseCheckTest, FirstCheckOfAnEmptyFolderFetchesEverythingAndWritesNoState) {
  const publish::BuiltChannel built = Publish(SmallRelease());
  const UpdateCheck check = Check();

  EXPECT_EQ(check.status, CheckStatus::NotInstalled);
  EXPECT_EQ(DownloadPaths(check),
            (std::vector<std::string>{"wn6.exe", "data/a.bin", "data/copy-of-a.bin",
                                      "data/empty.txt", "readme.txt"}));
  EXPECT_EQ(check.install_bytes, 28 + 5000 + 5000 + 0 + 7);
  // The two copies of a share one frame and are fetched once.
  std::int64_t frames = built.Find("wn6.exe")->csize + built.Find("data/a.bin")->csize +
                        built.Find("readme.txt")->csize;
  EXPECT_EQ(check.download_bytes, frames);
  EXPECT_EQ(check.base_url.ToString(), Uri::FromLocalPath(mirror_).ToString() + "/");
  EXPECT_EQ(check.install_root, game_.string());
  EXPECT_EQ(check.installed_release_id, std::nullopt);
  EXPECT_EQ(check.installed_sequence, 0);
  EXPECT_EQ(check.pointer.release_id, "r1");
  EXPECT_EQ(check.manifest.files.size(), 5u);
  EXPECT_TRUE(check.to_remove.empty());
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));
  EXPECT_FALSE(StateFileExists());

  const std::vector<UpdateProgress> reports = progress_.Reports();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0].phase, UpdatePhase::Checking);
  EXPECT_EQ(reports[1].phase, UpdatePhase::Verifying);
  EXPECT_EQ(reports[1].files_total, 5);
  EXPECT_EQ(reports[2].phase, UpdatePhase::Verifying);
  EXPECT_EQ(reports[3].phase, UpdatePhase::Done);

  // A folder in the state file's place is no state file: with nothing to record, the check
  // neither writes nor fails.
  fs::create_directories(InstallFolder(game_).StatePath());
  EXPECT_EQ(Check().status, CheckStatus::NotInstalled);
  EXPECT_TRUE(fs::is_directory(InstallFolder(game_).StatePath()));
}

TEST_F(ReleaseCheckTest, StatusOfAnInstalledFolder) {
  struct Case {
    const char* name;
    ChannelOptions offered;
    std::function<void(ReleaseCheckTest&)> change;  // applied to the installed folder
    CheckStatus status;
    std::vector<std::string> to_download;
  };
  ChannelOptions r2;
  r2.release_id = "r2";
  r2.sequence = 2;
  ChannelOptions needs_new_launcher;
  needs_new_launcher.min_launcher_version = "2.0.0";
  const Case cases[] = {
      {"same release", {}, nullptr, CheckStatus::UpToDate, {}},
      {"newer release", r2, nullptr, CheckStatus::UpdateAvailable, {}},
      {"damaged file",
       {},
       [](ReleaseCheckTest& t) {
         testing::WriteFile(t.game_ / "readme.txt", "READ ME");
         t.Touch("readme.txt");
       },
       CheckStatus::UpdateAvailable,
       {"readme.txt"}},
      {"file gone",
       {},
       [](ReleaseCheckTest& t) { fs::remove(t.game_ / "data/a.bin"); },
       CheckStatus::UpdateAvailable,
       {"data/a.bin"}},
      {"launcher too old", needs_new_launcher, nullptr, CheckStatus::LauncherTooOld, {}},
      {"state of another channel",
       {},
       [](ReleaseCheckTest& t) {
         InstallState s = t.LoadState();
         s.channel = "beta";
         t.SaveState(s);
       },
       CheckStatus::UpdateAvailable,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game_);
    fs::remove_all(mirror_);
    Install(SmallRelease());
    if (c.change) c.change(*this);
    Publish(SmallRelease(), c.offered);
    const UpdateCheck check = Check();
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(DownloadPaths(check), c.to_download);
    EXPECT_EQ(check.installed_release_id, std::optional<std::string>("r1"));
    EXPECT_EQ(check.installed_sequence, 1);
  }
}

TEST_F(ReleaseCheckTest, RemovalList) {
  Install({{.path = "old/stale.txt", .bytes = "stale"},
           {.path = "d3d9.dll", .bytes = "graphics add-on"},
           {.path = "old/gone.bin", .bytes = "gone"},
           {.path = "keep.txt", .bytes = "kept"}});
  fs::remove(game_ / "old/gone.bin");
  // The record of the release's file in other letter case still names it: not a removal.
  InstallState state = LoadState();
  auto keep = state.files.extract("keep.txt");
  keep.key() = "KEEP.TXT";
  state.files.insert(std::move(keep));
  SaveState(state);
  ChannelOptions options;
  options.remove = {"old/stale.txt", "old/missing.txt"};
  Publish({{.path = "keep.txt", .bytes = "kept"}}, options);

  const UpdateCheck check = Check();
  EXPECT_EQ(check.to_remove, (std::vector<std::string>{"old/stale.txt", "old/gone.bin"}));
  // Files to delete alone leave an installed folder up to date.
  EXPECT_EQ(check.status, CheckStatus::UpToDate) << DownloadPaths(check).size();
}

TEST_F(ReleaseCheckTest, AStateThatCannotBeSavedFailsTheCheck) {
  Publish(SmallRelease());
  Install(SmallRelease());
  Touch("readme.txt");  // its record changes, so the state must be saved
  fs::create_directories(fs::path(InstallFolder(game_).StatePath().string() + ".tmp"));
  const UpdateException e = CatchUpdateException([&] { Check(); });
  EXPECT_EQ(e.Kind(), UpdateErrorKind::LocalWrite);
  EXPECT_TRUE(e.Message().starts_with("cannot save launcher state: ")) << e.Message();
}

TEST_F(ReleaseCheckTest, FilesItHashedAreOnTheDiskBeforeTheStateRecordsThem) {
  // Copied in just before the check, as a player adopting a folder would: the bytes may
  // still be in the system's cache only. Written through the seam, so it knows.
  Publish(SmallRelease());
  testing::FaultyFileOperations faults;
  for (const ChannelFile& f : SmallRelease()) {
    testing::WriteFile(game_ / f.path, "");
    const UniqueFd file(::open((game_ / f.path).c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(faults.Write(file.Get(), f.bytes), 0);
  }
  const fs::path state_twin = InstallFolder(game_).StatePath().string() + ".tmp";
  std::vector<std::string> recorded;
  std::vector<std::string> unflushed;
  faults.Before(testing::FileCall::Rename, [&](std::string_view to) {
    if (to != "state.json") return;
    for (const auto& [path, record] : UpdateJson::ParseState(testing::ReadFile(state_twin)).files) {
      recorded.push_back(path);
      if (faults.DataOf(game_ / path) != testing::FileData::Flushed) unflushed.push_back(path);
    }
  });

  net::FileSystemSource source;
  InstallFolder folder(game_, faults);
  ProgressTracker tracker([](const UpdateProgress&) {});
  std::mutex client_lock;
  UpdateClientSettings settings = options_.Snapshot();
  settings.base_urls = {Uri::Parse(Uri::FromLocalPath(mirror_).ToString() + "/")};
  const CheckEnvironment environment{settings, source, folder, tracker, client_lock};
  EXPECT_TRUE(CheckRelease(environment, false, {}).to_download.empty());

  EXPECT_EQ(recorded.size(), 4u) << "every file with content was hashed and recorded";
  EXPECT_EQ(unflushed, std::vector<std::string>{});
}

}  // namespace
}  // namespace wn6::update
