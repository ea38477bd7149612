/*
 * Pins the free-space gate at its exact boundary and on the paths where it must stay open. A table
 * drives the gate through a fake probe that records the folder it was asked about, so one loop
 * checks the verdict, the message and the folder creation together. The other tests cover a
 * request for nothing, which must leave no trace, and the real volume query used when no probe is
 * given.
 */
#include "update/engine/free_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

using testing::TempDir;

constexpr std::int64_t kMiB = 1024 * 1024;

// With the 512 MiB margin, 100 MiB needs exactly 612 MiB and passes. One byte more is refused
// although both figures print as 612.0 MB, and 3 GiB plus the margin prints as 3.50 GB.
TEST(FreeSpaceTest, NeededPlusMarginMustFit) {
  struct Case {
    std::int64_t needed;
    std::optional<std::int64_t> free;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {100 * kMiB, 612 * kMiB, std::nullopt},  // exactly needed + margin
      {100 * kMiB + 1, 612 * kMiB, "not enough free space: 612.0 MB needed, 612.0 MB free"},
      {3 * 1024 * kMiB, 10 * kMiB, "not enough free space: 3.50 GB needed, 10.0 MB free"},
      {100 * kMiB, std::nullopt, std::nullopt},  // the probe cannot tell: no check
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string asked;
    const FreeSpaceProbe probe = [&](const std::string& folder) {
      asked = folder;
      return c.free;
    };
    const std::filesystem::path root = dir / "new" / "game";
    try {
      EnsureFreeSpace(root, c.needed, probe, 512 * kMiB);
      // Reached only when nothing was thrown, so a case that expects an error fails here. In the
      // handler, "no error" makes an unexpected refusal fail the message comparison.
      EXPECT_FALSE(c.error) << c.needed;
    } catch (const UpdateException& e) {
      EXPECT_EQ(e.Kind(), UpdateErrorKind::DiskSpace);
      EXPECT_EQ(c.error.value_or("no error"), e.Message());
    }
    EXPECT_EQ(asked, root.string()) << "the probe is asked about the game folder itself";
    EXPECT_TRUE(std::filesystem::is_directory(root)) << "the folder is created first";
  }
}

TEST(FreeSpaceTest, NothingNeededTouchesNothing) {
  TempDir dir;
  bool asked = false;
  // The probe would report 0 bytes free, so the margin alone would be refused if the gate did not
  // return before asking.
  EnsureFreeSpace(
      dir / "game", 0,
      [&](const std::string&) {
        asked = true;
        return std::optional<std::int64_t>(0);
      },
      512 * kMiB);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(std::filesystem::exists(dir / "game"));
}

TEST(FreeSpaceTest, WithoutAProbeTheVolumeIsAsked) {
  TempDir dir;
  const std::optional<std::int64_t> free = QueryFreeSpace(dir.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  EXPECT_NO_THROW(EnsureFreeSpace(dir / "game", 1, nullptr, 0));
  try {
    EnsureFreeSpace(dir / "game", *free + 1024 * 1024 * kMiB, nullptr, 0);
    ADD_FAILURE() << "a petabyte more than the volume holds fits";
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.Kind(), UpdateErrorKind::DiskSpace);
  }
  // A folder that cannot be created (a file in the way) leaves the space undetermined.
  testing::WriteFile(dir / "file", "x");
  // The demand is larger than a real volume could offer, so passing shows that the failed folder
  // creation left nothing to compare against. Half of INT64_MAX also leaves room for adding a
  // margin.
  EXPECT_NO_THROW(EnsureFreeSpace(dir / "file" / "game", INT64_MAX / 2, nullptr, 0));
}

}  // namespace
}  // namespace wn6::update
