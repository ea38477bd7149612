/*
 * Turns file entries into range requests in three passes. The first groups entries by pack and
 * folds those with the same offset into one frame, the second sorts each pack's frames by offset
 * and merges neighbours greedily, and the third orders the finished jobs by span. Packs keep the
 * order of their first appearance until that last sort, which is stable, so equal spans stay in
 * creation order.
 */
#include "update/engine/job_plan.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wn6::update {

namespace {

// Collects one pack's frames. The indices in by_offset hold only until the frames are sorted, and
// nothing looks them up after that.
struct PackGroup {
  std::string_view pack;
  std::vector<Frame> frames;
  // offset -> index in frames, so files of one frame join it in input order
  std::unordered_map<std::int64_t, std::size_t> by_offset;
};

}  // namespace

std::vector<RangeJob> PlanJobs(const std::vector<const FileEntry*>& files,
                               std::int64_t max_gap_bytes, std::int64_t max_range_bytes) {
  std::vector<PackGroup> groups;
  std::unordered_map<std::string_view, std::size_t> group_of_pack;
  for (const FileEntry* entry : files) {
    const FileEntry& file = *entry;
    const std::string_view pack = file.pack ? std::string_view(*file.pack) : std::string_view();
    // The map stores an index rather than a pointer because growing groups may move its elements.
    // The reference taken below is used only until the next entry.
    auto [it, added] = group_of_pack.try_emplace(pack, groups.size());
    if (added) groups.push_back(PackGroup{pack, {}, {}});
    PackGroup& group = groups[it->second];
    auto [frame, first] = group.by_offset.try_emplace(file.offset, group.frames.size());
    // The first entry at an offset sets the frame's csize; later ones only add themselves to its
    // files.
    if (first) group.frames.push_back(Frame{pack, file.offset, file.csize, {}});
    group.frames[frame->second].files.push_back(entry);
  }

  std::vector<RangeJob> jobs;
  for (PackGroup& group : groups) {
    std::stable_sort(group.frames.begin(), group.frames.end(),
                     [](const Frame& a, const Frame& b) { return a.offset < b.offset; });
    // Starting from null for each pack keeps packs out of each other's jobs. The pointer is set
    // again after every push_back, which may have moved the jobs.
    RangeJob* current = nullptr;
    for (Frame& frame : group.frames) {
      // An overlapping frame gives a negative gap, which passes the first test, so the second must
      // reject it. With a job ending at 1000 and a gap limit of 262144, a frame at 263144 joins
      // and one at 263145 does not.
      const bool joins = current != nullptr && frame.offset - current->End() <= max_gap_bytes &&
                         frame.offset >= current->End() &&
                         frame.offset + frame.csize - current->Start() <= max_range_bytes;
      if (joins) {
        current->frames.push_back(std::move(frame));
      } else {
        jobs.push_back(RangeJob{std::string(group.pack), {}});
        jobs.back().frames.push_back(std::move(frame));
        current = &jobs.back();
      }
    }
  }
  // The plan is held for the whole download: the room its lists grew into goes back.
  for (RangeJob& job : jobs) {
    job.frames.shrink_to_fit();
    for (Frame& frame : job.frames) frame.files.shrink_to_fit();
  }
  jobs.shrink_to_fit();
  std::stable_sort(jobs.begin(), jobs.end(), [](const RangeJob& a, const RangeJob& b) {
    return a.End() - a.Start() > b.End() - b.Start();
  });
  return jobs;
}

std::vector<RangeJob> PlanJobs(const std::vector<FileEntry>& files, std::int64_t max_gap_bytes,
                               std::int64_t max_range_bytes) {
  // The pointers lead into the caller's vector, so it must neither be destroyed nor reallocate
  // while the plan is in use.
  std::vector<const FileEntry*> entries;
  entries.reserve(files.size());
  for (const FileEntry& file : files) entries.push_back(&file);
  return PlanJobs(entries, max_gap_bytes, max_range_bytes);
}

}  // namespace wn6::update
