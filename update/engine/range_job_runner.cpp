#include "update/engine/range_job_runner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "update/base/bounded_stream.h"
#include "update/base/errors.h"
#include "update/base/parallel_for.h"
#include "update/base/wait_or_cancel.h"
#include "update/engine/decode_pool.h"
#include "update/engine/frame_writer.h"

namespace wn6::update {

// One frame of a job as it stands across the job's attempts.
struct FrameRun {
  // Installed. Written by the decoder, read once its feed is done.
  bool done = false;
  // Why the decoder did not install it in the last fetch.
  std::exception_ptr failure;
  // Its bytes counted into the tracker's BytesDone in the last fetch (connection side).
  std::int64_t counted = 0;
  // It got a decoder in the last fetch.
  bool submitted = false;
  // That decoder's feed, dropped as soon as it is seen done: a job of many small frames
  // would otherwise hold the bookkeeping of every frame it read until it settles.
  std::shared_ptr<DecodePool::Feed> feed;
  // Stops the fetch's reading when the decoder fails.
  std::stop_source* fetch_stop = nullptr;
};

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

// A decoder's work on one frame (on a decoder thread): the frame's bytes from the feed into
// its files. A failure ends the fetch's reading: nothing after the frame is wanted before
// the frame itself is in place.
void DecodeFrame(ApplyContext& context, const Frame& frame, FrameRun& run, ReadStream& input,
                 const std::stop_token& token) noexcept {
  try {
    ThrowIfStopRequested(token);
    BoundedStream bounded(input, frame.csize);
    WriteFrame(context, frame, bounded, token);
    run.done = true;
  } catch (...) {
    run.failure = std::current_exception();
    run.fetch_stop->request_stop();
  }
}

// Reads one frame's bytes from the answer into its feed, a piece at a time. False when the
// decoder no longer wants them (it failed).
bool FeedFrame(ReadStream& answer, const Frame& frame, FrameRun& run, ProgressTracker& tracker,
               const std::stop_token& token) {
  BoundedStream input(answer, frame.csize, [&](std::int32_t n) {
    run.counted += n;
    tracker.AddBytesDone(n);
    tracker.AddTransferred(n);
  });
  // Outside the try: a piece taken and not handed over gives its budget back.
  DecodePool::Buffer piece;
  try {
    while (input.Remaining() > 0) {
      piece = run.feed->Take(static_cast<std::size_t>(
                                 std::min<std::int64_t>(input.Remaining(), DecodePool::kPieceSize)),
                             token);
      if (!piece.bytes) return false;
      const auto size = static_cast<std::size_t>(
          std::min<std::int64_t>(input.Remaining(), static_cast<std::int64_t>(piece.capacity)));
      std::size_t filled = 0;
      // The view never ends early without an error, so every read brings bytes.
      while (filled < size) {
        filled += input.Read(std::span<char>(piece.bytes.get() + filled, size - filled), token);
      }
      if (!run.feed->Push(std::move(piece), size)) return false;
    }
  } catch (...) {
    run.feed->GiveBack(std::move(piece));
    run.feed->Abort(std::current_exception());
    throw;
  }
  run.feed->End();
  return true;
}

// Such a frame is read whole before its decode is queued (FeedWholeFrame); larger ones
// stream to their decoder a piece at a time.
bool FitsOnePiece(const Frame& frame) {
  return frame.csize <= static_cast<std::int64_t>(DecodePool::kPieceSize);
}

// Reads a frame that fits one piece whole, then queues its decode: the decoder finds every
// byte there. The frame counts as handed over from its first byte, so a read that fails is
// the frame's failure and its counted bytes come off again when the job settles.
void FeedWholeFrame(ReadStream& answer, const Frame& frame, FrameRun& run, DecodePool& decoders,
                    DecodePool::Decode decode, DecodePool::Origin origin, ProgressTracker& tracker,
                    const std::stop_token& token) {
  BoundedStream input(answer, frame.csize, [&](std::int32_t n) {
    run.counted += n;
    tracker.AddBytesDone(n);
    tracker.AddTransferred(n);
  });
  const auto size = static_cast<std::size_t>(frame.csize);
  DecodePool::Buffer piece;
  try {
    // A stop while waiting for room is the frame's failure too: the job settles on it.
    piece = decoders.TakeWhole(size, token, origin.lane);
    // The view never ends early without an error, so every read brings bytes.
    for (std::size_t filled = 0; filled < size;) {
      filled += input.Read(std::span<char>(piece.bytes.get() + filled, size - filled), token);
    }
  } catch (...) {
    decoders.GiveBack(std::move(piece));
    run.failure = std::current_exception();
    throw;
  }
  run.feed = decoders.SubmitWhole(std::move(decode), std::move(piece), size, origin);
}

}  // namespace

// The frames of one fetch taken on the HTTP client's receiving thread as the bytes come in:
// each frame's bytes go into the decode pool's pieces there and then, so no thread of the
// connection's wakes for them. The same steps as the reading loop of JobRun::Fetch (gaps
// counted as transferred only, a frame that fits one piece queued once it is whole, larger
// ones handed over a piece at a time), but it never waits: without room in the pool it
// refuses the bytes, and the transfer pauses until the pool calls back.
class FrameSink final : public ByteSink {
 public:
  FrameSink(JobRun& job, std::size_t first, std::size_t last, std::int64_t position)
      : job_(job),
        decoders_(job.context_.Decoders()),
        tracker_(job.context_.Tracker()),
        index_(first),
        last_(last),
        unswept_(first),
        position_(position) {
    SkipLanded();
  }

  std::size_t Take(std::span<const char> bytes, const std::function<void()>& room) override {
    std::size_t taken = 0;
    while (taken < bytes.size() && !stopped_) {
      // Past the last frame wanted nothing more is (an answer that is longer than asked),
      // also in the piece that ends that frame: refused, those bytes would pause the
      // transfer with nothing to call it back.
      if (index_ == last_) return bytes.size();
      const std::span<const char> rest = bytes.subspan(taken);
      const Frame& frame = job_.job_.frames[index_];
      const std::size_t count = position_ < frame.offset ? TakeGap(rest, frame.offset - position_)
                                                         : TakeFrame(rest, room);
      if (count == 0) break;
      taken += count;
    }
    return taken;
  }

  // After the push (on the connection's thread; the sink is called no more): settles the
  // frame in hand with the push's `error` (null when the body ended), as a failing read of
  // the frame would, and returns the fetch's failure.
  std::exception_ptr Finish(std::exception_ptr error) {
    if (room_ != nullptr) decoders_.ForgetRoom(*room_);
    if (!error && index_ < last_ && !stopped_) {
      error = std::make_exception_ptr(EndOfStreamException("connection ended inside a file"));
    }
    if (!open_ || index_ == last_) return error;
    FrameRun& run = job_.frames_[index_];
    if (FitsOnePiece(job_.job_.frames[index_])) {
      decoders_.GiveBack(std::move(piece_));
      if (error) run.failure = error;
    } else {
      run.feed->GiveBack(std::move(piece_));
      if (error) run.feed->Abort(error);
    }
    return error;
  }

 private:
  // A frame that landed in an earlier fetch is passed over like a gap.
  void SkipLanded() {
    while (index_ < last_ && job_.frames_[index_].done) ++index_;
  }

  void CloseFrame() {
    open_ = false;
    ++index_;
    SkipLanded();
  }

  std::size_t TakeGap(std::span<const char> bytes, std::int64_t gap) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(gap, static_cast<std::int64_t>(bytes.size())));
    tracker_.AddTransferred(static_cast<std::int64_t>(count));
    position_ += static_cast<std::int64_t>(count);
    return count;
  }

  std::size_t TakeFrame(std::span<const char> bytes, const std::function<void()>& room) {
    const Frame& frame = job_.job_.frames[index_];
    FrameRun& run = job_.frames_[index_];
    if (!open_) Open(frame, run);
    if (!piece_.bytes && !TakePiece(frame, run, room)) return 0;
    const std::size_t count = std::min(bytes.size(), piece_size_ - filled_);
    std::memcpy(piece_.bytes.get() + filled_, bytes.data(), count);
    filled_ += count;
    position_ += static_cast<std::int64_t>(count);
    run.counted += static_cast<std::int64_t>(count);
    tracker_.AddBytesDone(static_cast<std::int64_t>(count));
    tracker_.AddTransferred(static_cast<std::int64_t>(count));
    if (filled_ < piece_size_) return count;
    if (FitsOnePiece(frame)) {
      run.feed = decoders_.SubmitWhole(job_.DecodeOf(index_), std::move(piece_), piece_size_,
                                       job_.OriginOf(index_));
      CloseFrame();
      return count;
    }
    if (!run.feed->Push(std::move(piece_), piece_size_)) {
      stopped_ = true;  // its decoder failed, and the fetch stops
      return count;
    }
    if (position_ == frame.offset + frame.csize) {
      run.feed->End();
      CloseFrame();
    }
    return count;
  }

  // The frame's first byte is due: it counts as handed over from here on.
  void Open(const Frame& frame, FrameRun& run) {
    job_.HandOver(index_, unswept_);
    if (!FitsOnePiece(frame))
      run.feed = decoders_.Submit(job_.DecodeOf(index_), job_.OriginOf(index_));
    open_ = true;
  }

  // False when there is no room in the pool now (it calls `room` once there is), or the
  // frame's decoder has left.
  bool TakePiece(const Frame& frame, FrameRun& run, const std::function<void()>& room) {
    const std::int64_t rest = frame.offset + frame.csize - position_;
    if (FitsOnePiece(frame)) {
      piece_ = decoders_.TryTakeWhole(static_cast<std::size_t>(frame.csize), room, job_.lane_);
      piece_size_ = static_cast<std::size_t>(frame.csize);
    } else {
      bool left = false;
      piece_ = run.feed->TryTake(static_cast<std::size_t>(std::min<std::int64_t>(
                                     rest, static_cast<std::int64_t>(DecodePool::kPieceSize))),
                                 room, left);
      stopped_ = left;
      piece_size_ = static_cast<std::size_t>(
          std::min<std::int64_t>(rest, static_cast<std::int64_t>(piece_.capacity)));
    }
    filled_ = 0;
    if (piece_.bytes) return true;
    if (!stopped_) room_ = &room;
    return false;
  }

  JobRun& job_;
  DecodePool& decoders_;
  ProgressTracker& tracker_;
  std::size_t index_;         // the frame being received, or last_
  const std::size_t last_;    // one past the last frame of the fetch
  std::size_t unswept_;       // the first frame whose feed may still be held
  std::int64_t position_;     // of the next byte in the pack
  bool open_ = false;         // the frame at index_ has had its first byte due
  DecodePool::Buffer piece_;  // being filled
  std::size_t piece_size_ = 0;
  std::size_t filled_ = 0;
  bool stopped_ = false;                         // a decoder left: nothing more is wanted
  const std::function<void()>* room_ = nullptr;  // left with the pool at a refusal
};

namespace {

// The first failure of the connections, kept while the stop it sets off makes the others
// end with cancellations.
class FirstFailure {
 public:
  explicit FirstFailure(std::stop_source& stop) : stop_(stop) {}

  void Keep(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      bool consequence = false;
      try {
        std::rethrow_exception(error);
      } catch (const OperationCanceled&) {
        consequence = stop_.stop_requested();
      } catch (...) {
      }
      if (!first_ && !consequence) first_ = std::move(error);
    }
    stop_.request_stop();
  }

  void RethrowIfAny() {
    std::lock_guard lock(mutex_);
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::stop_source& stop_;
  std::mutex mutex_;
  std::exception_ptr first_;
};

// One connection's share of the jobs: it takes the next job as soon as it has read the last
// one, and settles each job once its decoders have ended (retrying it when it must).
void RunConnection(ApplyContext& context, const std::vector<RangeJob>& jobs,
                   std::atomic<std::size_t>& next_job, FirstFailure& failures,
                   const std::stop_token& token) {
  // This connection's frames wait for their decoders apart from the other connections'.
  DecodePool::Lane lane(context.Decoders());
  // Read, maybe still decoding; oldest first. Declared outside the try below, so that on a
  // failure the stop reaches their decoders before they are waited for.
  std::deque<std::unique_ptr<JobRun>> fetched;
  try {
    for (;;) {
      std::unique_ptr<JobRun> retry;
      std::chrono::milliseconds pause{0};
      for (auto it = fetched.begin(); it != fetched.end();) {
        if (!(*it)->Decoded()) {
          ++it;
          continue;
        }
        const std::optional<std::chrono::milliseconds> wait = (*it)->Settle(token);
        if (wait) {
          retry = std::move(*it);
          pause = *wait;
          fetched.erase(it);
          break;
        }
        const JobResult& written = (*it)->Result();
        context.AddDownloaded(written.written_bytes, written.written_files);
        context.SaveStateThrottled(false);
        it = fetched.erase(it);
      }
      if (retry) {
        WaitOrCancel(pause, token);
        retry->Fetch(token);
        fetched.push_back(std::move(retry));
        continue;
      }
      ThrowIfStopRequested(token);
      const std::size_t index = next_job.fetch_add(1, std::memory_order_relaxed);
      if (index < jobs.size()) {
        auto run = std::make_unique<JobRun>(context, jobs[index], &lane);
        run->Fetch(token);
        fetched.push_back(std::move(run));
        continue;
      }
      if (fetched.empty()) return;
      fetched.front()->WaitDecoded();
    }
  } catch (...) {
    failures.Keep(std::current_exception());
    throw;
  }
}

}  // namespace

JobRun::JobRun(ApplyContext& context, const RangeJob& job, DecodePool::Lane* lane)
    : context_(context),
      job_(job),
      lane_(lane),
      mirrors_(static_cast<int>(context.Settings().base_urls.size())),
      max_tries_(std::max(context.Settings().max_tries, mirrors_)),
      frames_(job.frames.size()) {
  if (mirrors_ == 0) throw ArgumentException("at least one base URL is required");
  mirror_ = context.ReadMirror() % mirrors_;
}

JobRun::~JobRun() { WaitDecoded(); }

void JobRun::Fetch(const std::stop_token& token) {
  ProgressTracker& tracker = context_.Tracker();
  DecodePool& decoders = context_.Decoders();
  // Stops the reading when the job stops or a decoder fails. The decoders keep the job's
  // own token: frames received before a connection broke still land. No decoder of the
  // last fetch runs any more, so none holds the old stop.
  fetch_stop_ = std::stop_source();
  const std::stop_callback forward(token, [this] { fetch_stop_.request_stop(); });
  const std::stop_token reading = fetch_stop_.get_token();

  decode_token_ = token;
  connection_failure_ = nullptr;
  std::size_t last = frames_.size();
  while (last > next_frame_ && frames_[last - 1].done) --last;
  try {
    const Uri uri = context_.Settings().base_urls[static_cast<std::size_t>(mirror_)].Resolve(
        "packs/" + job_.pack + ".pack");
    std::int64_t position = job_.frames[next_frame_].offset;
    const std::int64_t end = job_.frames[last - 1].offset + job_.frames[last - 1].csize;
    const std::unique_ptr<ReadStream> answer =
        context_.Source().OpenRead(uri, net::ByteRange{position, end - position}, reading);
    if (PushingStream* pusher = PusherOf(*answer)) {
      FrameSink sink(*this, next_frame_, last, position);
      std::exception_ptr failure;
      try {
        pusher->PushTo(sink, reading);
      } catch (...) {
        failure = std::current_exception();
      }
      failure = sink.Finish(failure);
      if (failure) std::rethrow_exception(failure);
      return;
    }
    std::size_t unswept = next_frame_;
    for (std::size_t i = next_frame_; i < last; ++i) {
      // A frame that landed in an earlier fetch is skipped like a gap.
      if (frames_[i].done) continue;
      const Frame& frame = job_.frames[i];
      if (frame.offset > position) {
        BoundedStream gap(*answer, frame.offset - position,
                          [&tracker](std::int32_t n) { tracker.AddTransferred(n); });
        gap.Drain(reading);
      }
      HandOver(i, unswept);
      FrameRun& run = frames_[i];
      DecodePool::Decode decode = DecodeOf(i);
      if (FitsOnePiece(frame)) {
        FeedWholeFrame(*answer, frame, run, decoders, std::move(decode), OriginOf(i), tracker,
                       reading);
      } else {
        run.feed = decoders.Submit(std::move(decode), OriginOf(i));
        if (!FeedFrame(*answer, frame, run, tracker, reading)) break;
      }
      position = frame.offset + frame.csize;
    }
  } catch (...) {
    connection_failure_ = std::current_exception();
  }
}

void JobRun::HandOver(std::size_t i, std::size_t& unswept) {
  while (unswept < i && (!frames_[unswept].feed || frames_[unswept].feed->Done())) {
    frames_[unswept++].feed.reset();
  }
  frames_[i].fetch_stop = &fetch_stop_;
  frames_[i].submitted = true;
}

DecodePool::Origin JobRun::OriginOf(std::size_t i) const {
  return {lane_, FolderKeyOfPath(job_.frames[i].files.front()->path)};
}

DecodePool::Decode JobRun::DecodeOf(std::size_t i) {
  // Small enough for std::function to hold without a block of its own.
  return [this, i](ReadStream& input) {
    DecodeFrame(context_, job_.frames[i], frames_[i], input, decode_token_);
  };
}

bool JobRun::Decoded() const {
  for (std::size_t i = next_frame_; i < frames_.size(); ++i) {
    if (frames_[i].feed && !frames_[i].feed->Done()) return false;
  }
  return true;
}

void JobRun::WaitDecoded() const {
  for (std::size_t i = next_frame_; i < frames_.size(); ++i) {
    if (frames_[i].feed) frames_[i].feed->WaitDone();
  }
}

std::optional<std::chrono::milliseconds> JobRun::Settle(const std::stop_token& token) {
  const UpdateClientSettings& settings = context_.Settings();
  ProgressTracker& tracker = context_.Tracker();
  const std::size_t first = next_frame_;

  // The first frame not in place decides: a decoder's failure, or the connection's when it
  // did not get that far.
  std::exception_ptr failure;
  for (std::size_t i = first; i < frames_.size(); ++i) {
    if (frames_[i].done) continue;
    failure = frames_[i].submitted ? frames_[i].failure : connection_failure_;
    break;
  }
  for (std::size_t i = first; i < frames_.size(); ++i) {
    FrameRun& run = frames_[i];
    if (!run.submitted) continue;
    if (run.done) {
      result_.written_bytes += job_.frames[i].csize;
      result_.written_files += static_cast<std::int32_t>(job_.frames[i].files.size());
    } else {
      // A frame that did not land counts again from zero when it is retried.
      tracker.AddBytesDone(-run.counted);
    }
    run = FrameRun{.done = run.done};
  }
  while (next_frame_ < frames_.size() && frames_[next_frame_].done) ++next_frame_;
  connection_failure_ = nullptr;
  if (next_frame_ == frames_.size()) return std::nullopt;
  if (!failure) throw std::logic_error("a range job stopped without a failure");
  // Frames landed before the one that failed: its remote tries count from zero.
  if (next_frame_ > first) tries_ = 0;

  if (Classify(failure, token) == Failure::Local) {
    if (++local_failures_ >= kMaxLocalFailures) {
      throw UpdateException(UpdateErrorKind::LocalWrite, MessageOf(failure), failure);
    }
    return settings.retry_delay;
  }
  ++tries_;
  context_.AdvanceMirror(mirror_);
  mirror_ = (mirror_ + 1) % mirrors_;
  if (tries_ >= max_tries_) {
    if (IsInvalidData(failure)) {
      throw UpdateException(UpdateErrorKind::CorruptDownload,
                            "downloaded data keeps failing verification: " + MessageOf(failure),
                            failure);
    }
    throw UpdateException(
        UpdateErrorKind::Unavailable,
        "download failed after " + std::to_string(tries_) + " tries: " + MessageOf(failure),
        failure);
  }
  return RetryDelayAfter(settings.retry_delay, tries_, mirrors_);
}

std::chrono::milliseconds RetryDelayAfter(std::chrono::milliseconds base, int tries, int mirrors) {
  const int exponent = std::min((tries - 1) / std::max(1, mirrors), 5);
  const auto delay = base * (1LL << exponent);
  return std::min<std::chrono::milliseconds>(delay, kMaxRetryDelay);
}

JobResult RunJob(ApplyContext& context, const RangeJob& job, std::stop_token token) {
  JobRun run(context, job);
  for (;;) {
    run.Fetch(token);
    run.WaitDecoded();
    const std::optional<std::chrono::milliseconds> pause = run.Settle(token);
    if (!pause) return run.Result();
    WaitOrCancel(*pause, token);
  }
}

void RunJobs(ApplyContext& context, const std::vector<RangeJob>& jobs, int connections,
             const std::stop_token& token) {
  std::stop_source stop;
  const std::stop_callback forward(token, [&stop] { stop.request_stop(); });
  FirstFailure failures(stop);
  std::atomic<std::size_t> next_job{0};
  const std::size_t count =
      std::min(jobs.size(), static_cast<std::size_t>(std::max(1, connections)));
  try {
    ParallelFor(count, static_cast<int>(count), stop.get_token(),
                [&](std::size_t, std::stop_token) {
                  RunConnection(context, jobs, next_job, failures, stop.get_token());
                });
  } catch (...) {
    failures.RethrowIfAny();
    ThrowIfStopRequested(token);
    throw;
  }
  failures.RethrowIfAny();
  ThrowIfStopRequested(token);
}

}  // namespace wn6::update
