/*
 * Pins the exact printed text, the byte span and the equality of the plain records that describe a
 * download and its outcome.
 */
#include "update/engine/range_job.h"

#include <gtest/gtest.h>

#include "update/engine/update_result.h"

namespace wn6::update {
namespace {

TEST(DownloadRecordsTest, RangeJobSpansItsFramesAndPrints) {
  const FileEntry a{.path = "a", .size = 3, .sha256 = "s", .pack = "p", .offset = 10, .csize = 4};
  const Frame first{"p", 10, 4, {&a}};
  const Frame second{"p", 20, 6, {}};
  const RangeJob job{"p", {first, second}};
  EXPECT_EQ(job.Start(), 10);
  // The end is exclusive, 20 + 6 = 26, so the span also covers bytes 14 to 19, which belong to
  // neither frame.
  EXPECT_EQ(job.End(), 26);
  EXPECT_EQ(second.ToString(), "Frame { Pack = p, Offset = 20, CSize = 6, Files = [] }");
  EXPECT_EQ(job.ToString(),
            "RangeJob { Pack = p, Frames = [Frame { Pack = p, Offset = 10, CSize = 4, Files = "
            "[" +
                a.ToString() + "] }, " + second.ToString() + "], Start = 10, End = 26 }");
  // Both sides hold the same file pointer, so the pack's case is the only difference.
  EXPECT_NE(first, (Frame{"P", 10, 4, {&a}}));  // pack ids compare ordinally
}

TEST(DownloadRecordsTest, UpdateResultPrintsItsMembersInOrder) {
  // A tick is 100 ns: 15,000,000 of them print as 1.5 seconds with seven fraction digits.
  const UpdateResult result{"r2", 2, 3, 4096, 1, TickDuration(15'000'000)};
  EXPECT_EQ(result.ToString(),
            "UpdateResult { ReleaseId = r2, Sequence = 2, FilesDownloaded = 3, "
            "BytesDownloaded = 4096, FilesRemoved = 1, Elapsed = 00:00:01.5000000 }");
  EXPECT_EQ(result, (UpdateResult{"r2", 2, 3, 4096, 1, TickDuration(15'000'000)}));
}

}  // namespace
}  // namespace wn6::update
