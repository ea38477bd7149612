#pragma once

// One range request's worth of frames, fetched and installed with retries: a remote failure
// (a mirror that cannot be reached, answers wrongly, stalls, or sends bytes that fail to
// verify) moves the job to the next mirror after a growing pause; a refusal of the local
// disk is retried on the same mirror. A retry asks only for the frames not yet written.

#include <cstdint>
#include <stop_token>

#include "update/engine/apply_context.h"
#include "update/engine/range_job.h"

namespace wn6::update {

struct JobResult {
  std::int64_t written_bytes = 0;  // compressed sizes of the frames written
  std::int32_t written_files = 0;  // files installed, copies included
};

// Local failures retried before a job gives up.
inline constexpr int kMaxLocalFailures = 3;
// Longest pause between two remote tries.
inline constexpr std::chrono::seconds kMaxRetryDelay{20};

// Throws UpdateException kind CorruptDownload "downloaded data keeps failing verification:
// <message>" or Unavailable "download failed after <n> tries: <message>" when one frame
// failed remotely max(MaxTries, number of mirrors) times in a row, kind LocalWrite with the
// local error's message at the third local failure of the job; UpdateException from below
// (a bad path) and cancellation pass at once.
JobResult RunJob(ApplyContext& context, const RangeJob& job, std::stop_token token);

// The pause after the `tries`-th remote failure in a row with `mirrors` mirrors:
// base × 2^min((tries - 1) / mirrors, 5), at most kMaxRetryDelay.
std::chrono::milliseconds RetryDelayAfter(std::chrono::milliseconds base, int tries, int mirrors);

}  // namespace wn6::update
