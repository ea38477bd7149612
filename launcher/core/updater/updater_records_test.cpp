/*
 * Compares the printed form of each record type, character for character, with a literal, then
 * checks enumeration names and the fallback to a number. The records are built with designated
 * initializers, so members left out keep their defaults. Because whole strings are compared, a
 * changed label, order, space or separator fails the test.
 */
#include "launcher/core/updater/updater_records.h"

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"

namespace wn6::launcher::updater {
namespace {

TEST(UpdaterRecordsTest, PrintedForms) {
  // Sets all seven members, so each label is matched with a value of its own. 1'024 has to print
  // as 1024, without a group separator.
  EXPECT_EQ(GameCheck({.state = GameState::UpdateAvailable,
                       .installed_release = "r1",
                       .latest_release = "r2",
                       .download_bytes = 1'024,
                       .files_to_fetch = 3,
                       .entry_point = "wn6.exe",
                       .min_launcher_version = "1.0.0"})
                .ToString(),
            "GameCheck { State = UpdateAvailable, InstalledRelease = r1, LatestRelease = r2, "
            "DownloadBytes = 1024, FilesToFetch = 3, EntryPoint = wn6.exe, "
            "MinLauncherVersion = 1.0.0 }");
  // An absent text prints as nothing; a "%1" in a value stays as it is.
  EXPECT_EQ(AdoptPreview({.looks_like_client = false, .files_to_fetch = -1, .download_bytes = -1})
                .ToString(),
            "AdoptPreview { LooksLikeClient = False, FilesToFetch = -1, DownloadBytes = -1, "
            "ClientFolder =  }");
  // The counts are left out here, so they print their default 0 and not the -1 given above.
  EXPECT_EQ(AdoptPreview({.looks_like_client = true, .client_folder = "/games/%1"}).ToString(),
            "AdoptPreview { LooksLikeClient = True, FilesToFetch = 0, DownloadBytes = 0, "
            "ClientFolder = /games/%1 }");
  EXPECT_EQ(UpdateOptions({.parallel_downloads = 6, .speed_limit_bytes_per_second = 0}).ToString(),
            "UpdateOptions { ParallelDownloads = 6, SpeedLimitBytesPerSecond = 0 }");
  EXPECT_EQ(UpdateProgress({.step = UpdateStep::Hashing,
                            .bytes_done = 5,
                            .bytes_total = 10,
                            .files_done = 1,
                            .files_total = 2,
                            .current_file = "a/b.bundle"})
                .ToString(),
            "UpdateProgress { Step = Hashing, BytesDone = 5, BytesTotal = 10, FilesDone = 1, "
            "FilesTotal = 2, CurrentFile = a/b.bundle }");
  EXPECT_EQ(ToString(UpdateAction::Adopt), "Adopt");
  EXPECT_EQ(ToString(UpdaterError::NotAClient), "NotAClient");
  // UpdateStep has a fixed underlying type, so 42 is a representable value and the cast is well
  // defined.
  EXPECT_EQ(ToString(static_cast<UpdateStep>(42)), "42");
}

}  // namespace
}  // namespace wn6::launcher::updater
