/*
 * Checks the planner by rendering each plan as short strings and comparing them, order included,
 * with the expected list. The table puts pairs of cases on either side of the gap and span limits
 * and covers shared frames, overlaps, separate packs and the final ordering. A second test looks
 * at the frame fields directly and at the identity of the entries they refer to.
 */
#include "update/engine/job_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wn6::update {
namespace {

// The limits are 256 KiB for the gap and 32 MiB for the span; the offsets in the table are built
// from them so that each case lands exactly on a limit or one byte past it.
constexpr std::int64_t kGap = 262'144;
constexpr std::int64_t kSpan = 33'554'432;

// Only pack, offset and csize influence the plan. The size and the digest are filler, and the path
// serves to recognise the entry in the output.
FileEntry Entry(std::string path, std::string pack, std::int64_t offset, std::int64_t csize) {
  return FileEntry{.path = std::move(path),
                   .size = csize * 2,
                   .sha256 = std::string(64, 'a'),
                   .pack = std::move(pack),
                   .offset = offset,
                   .csize = csize};
}

// Each job as "pack:start-end[paths of every frame]", so a table row reads like the plan.
std::vector<std::string> Describe(const std::vector<RangeJob>& jobs) {
  std::vector<std::string> out;
  for (const RangeJob& job : jobs) {
    std::string text =
        job.pack + ":" + std::to_string(job.Start()) + "-" + std::to_string(job.End()) + "[";
    for (const Frame& frame : job.frames) {
      text += "(";
      for (const FileEntry* file : frame.files) text += file->path + " ";
      // Turns the space after the last path into the closing bracket. This relies on each frame
      // having at least one file, which the planner ensures by adding the entry right after making
      // its frame.
      text.back() = ')';
    }
    out.push_back(text + "]");
  }
  return out;
}

TEST(PlanJobsTest, MergesFramesWithinTheGapAndSpanLimits) {
  struct Case {
    const char* name;
    std::vector<FileEntry> files;
    std::vector<std::string> jobs;
  };
  // In the first case b starts at 1000 + 262144 = 263144 and ends at 263154, so one job covers
  // both. In the span cases a ends at 33554332: 100 more bytes reach the limit of 33554432
  // exactly, while 101 exceed it and b gets its own job, listed last because its span is smaller.
  const std::vector<Case> cases = {
      {"a gap of exactly the limit joins",
       {Entry("a", "p", 0, 1000), Entry("b", "p", 1000 + kGap, 10)},
       {"p:0-263154[(a)(b)]"}},
      {"one byte more splits",
       {Entry("a", "p", 0, 1000), Entry("b", "p", 1000 + kGap + 1, 10)},
       {"p:0-1000[(a)]", "p:263145-263155[(b)]"}},
      {"a span of exactly the limit joins",
       {Entry("a", "p", 0, kSpan - 100), Entry("b", "p", kSpan - 100, 100)},
       {"p:0-33554432[(a)(b)]"}},
      {"a span one byte over starts a new job",
       {Entry("a", "p", 0, kSpan - 100), Entry("b", "p", kSpan - 100, 101)},
       {"p:0-33554332[(a)]", "p:33554332-33554433[(b)]"}},
      {"a frame larger than the span limit stands alone",
       {Entry("big", "p", 0, kSpan + 5), Entry("next", "p", kSpan + 5, 1)},
       {"p:0-33554437[(big)]", "p:33554437-33554438[(next)]"}},
      {"files of one frame share it in input order",
       {Entry("x", "p", 0, 50), Entry("y", "p", 0, 50), Entry("z", "p", 0, 50)},
       {"p:0-50[(x y z)]"}},
      {"frames are sorted by offset inside a pack",
       {Entry("late", "p", 100, 10), Entry("early", "p", 0, 10)},
       {"p:0-110[(early)(late)]"}},
      {"an overlapping frame never joins",
       {Entry("a", "p", 0, 100), Entry("b", "p", 50, 100)},
       {"p:0-100[(a)]", "p:50-150[(b)]"}},
      {"packs never share a job",
       {Entry("a", "p", 0, 10), Entry("b", "q", 10, 10)},
       {"p:0-10[(a)]", "q:10-20[(b)]"}},
      {"largest span first, equal spans in creation order",
       {Entry("a", "p", 0, 10), Entry("b", "q", 0, 30), Entry("c", "r", 0, 30)},
       {"q:0-30[(b)]", "r:0-30[(c)]", "p:0-10[(a)]"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(PlanJobs(c.files, kGap, kSpan)), c.jobs) << c.name;
  }
}

TEST(PlanJobsTest, FrameTakesItsSizeFromTheFirstFile) {
  // Both entries point at offset 8, so they must give one frame of 40 bytes with two files, not
  // two frames or a frame of 80 bytes.
  const std::vector<FileEntry> files = {Entry("a", "p", 8, 40), Entry("b", "p", 8, 40)};
  const std::vector<RangeJob> jobs = PlanJobs(files, kGap, kSpan);
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].frames.size(), 1u);
  EXPECT_EQ(jobs[0].frames[0].pack, "p");
  EXPECT_EQ(jobs[0].frames[0].offset, 8);
  EXPECT_EQ(jobs[0].frames[0].csize, 40);
  EXPECT_EQ(jobs[0].frames[0].files.size(), 2u);
  EXPECT_EQ(jobs[0].frames[0].files[1], &files[1]);  // the plan refers to the entries
  // The vector type is spelled out because empty braces would fit both overloads.
  EXPECT_TRUE(PlanJobs(std::vector<FileEntry>(), kGap, kSpan).empty());
}

}  // namespace
}  // namespace wn6::update
