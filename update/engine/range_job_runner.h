#pragma once

// One range request's worth of frames, fetched and installed with retries: a remote failure
// (a mirror that cannot be reached, answers wrongly, stalls, or sends bytes that fail to
// verify) moves the job to the next mirror after a growing pause; a refusal of the local
// disk is retried on the same mirror. A retry asks only for the frames not yet written.
//
// The connection of a job only receives: each frame's bytes go to the apply's decoders
// (decode_pool.h) as they arrive, and the connection moves on to the next frame, and once
// the range is read to the next job, while the decoders finish. A job is settled (done, or
// retried from its first frame not in place) once its decoders have ended.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "update/engine/apply_context.h"
#include "update/engine/decode_pool.h"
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

struct FrameRun;
class FrameSink;

// One job across its attempts. Fetch and Settle alternate, on one thread at a time; the
// decoders of a fetch may still run after Fetch returns, until Decoded says they ended.
class JobRun {
 public:
  // Throws ArgumentException without base URLs. The frames go to the decoders through
  // `lane` (nullptr: the pool's own), which must outlive the job.
  JobRun(ApplyContext& context, const RangeJob& job, DecodePool::Lane* lane = nullptr);
  // Waits for the decoders of the last fetch.
  ~JobRun();
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  // One request for the frames not in place yet, read to its end (or its first failure)
  // and handed to the decoders, which keep `token`.
  void Fetch(const std::stop_token& token);
  // Whether the decoders of the last fetch have all ended; WaitDecoded waits for that.
  bool Decoded() const;
  void WaitDecoded() const;
  // After the decoders ended: nothing when every frame is in place, else the pause before
  // the next Fetch. Throws as RunJob does when the job gives up.
  std::optional<std::chrono::milliseconds> Settle(const std::stop_token& token);

  const JobResult& Result() const { return result_; }

 private:
  friend class FrameSink;
  // The decode of frame `i`, for a decoder thread.
  DecodePool::Decode DecodeOf(std::size_t i);
  // Where frame `i` queues for its decoder.
  DecodePool::Origin OriginOf(std::size_t i) const;
  // Frame `i` counts as handed over to a decoder from here on. Drops the feeds of the frames
  // before it from `unswept` on that are done, and moves `unswept` past them.
  void HandOver(std::size_t i, std::size_t& unswept);

  ApplyContext& context_;
  const RangeJob& job_;
  DecodePool::Lane* const lane_;
  const int mirrors_;
  const int max_tries_;
  std::vector<FrameRun> frames_;
  std::size_t next_frame_ = 0;  // the first frame not in place
  int tries_ = 0;
  int local_failures_ = 0;
  int mirror_ = 0;
  std::exception_ptr connection_failure_;  // of the last fetch
  // Ends the last fetch's reading early; its decoders may still request it after the fetch.
  std::stop_source fetch_stop_;
  // The token the last fetch's decoders keep (the job's own).
  std::stop_token decode_token_;
  JobResult result_;
};

// Throws UpdateException kind CorruptDownload "downloaded data keeps failing verification:
// <message>" or Unavailable "download failed after <n> tries: <message>" when one frame
// failed remotely max(MaxTries, number of mirrors) times in a row, kind LocalWrite with the
// local error's message at the third local failure of the job; UpdateException from below
// (a bad path) and cancellation pass at once.
JobResult RunJob(ApplyContext& context, const RangeJob& job, std::stop_token token);

// Runs the jobs over at most max(1, connections) connections at once, largest first, each
// job's results added to the context and the state saved (throttled) once it is settled.
// The first failure stops the others (their reads, waits and decoders wake on the stop) and
// is the one thrown; a stop of `token` ends with OperationCanceled.
void RunJobs(ApplyContext& context, const std::vector<RangeJob>& jobs, int connections,
             const std::stop_token& token);

// The pause after the `tries`-th remote failure in a row with `mirrors` mirrors:
// base × 2^min((tries - 1) / mirrors, 5), at most kMaxRetryDelay.
std::chrono::milliseconds RetryDelayAfter(std::chrono::milliseconds base, int tries, int mirrors);

}  // namespace wn6::update
