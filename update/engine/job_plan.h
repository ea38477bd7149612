#pragma once

// How the files to fetch become range requests: one frame per distinct (pack, offset), the
// frames of a pack merged into requests while the unwanted gap between two of them and the
// span of the whole request stay small, and the largest requests first so the long
// transfers overlap with the rest and the tail of an update is short.

#include <cstdint>
#include <vector>

#include "update/engine/range_job.h"
#include "update/format/release_documents.h"

namespace wn6::update {

// `files` are entries with content (a pack and a frame), in manifest order. A frame joins
// the request before it when the gap is at most `max_gap_bytes`, it does not overlap that
// request and the request's span stays at most `max_range_bytes`; a single frame larger
// than that still makes a request of its own. Jobs come sorted by span, largest first,
// equal spans in the order they were made (packs by first appearance, then by offset).
// The frames refer to the entries, which must outlive the plan.
std::vector<RangeJob> PlanJobs(const std::vector<const FileEntry*>& files,
                               std::int64_t max_gap_bytes, std::int64_t max_range_bytes);
std::vector<RangeJob> PlanJobs(const std::vector<FileEntry>& files, std::int64_t max_gap_bytes,
                               std::int64_t max_range_bytes);

}  // namespace wn6::update
