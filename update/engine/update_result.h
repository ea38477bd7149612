#pragma once

// What an update, a repair or an adoption achieved.

#include <cstdint>
#include <string>

#include "update/engine/update_progress.h"

namespace wn6::update {

struct UpdateResult {
  std::string release_id;  // the release now installed
  std::int64_t sequence = 0;
  std::int32_t files_downloaded = 0;
  std::int64_t bytes_downloaded = 0;
  std::int32_t files_removed = 0;
  TickDuration elapsed{0};  // duration of the apply

  bool operator==(const UpdateResult&) const = default;
  // "UpdateResult { ReleaseId = r2, Sequence = 2, ..., Elapsed = 00:00:01.5000000 }"
  std::string ToString() const;
};

}  // namespace wn6::update
