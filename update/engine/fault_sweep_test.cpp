// One small update, run once for every file call it makes with that call alone failing
// (a full disk, then an I/O error): whatever fails, the run ends with one of the update's
// own local errors or with success, the folder never holds a torn file under a final name,
// and the next update without faults brings it exactly to the release.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/channel_fixture.h"
#include "testing/faulty_file_operations.h"
#include "testing/folder_contents.h"
#include "testing/http_test_server.h"
#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"
#include "update/folder/install_folder.h"

namespace wn6::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using publish::ChannelFile;
using publish::ChannelOptions;
using testing::FaultyFileOperations;
using testing::FileCall;
using testing::FolderContents;
using testing::PatternBytes;

constexpr FileCall kCalls[] = {
    FileCall::Rename,          FileCall::Unlink,         FileCall::Write, FileCall::Fsync,
    FileCall::SyncData,        FileCall::SyncFileSystem, FileCall::Flock, FileCall::Close,
    FileCall::RenameNoReplace, FileCall::Open,           FileCall::Mkdir, FileCall::RemoveFolder,
    FileCall::Exchange,
};
static_assert(std::size(kCalls) == testing::kFileCallKinds);

// How the update's local failures begin: the texts of the install folder, the apply and
// the lock.
constexpr std::string_view kLocalErrors[] = {
    "cannot write '",         "cannot replace '",
    "cannot create folder '", "cannot save launcher state: ",
    "cannot delete '",        "another launcher is already working on this game folder",
};

bool IsLocalError(std::string_view message) {
  return std::any_of(std::begin(kLocalErrors), std::end(kLocalErrors),
                     [&](std::string_view start) { return message.starts_with(start); });
}

std::map<std::string, std::string> Files(const std::vector<ChannelFile>& files) {
  std::map<std::string, std::string> contents;
  for (const ChannelFile& f : files) contents[f.path] = f.bytes;
  return contents;
}

// Folders of the release files, as FolderContents lists them.
void AddFolders(std::map<std::string, std::string>& contents) {
  std::vector<std::string> folders;
  for (const auto& [path, bytes] : contents) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      folders.push_back(path.substr(0, slash));
    }
  }
  for (const std::string& folder : folders) contents[folder] = "/";
}

class FaultSweepTest : public testing::ChannelFixture {
 protected:
  FaultSweepTest() {
    // One job and one hashing worker: the same calls in the same order on every run.
    options_.Edit([](UpdateClientSettings& s) {
      s.retry_delay = 1ms;
      s.download_parallelism = 1;
      s.hash_parallelism = 1;
    });
  }

  // An update (lock, check, apply) of the game folder through `operations`.
  UpdateResult UpdateThrough(IFileOperations& operations) {
    return testing::UpdateThrough(options_, game_, operations);
  }

  // An update without faults, and without waiting for the disk.
  UpdateResult UpdateWithoutFaults() {
    FaultyFileOperations quick;
    quick.PretendFlushes();
    return UpdateThrough(quick);
  }

  // The game folder as the first release left it.
  void Restore() {
    fs::remove_all(game_);
    fs::copy(pristine_, game_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  fs::path pristine_ = temp_ / "pristine";
};

TEST_F(FaultSweepTest, EveryFileCallFailingAloneLeavesAFolderTheNextUpdateFinishes) {
  const std::vector<ChannelFile> r1 = {
      {.path = "wn6.exe", .bytes = "game 1"},
      {.path = "data/big.pak", .bytes = PatternBytes(1, 400'000)},  // several writes
      {.path = "data/kept.txt", .bytes = "kept"},
      {.path = "data/dropped.txt", .bytes = "dropped by the second release"},
      {.path = "listed.txt", .bytes = "on the second release's remove list"},
  };
  const std::vector<ChannelFile> r2 = {
      {.path = "wn6.exe", .bytes = "game 2"},
      {.path = "data/big.pak", .bytes = PatternBytes(2, 400'000)},
      {.path = "data/kept.txt", .bytes = "kept"},
      {.path = "data/new/deep.bin", .bytes = PatternBytes(3, 30'000)},
      {.path = "data/new/empty.txt", .bytes = ""},
      {.path = "copy/a.bin", .bytes = PatternBytes(4, 5000)},  // one frame, written once
      {.path = "copy/b.bin", .bytes = PatternBytes(4, 5000)},  // and copied
  };
  Publish(r1);
  UpdateThrough(SystemFileOperations());
  fs::copy(game_, pristine_, fs::copy_options::recursive);
  ChannelOptions second;
  second.release_id = "r2";
  second.sequence = 2;
  second.remove = {"listed.txt"};
  fs::remove_all(mirror_);
  Publish(r2, second);

  std::map<std::string, std::string> expected = Files(r2);
  AddFolders(expected);
  // What a file may hold after a failed run: its new bytes or, if it had them, its old ones.
  std::map<std::string, std::vector<std::string>> allowed;
  for (const ChannelFile& f : r1) allowed[f.path].push_back(f.bytes);
  for (const ChannelFile& f : r2) allowed[f.path].push_back(f.bytes);

  // The calls of one update without faults.
  Restore();
  FaultyFileOperations counting;
  counting.PretendFlushes();
  UpdateThrough(counting);
  ASSERT_EQ(FolderContents(game_, {.folders = true, .links = true}), expected);

  int runs = 0;
  int failed_runs = 0;
  for (const int error : {ENOSPC, EIO}) {
    for (const FileCall call : kCalls) {
      const int calls = counting.Calls(call);
      for (int nth = 0; nth < calls; ++nth) {
        SCOPED_TRACE("call kind " + std::to_string(static_cast<int>(call)) + " #" +
                     std::to_string(nth) + " failing with errno " + std::to_string(error));
        Restore();
        FaultyFileOperations faults;
        faults.PretendFlushes();
        faults.Fail(call, error, 1, "", nth);
        ++runs;
        try {
          UpdateThrough(faults);
        } catch (const UpdateException& e) {
          ++failed_runs;
          EXPECT_TRUE(e.Kind() == UpdateErrorKind::LocalWrite || e.Kind() == UpdateErrorKind::Busy)
              << "a local fault is never a mirror's: kind " << static_cast<int>(e.Kind()) << ", "
              << e.Message();
          EXPECT_TRUE(IsLocalError(e.Message())) << e.Message();
        } catch (const LocalFileException& e) {
          ++failed_runs;  // an empty file's own failure, which passes unchanged
          EXPECT_TRUE(IsLocalError(e.Message())) << e.Message();
        }

        for (const auto& [path, bytes] : FolderContents(game_, {.folders = true, .links = true})) {
          if (bytes == "/") continue;
          const auto it = allowed.find(path);
          if (it == allowed.end()) {
            ADD_FAILURE() << "'" << path << "' is neither a release file nor an old one";
          } else if (std::find(it->second.begin(), it->second.end(), bytes) == it->second.end()) {
            ADD_FAILURE() << "'" << path << "' is torn: " << bytes.size() << " bytes";
          }
        }
        EXPECT_TRUE(InstallFolder(game_).LoadState()) << "the state stays readable";

        EXPECT_EQ(UpdateWithoutFaults().release_id, "r2");
        EXPECT_EQ(FolderContents(game_, {.folders = true, .links = true}), expected);
        if (::testing::Test::HasFailure()) return;  // one broken run tells enough
      }
    }
  }
  EXPECT_GT(runs, 60);
  EXPECT_GT(failed_runs, 0);
}

}  // namespace
}  // namespace wn6::update
