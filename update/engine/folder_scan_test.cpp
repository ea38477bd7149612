// The folder scan of a check against real folders and channels published with the channel
// builder, read through the file source: what the quick test trusts, what it hashes, and
// what it never reads.

#include "update/engine/folder_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/release_check_fixture.h"
#include "update/crypto/sha256.h"
#include "update/engine/update_client.h"
#include "update/folder/file_times.h"
#include "update/folder/install_folder.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using publish::ChannelFile;
using testing::DownloadPaths;
using testing::SmallRelease;

class FolderScanTest : public testing::ReleaseCheckFixture {};

TEST_F(FolderScanTest, CopiesAreHashedOnceThenTrustedUntilTheirTimeChanges) {
  Publish(SmallRelease());
  for (const ChannelFile& f : SmallRelease()) testing::WriteFile(game_ / f.path, f.bytes);

  // No state: every non-empty file of the right size is hashed, none fetched blindly.
  UpdateCheck first = Check();
  EXPECT_EQ(first.status, CheckStatus::NotInstalled);
  EXPECT_TRUE(first.to_download.empty());
  EXPECT_EQ(Hashed(), std::make_pair(4, std::int64_t{28 + 5000 + 5000 + 7}));
  InstallState state = LoadState();
  EXPECT_EQ(state.files.size(), 4u);  // the empty file needs no record
  EXPECT_EQ(state.files.at("data/a.bin").sha256, Sha256Hex(std::string(5000, 'a')));
  EXPECT_EQ(state.release_id, "");  // a check never records a release

  // Nothing changed, so the state on the disk is left as it is (a save would replace it).
  auto state_inode = [&] {
    struct stat info {};
    EXPECT_EQ(::stat(InstallFolder(game_).StatePath().c_str(), &info), 0);
    return info.st_ino;
  };
  const ino_t saved = state_inode();
  progress_.Clear();
  Check();
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));
  EXPECT_EQ(state_inode(), saved);

  progress_.Clear();
  Touch("readme.txt");
  const UpdateCheck touched = Check();
  EXPECT_EQ(Hashed(), std::make_pair(1, std::int64_t{7}));
  EXPECT_TRUE(touched.to_download.empty());
  EXPECT_NE(state_inode(), saved);
  struct stat info {};
  ASSERT_EQ(::stat((game_ / "readme.txt").c_str(), &info), 0);
  EXPECT_EQ(LoadState().files.at("readme.txt").mtime, LastWriteTicks(info));
}

TEST_F(FolderScanTest, AVouchingRecordOfOtherContentIsFetchedWithoutHashing) {
  Publish(SmallRelease());
  Install(SmallRelease());
  InstallState state = LoadState();
  state.files.at("readme.txt").sha256 = Sha256Hex("something else");
  SaveState(state);

  const UpdateCheck check = Check();
  EXPECT_EQ(DownloadPaths(check), (std::vector<std::string>{"readme.txt"}));
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));
  EXPECT_EQ(check.status, CheckStatus::UpdateAvailable);
}

TEST_F(FolderScanTest, RepairAndCriticalFilesHashWhateverTheRecordsSay) {
  std::vector<ChannelFile> files = SmallRelease();
  files[0].critical = true;  // wn6.exe
  Publish(files);
  Install(SmallRelease());

  Check();
  EXPECT_EQ(Hashed(), std::make_pair(1, std::int64_t{28}));

  progress_.Clear();
  // A damaged file whose record still vouches for it is only found by hashing.
  testing::WriteFile(game_ / "data/a.bin", std::string(5000, 'b'));
  InstallState state = LoadState();
  struct stat info {};
  ASSERT_EQ(::stat((game_ / "data/a.bin").c_str(), &info), 0);
  state.files.at("data/a.bin").mtime = LastWriteTicks(info);
  SaveState(state);
  const UpdateCheck repair = CheckForced();
  EXPECT_EQ(Hashed(), std::make_pair(4, std::int64_t{28 + 5000 + 5000 + 7}));
  EXPECT_EQ(DownloadPaths(repair), (std::vector<std::string>{"data/a.bin"}));
  EXPECT_EQ(LoadState().files.at("data/a.bin").sha256, Sha256Hex(std::string(5000, 'b')));
}

TEST_F(FolderScanTest, EmptyFilesAreNeverHashedAndFetchedOnlyWhenMissing) {
  Publish({{.path = "empty-here.txt", .bytes = ""}, {.path = "empty-gone.txt", .bytes = ""}});
  testing::WriteFile(game_ / "empty-here.txt", "");
  const UpdateCheck check = Check();
  EXPECT_EQ(DownloadPaths(check), (std::vector<std::string>{"empty-gone.txt"}));
  EXPECT_EQ(check.install_bytes, 0);
  EXPECT_EQ(check.download_bytes, 0);
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));
  EXPECT_FALSE(StateFileExists());
}

TEST_F(FolderScanTest, LinksAndSpecialFilesInTheFolderAreFetchedNeverRead) {
  // Outside the game folder: identical copies that the links point at, and a FIFO that would
  // block any reader forever.
  const fs::path outside = temp_ / "outside";
  testing::WriteFile(outside / "wn6.exe", "MZ executable of release one");
  testing::WriteFile(outside / "data/a.bin", std::string(5000, 'a'));
  testing::WriteFile(outside / "data/copy-of-a.bin", std::string(5000, 'a'));
  ASSERT_EQ(::mkfifo((outside / "pipe").c_str(), 0600), 0);

  Publish(SmallRelease());
  Install(SmallRelease());
  // The records still vouch for what was there: sizes and times of the planted entries are
  // made to match wherever that is possible.
  fs::remove(game_ / "wn6.exe");
  fs::create_symlink(outside / "wn6.exe", game_ / "wn6.exe");
  fs::remove_all(game_ / "data");
  fs::create_directory_symlink(outside / "data", game_ / "data");
  fs::remove(game_ / "readme.txt");
  ASSERT_EQ(::mkfifo((game_ / "readme.txt").c_str(), 0600), 0);
  fs::create_directories(game_ / "data2");
  InstallState state = LoadState();
  for (const char* path : {"wn6.exe", "data/a.bin", "data/copy-of-a.bin"}) {
    struct stat info {};
    ASSERT_EQ(::stat((game_ / path).c_str(), &info), 0);  // through the link
    state.files.at(path).mtime = LastWriteTicks(info);
  }
  SaveState(state);

  const UpdateCheck check = Check();
  EXPECT_EQ(DownloadPaths(check),
            (std::vector<std::string>{"wn6.exe", "data/a.bin", "data/copy-of-a.bin",
                                      "data/empty.txt", "readme.txt"}));
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));

  // The same with no records at all: nothing is hashed through a link or from a FIFO.
  fs::remove(InstallFolder(game_).StatePath());
  progress_.Clear();
  const UpdateCheck unrecorded = Check();
  EXPECT_EQ(DownloadPaths(unrecorded), DownloadPaths(check));
  EXPECT_EQ(Hashed(), std::make_pair(0, std::int64_t{0}));

  // An empty entry planted as a FIFO is not an empty file either.
  Publish({{.path = "pipe", .bytes = ""}});
  ASSERT_EQ(::mkfifo((game_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(DownloadPaths(Check()), (std::vector<std::string>{"pipe"}));
}

TEST_F(FolderScanTest, CancelingInTheMiddleOfHashing) {
  std::vector<ChannelFile> files;
  for (char c : {'a', 'b', 'c', 'd'}) {
    files.push_back({.path = std::string("big/") + c + ".bin", .bytes = std::string(32 << 20, c)});
  }
  publish::ChannelOptions channel;
  channel.zstd_level = 1;
  Publish(files, channel);
  for (const ChannelFile& f : files) testing::WriteFile(game_ / f.path, f.bytes);

  options_.Edit([](UpdateClientSettings& s) {
    s.hash_parallelism = 1;
    s.progress_interval = std::chrono::milliseconds(1);
  });
  UpdateClient client(options_);
  std::atomic<std::int64_t> done_at_cancel{-1};
  std::atomic<std::int64_t> total{0};
  client.AddProgressHandler([&](const UpdateClient&, const UpdateProgress& p) {
    if (p.phase == UpdatePhase::Verifying && p.files_total > 0 && p.bytes_done > 0 &&
        done_at_cancel.load() < 0) {
      done_at_cancel = p.bytes_done;
      total = p.bytes_total;
      client.Cancel();
    }
  });
  EXPECT_THROW(client.Check({}), OperationCanceled);
  EXPECT_GT(done_at_cancel.load(), 0);
  EXPECT_LT(done_at_cancel.load(), total.load());
  EXPECT_FALSE(client.IsBusy());
  EXPECT_FALSE(client.RememberedCheck());
  EXPECT_FALSE(StateFileExists());
  EXPECT_FALSE(fs::exists(game_ / ".hwn6/lock"));
  // The client is usable again.
  options_.Edit([&](UpdateClientSettings& s) { s.progress_interval = std::chrono::hours(1); });
  EXPECT_EQ(client.Check({}).to_download.size(), 0u);
}

}  // namespace
}  // namespace wn6::update
