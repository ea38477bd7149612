// A game folder attacked while an update runs: a subfolder swapped for a link to a folder
// outside the game, at the moments a write through a checked-once path would follow it.

#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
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
using testing::ChannelContents;
using testing::FaultyFileOperations;
using testing::FileCall;
using testing::FolderContents;
using testing::PatternBytes;
using testing::WriteFile;

class FolderSwapTest : public testing::ChannelFixture {
 protected:
  FolderSwapTest() {
    options_.Edit([](UpdateClientSettings& s) { s.retry_delay = 1ms; });
  }

  // An update (lock, check, apply) of the game folder through `operations`.
  UpdateResult UpdateThrough(IFileOperations& operations) {
    return testing::UpdateThrough(options_, game_, operations);
  }

  // Puts a link to `outside_` at the place of the game's "data" folder and moves the folder
  // away (outside the game). One exchange, so there is no moment without "data": decoders
  // write other files meanwhile, and one would create a missing folder afresh.
  void SwapDataForALink() {
    const fs::path link = game_ / "data.swapping";
    fs::create_directory_symlink(outside_, link);
    if (::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, (game_ / "data").c_str(), RENAME_EXCHANGE) !=
        0) {
      throw std::system_error(errno, std::generic_category(), "exchanging data for a link");
    }
    fs::rename(link, temp_ / ("moved" + std::to_string(++swaps_)));
  }

  fs::path outside_ = temp_ / "outside";
  int swaps_ = 0;
};

TEST_F(FolderSwapTest, ASubfolderSwappedForALinkMidUpdateRedirectsNothing) {
  const std::vector<ChannelFile> r1 = {{.path = "wn6.exe", .bytes = "exe 1"},
                                       {.path = "data/a.pak", .bytes = PatternBytes(1, 90'000)},
                                       {.path = "data/old.txt", .bytes = "dropped by r2"}};
  const std::vector<ChannelFile> r2 = {{.path = "wn6.exe", .bytes = "exe 2"},
                                       {.path = "data/a.pak", .bytes = PatternBytes(2, 90'000)},
                                       {.path = "data/b.pak", .bytes = PatternBytes(3, 40'000)}};
  ChannelOptions second;
  second.release_id = "r2";
  second.sequence = 2;
  struct Case {
    const char* moment;
    FileCall call;
    const char* name;  // the call's name that triggers the swap
  };
  const Case cases[] = {
      {"before a twin is created", FileCall::Open, "a.pak.wn6tmp"},
      // Whichever of the two is written second finds its folder open since the first.
      {"before the twin of the folder's other file", FileCall::Open, "b.pak.wn6tmp"},
      {"between write and rename", FileCall::Rename, "a.pak"},
      {"before a removal", FileCall::Unlink, "old.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    fs::remove_all(game_);
    fs::remove_all(mirror_);
    fs::remove_all(outside_);
    // What a write through the link would overwrite, create or delete.
    WriteFile(outside_ / "a.pak", "outside, not the game's");
    WriteFile(outside_ / "old.txt", "outside, not the game's");
    const std::map<std::string, std::string> outside_before =
        FolderContents(outside_, {.links = true});
    Publish(r1);
    UpdateThrough(SystemFileOperations());
    Publish(r2, second);

    FaultyFileOperations faults;
    std::atomic<bool> swapped = false;
    faults.Before(c.call, [&](std::string_view name) {
      if (name == c.name && !swapped.exchange(true)) SwapDataForALink();
    });
    const UpdateException error = testing::CatchUpdateException([&] { UpdateThrough(faults); });

    ASSERT_TRUE(swapped);
    EXPECT_EQ(error.Kind(), UpdateErrorKind::LocalWrite);
    EXPECT_EQ(error.Message(), "'" + (game_ / "data").string() +
                                   "' is a link; the launcher does not write through links");
    EXPECT_EQ(FolderContents(outside_, {.links = true}), outside_before)
        << "nothing outside the game changed";
    EXPECT_NE(LoadState().release_id, "r2");

    fs::remove(game_ / "data");
    EXPECT_EQ(UpdateThrough(SystemFileOperations()).release_id, "r2");
    EXPECT_EQ(FolderContents(game_, {.links = true}), ChannelContents(r2));
    EXPECT_EQ(FolderContents(outside_, {.links = true}), outside_before);
  }
}

}  // namespace
}  // namespace wn6::update
