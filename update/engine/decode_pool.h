#pragma once

// The threads that decode, hash and write the frames of an apply, apart from the connections
// that receive them. A connection hands each frame's compressed bytes, as they arrive, to a
// Feed; a decoder thread reads the feed as the frame's input stream. So the decoding of the
// frames already received runs on every thread the pool has, however few downloads run,
// and a connection moves on to the next frame while the last one is still being decoded.
//
// Memory stays bounded: the pieces being filled and the bytes waiting in feeds share one
// budget, and a connection whose next piece does not fit waits (its response pauses, and
// with it the server). A feed that a decoder is reading and has emptied always takes one
// more piece, so a decoder never waits for a connection that waits for the budget.
//
// A frame that fits one piece is read whole before its decode is queued (TakeWhole, then
// SubmitWhole): its decoder never waits for its bytes, and the frame costs the pool's lock
// three times instead of once for every step of its way. Such frames wait in the queue only
// up to a few for each decoder: with many small files the decoders are what limits, and
// frames queued beyond what they take next would only hold memory.
//
// Each connection may queue its frames in a Lane of its own, with its share of the whole
// frames: a connection whose frames wait does not hold the others up. A free decoder takes
// the first frame of one of the lanes, preferring a folder no other decoder writes in
// (decode_order.h); frames queued without a lane wait in the pool's own, in the order given.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "update/base/stream.h"
#include "update/engine/decode_order.h"

namespace wn6::update {

class DecodePool {
 public:
  // The bytes of compressed input the connections and feeds hold at most, over all
  // connections (plus a piece for each feed a decoder has emptied), counted by the pieces'
  // capacity. Shared, so
  // it costs the same at any number of downloads; large enough that connections go on
  // receiving while every decoder is busy, and decoders find frames waiting while the
  // connections wait for the network or for a core.
  static constexpr std::int64_t kDefaultBudget = 16 * 1024 * 1024;
  // How much a connection hands over at once: a large piece, or a small one for the rest of
  // a frame that would leave most of a large one unused. A piece counts against the budget
  // from when the connection takes it to fill, so more downloads share the budget instead
  // of each adding a piece to it. Every piece costs the connection a wait and a wake-up, so
  // the large one is large; a size between the two would keep spares of its own beside
  // theirs (pieces serve again only at their own size), which cost more memory at 16
  // downloads than it saved.
  static constexpr std::size_t kPieceSize = 256 * 1024;
  static constexpr std::size_t kSmallPieceSize = 16 * 1024;
  // Whole frames queued at most for each decoder thread. A connection that finds the queue
  // full waits until it is down to half, so it hands over several frames for each wait.
  static constexpr std::size_t kWholeQueuedPerThread = 16;

  // The memory of one piece, of one of the two sizes. Pieces serve again once decoded:
  // taken and dropped on different threads, they would otherwise pile up in the heap of
  // every thread that ever took one.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };

  // Times a lane's first frame may be passed over before it is taken whatever its folder,
  // for each decoder thread.
  static constexpr std::uint32_t kPassedOverPerThread = 4;

  class Feed;
  class Lane;
  // Runs on a decoder thread with the feed as its input; must not throw.
  using Decode = std::function<void(Feed& input)>;
  // Where a frame is queued (nullptr: the pool's own lane), and the folder its decode
  // writes in. Without member initializers, so that `{}` (no lane, kNoFolder) can be a
  // default argument of the pool's own members.
  struct Origin {
    Lane* lane;
    FolderKey folder;
  };

  // Starts max(1, threads) decoder threads.
  explicit DecodePool(int threads, std::int64_t budget = kDefaultBudget);
  // Joins the threads. Every submitted decode must have ended (Feed::WaitDone).
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  // Queues `decode` for the next free decoder; the connection fills the returned feed.
  std::shared_ptr<Feed> Submit(Decode decode, Origin origin = {});

  // Connection: memory for a whole frame of `size` bytes (at most kPieceSize), counted
  // against the budget until its decoder is done. Waits while the budget is spent or the
  // lane holds its share of whole frames. OperationCanceled when the token stops first.
  Buffer TakeWhole(std::size_t size, const std::stop_token& token, Lane* lane = nullptr);
  // Queues `decode` with the frame's `size` bytes already in `bytes` (from TakeWhole or
  // TryTakeWhole with the same lane): the returned feed is ended.
  std::shared_ptr<Feed> SubmitWhole(Decode decode, Buffer bytes, std::size_t size,
                                    Origin origin = {});
  // Connection: a buffer from TakeWhole that will not be submitted; its budget comes back.
  void GiveBack(Buffer bytes);

  // A connection that receives on a thread which must not wait (the HTTP client's) asks
  // without waiting: an empty buffer when the piece does not fit now, and then `room` is
  // called once it would (under the pool's lock, so it may only hand the news on; at most
  // once for each refusal). The function must outlive the call, or ForgetRoom.
  Buffer TryTakeWhole(std::size_t size, const std::function<void()>& room, Lane* lane = nullptr);
  // No call of `room` is to come once this returns.
  void ForgetRoom(const std::function<void()>& room);

  int Threads() const { return static_cast<int>(threads_.size()); }

 private:
  struct Task {
    std::shared_ptr<Feed> feed;
    Decode decode;
    FolderKey folder = kNoFolder;
  };
  // The frames of one lane, oldest first.
  struct Queue {
    std::deque<Task> tasks;
    std::size_t whole_queued = 0;   // tasks that came with their whole frame
    std::uint32_t passed_over = 0;  // of the first task
  };
  // A connection waiting in TakeWhole.
  struct WholeWaiter {
    std::condition_variable changed;
    std::int64_t cost = 0;
    const Queue* queue = nullptr;
  };
  // A TryTakeWhole refusal not called back yet.
  struct WholeRoom {
    std::int64_t cost = 0;
    const std::function<void()>* room = nullptr;
    const Queue* queue = nullptr;
  };
  void Serve();
  Queue& QueueOf(Lane* lane);
  // Under the lock: queues a task; the caller wakes a decoder.
  void Enqueue(Queue& queue, Task task, bool whole);
  // Under the lock, with a task queued: takes the next one a decoder runs.
  Task TakeNext();
  // Under the lock: how many whole frames each lane may queue, and whether a connection
  // waiting for room in `queue` is to be woken (once it is down to half its share).
  std::size_t WholeShare() const;
  bool WholeRoomIn(const Queue& queue) const;
  // Under the lock: whether a piece of `cost` fits the budget now.
  bool Fits(std::int64_t cost) const { return held_ == 0 || held_ + cost <= budget_; }
  // Under the lock: whether a whole frame's piece of `cost` may be queued in `queue` now.
  bool WholeFits(const Queue& queue, std::int64_t cost) const {
    return queue.whole_queued < WholeShare() && Fits(cost);
  }
  // The piece a whole frame of `size` bytes takes, and the one that takes the next `wanted`
  // bytes of a streamed frame.
  static std::size_t WholeCapacity(std::size_t size) {
    return size <= kSmallPieceSize ? kSmallPieceSize : kPieceSize;
  }
  static std::size_t StreamCapacity(std::size_t wanted) {
    return wanted >= kPieceSize / 4 ? kPieceSize : kSmallPieceSize;
  }
  // Under the lock: a piece of `capacity` bytes (kPieceSize or kSmallPieceSize) counted
  // against the budget, with a spare one's memory when there is one.
  Buffer Hold(std::size_t capacity);
  // Outside the lock: gives a piece from Hold memory of its own when it got no spare one.
  static Buffer WithMemory(Buffer buffer);
  // Under the lock: keeps a piece's memory for the next one.
  void Recycle(Buffer buffer);
  // Under the lock: wakes the waiting connections whose piece fits the budget now (and,
  // for whole frames, that find the queue down to half).
  void WakeFitting();
  // Under the lock: calls the rooms that came due (WakeFitting, Feed::CallRoom) with the lock
  // let go meanwhile, and returns with it held again. A room's call wakes another thread,
  // which under the lock would hold up every decoder and connection for its system call.
  void CallDue(std::unique_lock<std::mutex>& lock);

  // Guards the task queue, the budget and the state of every feed of this pool.
  std::mutex mutex_;
  std::condition_variable tasks_changed_;  // decoders: a task came, or the pool ends
  Queue own_;
  // own_ first, then the lanes in the order they came.
  std::vector<Queue*> queues_{&own_};
  std::size_t queued_ = 0;  // tasks in all the queues
  // The folder of each decode running now.
  std::vector<FolderKey> writing_;
  // Scratch of TakeNext: the first task of each queue that has one, and its queue.
  std::vector<QueuedFront> fronts_;
  std::vector<Queue*> front_queues_;
  const std::int64_t budget_;
  std::int64_t held_ = 0;            // capacity of the pieces taken and not yet decoded
  std::vector<Buffer> spare_;        // of kPieceSize
  std::vector<Buffer> spare_small_;  // of kSmallPieceSize
  // The feeds whose connection waits for a piece to fill. Each is woken alone, and only
  // when its piece fits: with many small frames, waking every waiting connection at each
  // piece a decoder takes would keep the threads busy with waking.
  std::vector<Feed*> waiting_;
  std::vector<WholeWaiter*> waiting_whole_;
  std::vector<WholeRoom> waiting_whole_rooms_;
  // Rooms to call once the lock is let go, and the threads calling some (ForgetRoom waits
  // until none does).
  std::vector<const std::function<void()>*> due_;
  int calling_ = 0;
  std::condition_variable calls_done_;
  std::size_t whole_queue_limit_ = 0;  // over all lanes; set once the threads are started
  std::uint32_t max_passed_over_ = 0;  // likewise
  bool ending_ = false;
  std::vector<std::jthread> threads_;

  friend class Feed;
};

// One connection's place in the queue of a pool, for the frames it hands over; as long
// as it lives, every lane's share of whole frames is split with it.
class DecodePool::Lane {
 public:
  explicit Lane(DecodePool& pool);
  // Frames still queued in it move to the pool's own lane.
  ~Lane();
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

 private:
  friend class DecodePool;
  DecodePool& pool_;
  Queue queue_;  // guarded by the pool's mutex
};

// One frame's compressed bytes on their way from a connection to a decoder. The connection
// pushes pieces and then ends or aborts the feed; the decoder reads it as a stream.
class DecodePool::Feed final : public ReadStream, public LendingStream {
 public:
  explicit Feed(DecodePool& pool) : pool_(pool) {}

  // Connection: memory for this feed's next piece, of up to `wanted` bytes (its capacity may
  // be less), counted against the budget until the decoder is done with it. Waits while the
  // budget is spent, unless the decoder has nothing of this feed left to work on. An empty
  // buffer when the decoder has already left (it failed, or finished without more bytes):
  // nothing more is wanted. OperationCanceled when the token stops first.
  Buffer Take(std::size_t wanted, const std::stop_token& token);
  // Connection, without waiting (DecodePool::TryTakeWhole says how): as Take, but an empty
  // buffer when the piece does not fit now; `left` tells when the decoder has left instead.
  Buffer TryTake(std::size_t wanted, const std::function<void()>& room, bool& left);
  // Connection: hands over the first `size` bytes of a buffer from Take. False when the
  // decoder has left meanwhile.
  bool Push(Buffer bytes, std::size_t size);
  // Connection: a buffer from Take that will not be pushed; its budget comes back.
  void GiveBack(Buffer bytes);
  // Connection: no more bytes; the decoder reads the end of the stream after the last one.
  void End();
  // Connection: the bytes stop here because of `error`, which the decoder's next read after
  // the last piece throws.
  void Abort(std::exception_ptr error);

  // Decoder: as ReadStream says; throws the connection's error after the last piece, and
  // OperationCanceled when the token stops while it waits.
  std::size_t Read(std::span<char> buffer, std::stop_token token) override;
  // Decoder: the same bytes without the copy, straight from the connection's piece.
  bool Lends() const override { return true; }
  std::span<const char> Lend(std::size_t max, std::stop_token token) override;

  // Anyone: waits until the decoder has returned (without a token: a decode always ends,
  // at worst once its own token stops). Done takes no lock: a connection looks at every
  // frame it has handed over.
  void WaitDone();
  bool Done() const { return left_.load(std::memory_order_acquire); }

 private:
  friend class DecodePool;
  struct Piece {
    Buffer buffer;
    std::size_t size = 0;
    std::size_t taken = 0;
  };
  // Under the pool's lock: the decoder has started, or has returned.
  void Started();
  void Left();
  // Under the pool's lock: gives the budget of a piece back.
  void Release(Piece& piece);
  void Release(Buffer& buffer);
  // Under the pool's lock: the connection may go on (if it waits).
  void WakeConnection();
  // Under the pool's lock: calls the connection's room back (and forgets it), if it left one.
  void CallRoom();
  // Under the pool's lock: whether a piece of push_cost_ may be taken now.
  bool MayTake() const;
  // Decoder: makes current_ the next piece once it is used up; false at the end.
  bool NextPiece(const std::stop_token& token);

  DecodePool& pool_;
  // Everything below is guarded by the pool's mutex.
  std::condition_variable changed_;  // the decoder: a piece, the end or an error came
  std::condition_variable done_changed_;
  // The connection, while it waits in Take for a piece of `push_cost_`.
  std::condition_variable space_changed_;
  bool pushing_ = false;
  std::int64_t push_cost_ = 0;
  // Instead of a waiting connection: what to call when its piece of `push_cost_` may go.
  const std::function<void()>* room_ = nullptr;
  std::deque<Piece> pieces_;
  std::exception_ptr error_;
  bool ended_ = false;
  // Came with its whole frame in current_ (SubmitWhole); fixed before the decoder starts.
  bool whole_ = false;
  bool reading_ = false;  // a decoder has started on this feed
  // The decoder has returned; written under the pool's lock.
  std::atomic<bool> left_{false};
  // The piece the decoder copies from, outside the lock; only the decoder's thread
  // touches it (and SubmitWhole, before the decoder can see the feed).
  Piece current_;
};

}  // namespace wn6::update
