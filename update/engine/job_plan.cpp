#include "update/engine/job_plan.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace wn6::update {

namespace {

struct PackGroup {
  std::string pack;
  std::vector<Frame> frames;
  // offset -> index in frames, so files of one frame join it in input order
  std::unordered_map<std::int64_t, std::size_t> by_offset;
};

}  // namespace

std::vector<RangeJob> PlanJobs(std::vector<FileEntry> files, std::int64_t max_gap_bytes,
                               std::int64_t max_range_bytes) {
  std::vector<PackGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of_pack;
  for (FileEntry& file : files) {
    const std::string pack = file.pack.value_or("");
    auto [it, added] = group_of_pack.try_emplace(pack, groups.size());
    if (added) groups.push_back(PackGroup{pack, {}, {}});
    PackGroup& group = groups[it->second];
    auto [frame, first] = group.by_offset.try_emplace(file.offset, group.frames.size());
    if (first) group.frames.push_back(Frame{pack, file.offset, file.csize, {}});
    group.frames[frame->second].files.push_back(std::move(file));
  }
  files = {};

  std::vector<RangeJob> jobs;
  for (PackGroup& group : groups) {
    std::stable_sort(group.frames.begin(), group.frames.end(),
                     [](const Frame& a, const Frame& b) { return a.offset < b.offset; });
    RangeJob* current = nullptr;
    for (Frame& frame : group.frames) {
      const bool joins = current != nullptr && frame.offset - current->End() <= max_gap_bytes &&
                         frame.offset >= current->End() &&
                         frame.offset + frame.csize - current->Start() <= max_range_bytes;
      if (joins) {
        current->frames.push_back(std::move(frame));
      } else {
        jobs.push_back(RangeJob{group.pack, {}});
        jobs.back().frames.push_back(std::move(frame));
        current = &jobs.back();
      }
    }
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const RangeJob& a, const RangeJob& b) {
    return a.End() - a.Start() > b.End() - b.Start();
  });
  return jobs;
}

}  // namespace wn6::update
