/*
 * Checks the two pure functions behind the choice of the next frame to decode. A table drives
 * ChooseFront through its rules, each row giving the waiting fronts, the folders being written and
 * the index expected back. The second test compares keys from FolderKeyOfPath only for equality,
 * since their values do not matter.
 */
#include "update/engine/decode_order.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wn6::update {
namespace {

constexpr FolderKey kA = 11;
constexpr FolderKey kB = 12;
constexpr FolderKey kC = 13;
// The limit is inclusive: a front passed over kMax times is taken whatever its folder, while one
// at kMax - 1 still gives way to a free folder.
constexpr std::uint32_t kMax = 8;

TEST(DecodeOrderTest, ChoosesTheFrontOfTheLeastBusyFolderUnlessOneWaitedTooLong) {
  // writing has one entry for each running decode, so {kA, kA, kB} means two writers in kA and one
  // in kB. taken is an index into fronts, not a folder key.
  struct Case {
    const char* what;
    std::vector<QueuedFront> fronts;
    std::vector<FolderKey> writing;
    std::size_t taken;
  };
  const std::vector<Case> cases = {
      {"one front, its folder busy", {{kA, 0}}, {kA, kA}, 0},
      {"no decoder busy: the first", {{kA, 0}, {kB, 0}}, {}, 0},
      {"the first's folder free", {{kA, 0}, {kB, 0}}, {kB, kC}, 0},
      {"the first's folder busy, the second's free", {{kA, 0}, {kB, 0}}, {kA}, 1},
      {"the first free folder, not the last", {{kA, 0}, {kB, 0}, {kC, 0}}, {kA}, 1},
      {"all busy: the fewest writers", {{kA, 0}, {kB, 0}, {kC, 0}}, {kA, kA, kB, kC, kC}, 1},
      {"all busy alike: the first", {{kA, 0}, {kB, 0}}, {kB, kA}, 0},
      {"fronts in one folder: the first", {{kA, 0}, {kA, 0}}, {}, 0},
      {"an unknown folder is never busy", {{kA, 0}, {kNoFolder, 0}}, {kA, kNoFolder}, 1},
      {"passed over often, not yet too often", {{kA, kMax - 1}, {kB, 0}}, {kA}, 1},
      {"passed over too often: taken in a busy folder", {{kB, 0}, {kA, kMax}}, {kA, kA}, 1},
      {"the most passed over first", {{kA, kMax}, {kB, kMax + 3}, {kC, 0}}, {}, 1},
      {"equally passed over: the first", {{kC, 0}, {kA, kMax}, {kB, kMax}}, {kA}, 1},
  };
  // EXPECT_EQ lets the loop go on after a failure, and the label tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseFront(c.fronts, c.writing, kMax), c.taken) << c.what;
  }
}

TEST(DecodeOrderTest, FilesOfOneFolderShareAKeyAndOthersDoNot) {
  EXPECT_EQ(FolderKeyOfPath("data/maps/a.bin"), FolderKeyOfPath("data/maps/b.bin"));
  EXPECT_NE(FolderKeyOfPath("data/maps/a.bin"), FolderKeyOfPath("data/a.bin"));
  EXPECT_NE(FolderKeyOfPath("data/maps/a.bin"), FolderKeyOfPath("data/mapz/a.bin"));
  // The top folder is a folder too: its files are never taken for unknown ones.
  EXPECT_EQ(FolderKeyOfPath("a.bin"), FolderKeyOfPath("b.bin"));
  EXPECT_NE(FolderKeyOfPath("a.bin"), kNoFolder);
  EXPECT_NE(FolderKeyOfPath("a.bin"), FolderKeyOfPath("data/a.bin"));
}

}  // namespace
}  // namespace wn6::update
