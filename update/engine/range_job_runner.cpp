#include "update/engine/range_job_runner.h"

#include <algorithm>
#include <memory>
#include <string>

#include "update/base/bounded_stream.h"
#include "update/base/errors.h"
#include "update/base/wait_or_cancel.h"
#include "update/engine/frame_writer.h"

namespace wn6::update {

namespace {

enum class Failure { Local, Remote };

bool IsInvalidData(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const InvalidDataException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Sorts the failure of one attempt; rethrows what must not be retried.
Failure Classify(const std::exception_ptr& error, const std::stop_token& token) {
  try {
    std::rethrow_exception(error);
  } catch (const OperationCanceled&) {
    if (token.stop_requested()) throw;
    return Failure::Remote;  // a stop that was not ours: a transfer that gave up
  } catch (const UpdateException&) {
    throw;
  } catch (const LocalFileException&) {
    return Failure::Local;
  } catch (...) {
    return Failure::Remote;
  }
}

}  // namespace

std::chrono::milliseconds RetryDelayAfter(std::chrono::milliseconds base, int tries, int mirrors) {
  const int exponent = std::min((tries - 1) / std::max(1, mirrors), 5);
  const auto delay = base * (1LL << exponent);
  return std::min<std::chrono::milliseconds>(delay, kMaxRetryDelay);
}

JobResult RunJob(ApplyContext& context, const RangeJob& job, std::stop_token token) {
  const UpdateClientSettings& settings = context.Settings();
  ProgressTracker& tracker = context.Tracker();
  const int mirrors = static_cast<int>(settings.base_urls.size());
  if (mirrors == 0) throw ArgumentException("at least one base URL is required");
  const int max_tries = std::max(settings.max_tries, mirrors);
  const std::string pack_reference = "packs/" + job.pack + ".pack";

  JobResult result;
  std::size_t next_frame = 0;
  int tries = 0;
  int local_failures = 0;
  int mirror = context.ReadMirror() % mirrors;

  while (next_frame < job.frames.size()) {
    std::int64_t attempt_bytes = 0;
    std::exception_ptr failure;
    try {
      std::int64_t position = job.frames[next_frame].offset;
      const Uri uri = settings.base_urls[static_cast<std::size_t>(mirror)].Resolve(pack_reference);
      const std::unique_ptr<ReadStream> answer =
          context.Source().OpenRead(uri, net::ByteRange{position, job.End() - position}, token);
      for (; next_frame < job.frames.size(); ++next_frame) {
        const Frame& frame = job.frames[next_frame];
        if (frame.offset > position) {
          BoundedStream gap(*answer, frame.offset - position,
                            [&tracker](std::int32_t n) { tracker.AddTransferred(n); });
          gap.Drain(token);
        }
        BoundedStream input(*answer, frame.csize, [&](std::int32_t n) {
          attempt_bytes += n;
          tracker.AddBytesDone(n);
          tracker.AddTransferred(n);
        });
        WriteFrame(context, frame, input, token);
        position = frame.offset + frame.csize;
        result.written_bytes += frame.csize;
        result.written_files += static_cast<std::int32_t>(frame.files.size());
        attempt_bytes = 0;
        tries = 0;
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) break;

    const Failure kind = Classify(failure, token);
    // The frame in progress counts again from zero when it is retried.
    tracker.AddBytesDone(-attempt_bytes);
    if (kind == Failure::Local) {
      if (++local_failures >= kMaxLocalFailures) {
        throw UpdateException(UpdateErrorKind::LocalWrite, MessageOf(failure), failure);
      }
      WaitOrCancel(settings.retry_delay, token);
      continue;
    }
    ++tries;
    context.AdvanceMirror(mirror);
    mirror = (mirror + 1) % mirrors;
    if (tries >= max_tries) {
      if (IsInvalidData(failure)) {
        throw UpdateException(UpdateErrorKind::CorruptDownload,
                              "downloaded data keeps failing verification: " + MessageOf(failure),
                              failure);
      }
      throw UpdateException(
          UpdateErrorKind::Unavailable,
          "download failed after " + std::to_string(tries) + " tries: " + MessageOf(failure),
          failure);
    }
    WaitOrCancel(RetryDelayAfter(settings.retry_delay, tries, mirrors), token);
  }
  return result;
}

}  // namespace wn6::update
