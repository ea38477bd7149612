#pragma once

// Applying a checked release to a game folder: the launcher gate, the raised anti-rollback
// floor saved first, the free-space gate, empty files, the parallel range jobs, the
// removals, and the install state saved so that an apply that stops anywhere (failure,
// cancellation, a killed process) leaves every finished file recorded and nothing
// half-written in place.

#include <stop_token>

#include "update/engine/apply_context.h"
#include "update/engine/update_check.h"
#include "update/engine/update_result.h"

namespace wn6::update {

// Most range jobs run at once, whatever the options ask for.
inline constexpr int kMaxDownloadParallelism = 16;

// Makes the environment's folder identical to the check's release (only its pointer,
// manifest and files to download are read). Runs while the caller holds the folder's lock;
// blocks until every job it started has ended.
UpdateResult ApplyRelease(const ApplyEnvironment& environment, const UpdateCheck& check,
                          std::stop_token token);

}  // namespace wn6::update
