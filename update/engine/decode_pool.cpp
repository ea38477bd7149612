/*
 * Runs queued decodes on a fixed set of threads and bounds the compressed bytes held for them. A
 * connection takes a buffer, fills it and hands it over, as one whole frame or piece by piece
 * through a feed; Serve picks a task and runs its decode, which pulls the bytes back out through
 * Read or Lend. One mutex guards the queues, the budget count and the state of the feeds. Steps
 * that make room collect the rooms to call in due_, and their callers run CallDue before letting
 * the lock go, so no due call is left behind.
 */
#include "update/engine/decode_pool.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "update/base/errors.h"
#include "update/base/stop_wake.h"

namespace wn6::update {

// A budget below 1 is raised to 1, which still lets work go on: Fits accepts a piece of any cost
// while nothing is held.
DecodePool::DecodePool(int threads, std::int64_t budget)
    : budget_(std::max<std::int64_t>(budget, 1)) {
  const int count = std::max(1, threads);
  threads_.reserve(static_cast<std::size_t>(count));
  try {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Serve(); });
  } catch (...) {
    // No more threads to be had: the ones started serve. Without any, nothing could decode.
    if (threads_.empty()) throw;
  }
  // Both limits follow from the threads really started, so they can only be set here, and under
  // the lock because those threads already run. With 4 threads, 64 whole frames may queue and a
  // front may be passed over 16 times.
  std::lock_guard lock(mutex_);
  whole_queue_limit_ = kWholeQueuedPerThread * threads_.size();
  max_passed_over_ = static_cast<std::uint32_t>(kPassedOverPerThread * threads_.size());
}

DecodePool::~DecodePool() {
  {
    // Set under the lock, so a decoder about to sleep cannot miss it. Decoders return only once
    // queued_ is 0, so tasks still queued are run first.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  tasks_changed_.notify_all();
  threads_.clear();  // joins
}

std::shared_ptr<DecodePool::Feed> DecodePool::Submit(Decode decode, Origin origin) {
  auto feed = std::make_shared<Feed>(*this);
  {
    std::lock_guard lock(mutex_);
    Enqueue(QueueOf(origin.lane), Task{feed, std::move(decode), origin.folder}, false);
  }
  tasks_changed_.notify_one();
  return feed;
}

DecodePool::Queue& DecodePool::QueueOf(Lane* lane) { return lane ? lane->queue_ : own_; }

void DecodePool::Enqueue(Queue& queue, Task task, bool whole) {
  queue.tasks.push_back(std::move(task));
  if (whole) ++queue.whole_queued;
  ++queued_;
}

// The pool's own queue is not counted as a lane. With a limit of 64 and 3 lanes each gets 21;
// without lanes the own queue gets all 64. The minimum of 1 keeps every lane moving when there are
// more lanes than places.
std::size_t DecodePool::WholeShare() const {
  const std::size_t lanes = std::max<std::size_t>(1, queues_.size() - 1);
  return std::max<std::size_t>(1, whole_queue_limit_ / lanes);
}

// A share of 21 wakes at 10 or fewer queued; a share of 1 only when the queue is empty.
bool DecodePool::WholeRoomIn(const Queue& queue) const {
  return queue.whole_queued <= WholeShare() / 2;
}

DecodePool::Buffer DecodePool::TakeWhole(std::size_t size, const std::stop_token& token,
                                         Lane* lane) {
  const std::size_t capacity = WholeCapacity(size);
  WholeWaiter waiter;
  waiter.cost = static_cast<std::int64_t>(capacity);
  waiter.queue = &QueueOf(lane);
  Buffer buffer;
  {
    const StopWake wake(token, mutex_, waiter.changed);
    std::unique_lock lock(mutex_);
    const auto may_go = [&] { return WholeFits(*waiter.queue, waiter.cost); };
    if (!may_go()) {
      // The list points at an object on this stack, so the entry must be gone before this function
      // returns or throws.
      waiting_whole_.push_back(&waiter);
      waiter.changed.wait(lock, [&] { return may_go() || token.stop_requested(); });
      std::erase(waiting_whole_, &waiter);
    }
    // Asked again because the wait also ends on a stop. When there is room as well, the buffer is
    // still granted.
    if (!may_go()) throw OperationCanceled();
    buffer = Hold(capacity);
  }
  return WithMemory(std::move(buffer));
}

DecodePool::Buffer DecodePool::TryTakeWhole(std::size_t size, const std::function<void()>& room,
                                            Lane* lane) {
  const std::size_t capacity = WholeCapacity(size);
  const auto cost = static_cast<std::int64_t>(capacity);
  Buffer buffer;
  {
    std::lock_guard lock(mutex_);
    const Queue& queue = QueueOf(lane);
    if (!WholeFits(queue, cost)) {
      // A room is known by the address of its function, so repeated refusals with the same one
      // leave a single entry and lead to a single call.
      const auto same = [&](const WholeRoom& waiter) { return waiter.room == &room; };
      if (std::none_of(waiting_whole_rooms_.begin(), waiting_whole_rooms_.end(), same)) {
        waiting_whole_rooms_.push_back(WholeRoom{cost, &room, &queue});
      }
      return {};
    }
    buffer = Hold(capacity);
  }
  return WithMemory(std::move(buffer));
}

void DecodePool::CallDue(std::unique_lock<std::mutex>& lock) {
  if (due_.empty()) return;
  // Swapped out under the lock, so no other thread calls the same rooms. calling_ goes up before
  // the unlock, which is how ForgetRoom learns that calls are under way.
  std::vector<const std::function<void()>*> due;
  due.swap(due_);
  ++calling_;
  lock.unlock();
  for (const std::function<void()>* room : due) (*room)();
  lock.lock();
  if (--calling_ == 0) calls_done_.notify_all();
}

void DecodePool::ForgetRoom(const std::function<void()>& room) {
  std::unique_lock lock(mutex_);
  std::erase(due_, &room);
  // A room taken from due_ by another thread may be being called right now.
  calls_done_.wait(lock, [this] { return calling_ == 0; });
  std::erase_if(waiting_whole_rooms_,
                [&](const WholeRoom& waiter) { return waiter.room == &room; });
  std::erase_if(waiting_, [&](Feed* feed) {
    if (feed->room_ != &room) return false;
    feed->room_ = nullptr;
    return true;
  });
}

std::shared_ptr<DecodePool::Feed> DecodePool::SubmitWhole(Decode decode, Buffer bytes,
                                                          std::size_t size, Origin origin) {
  auto feed = std::make_shared<Feed>(*this);
  // Before the feed is queued, so no decoder sees it yet.
  feed->current_ = Feed::Piece{std::move(bytes), size, 0};
  feed->whole_ = true;
  feed->ended_ = true;
  {
    std::lock_guard lock(mutex_);
    Enqueue(QueueOf(origin.lane), Task{feed, std::move(decode), origin.folder}, true);
  }
  tasks_changed_.notify_one();
  return feed;
}

void DecodePool::GiveBack(Buffer bytes) {
  if (!bytes.bytes) return;
  std::unique_lock lock(mutex_);
  // Lowered before WakeFitting, which measures the waiting pieces against held_.
  held_ -= static_cast<std::int64_t>(bytes.capacity);
  Recycle(std::move(bytes));
  WakeFitting();
  CallDue(lock);
}

DecodePool::Buffer DecodePool::Hold(std::size_t capacity) {
  held_ += static_cast<std::int64_t>(capacity);
  std::vector<Buffer>& spare = capacity == kPieceSize ? spare_ : spare_small_;
  // The piece counts from here on even without memory; WithMemory must follow once the lock is
  // released.
  if (spare.empty()) return Buffer{nullptr, capacity};
  Buffer buffer = std::move(spare.back());
  spare.pop_back();
  return buffer;
}

DecodePool::Buffer DecodePool::WithMemory(Buffer buffer) {
  // Counted already; made outside the lock, where a fresh block costs no one a wait.
  if (!buffer.bytes) buffer.bytes = std::make_unique_for_overwrite<char[]>(buffer.capacity);
  return buffer;
}

void DecodePool::Recycle(Buffer buffer) {
  (buffer.capacity == kPieceSize ? spare_ : spare_small_).push_back(std::move(buffer));
}

// Waking reserves nothing: each waiter is measured against the same held_, so several may be woken
// for room that suffices for one. Those that come too late find their condition false and wait on,
// or are refused again and leave their room anew.
void DecodePool::WakeFitting() {
  // A waiting connection is woken; one that left a room instead has it called, and waits no
  // more.
  std::erase_if(waiting_, [&](Feed* feed) {
    if (!Fits(feed->push_cost_)) return false;
    if (feed->room_ == nullptr) {
      feed->space_changed_.notify_all();
      return false;
    }
    due_.push_back(std::exchange(feed->room_, nullptr));
    return true;
  });
  for (WholeWaiter* waiter : waiting_whole_) {
    if (WholeRoomIn(*waiter->queue) && Fits(waiter->cost)) waiter->changed.notify_all();
  }
  std::erase_if(waiting_whole_rooms_, [&](const WholeRoom& waiter) {
    if (!WholeRoomIn(*waiter.queue) || !Fits(waiter.cost)) return false;
    due_.push_back(waiter.room);
    return true;
  });
}

void DecodePool::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    tasks_changed_.wait(lock, [this] { return ending_ || queued_ > 0; });
    if (queued_ == 0) return;  // ending, and nothing left to run
    Task task = TakeNext();
    // Entered before the lock is let go, so the next decoder to choose already counts this folder
    // as busy.
    writing_.push_back(task.folder);
    task.feed->Started();
    CallDue(lock);
    lock.unlock();
    task.decode(*task.feed);
    lock.lock();
    // Removes one entry only, as other decoders may be writing in the same folder.
    writing_.erase(std::find(writing_.begin(), writing_.end(), task.folder));
    task.feed->Left();
    // The task is destroyed at the end of this pass with the lock held, so what a decode captured
    // must not call into the pool from its destructor.
    CallDue(lock);
  }
}

// fronts_ and front_queues_ are filled in step, so the index ChooseFront returns serves for both.
// Serve calls this only with queued_ above 0, so there is at least one front.
DecodePool::Task DecodePool::TakeNext() {
  fronts_.clear();
  front_queues_.clear();
  for (Queue* queue : queues_) {
    if (queue->tasks.empty()) continue;
    fronts_.push_back(QueuedFront{queue->tasks.front().folder, queue->passed_over});
    front_queues_.push_back(queue);
  }
  const std::size_t chosen = ChooseFront(fronts_, writing_, max_passed_over_);
  // Counts the chosen queue too; the reset below undoes that.
  for (Queue* queue : front_queues_) ++queue->passed_over;
  Queue& queue = *front_queues_[chosen];
  queue.passed_over = 0;  // its next task starts afresh
  Task task = std::move(queue.tasks.front());
  queue.tasks.pop_front();
  --queued_;
  if (task.feed->whole_) {
    --queue.whole_queued;
    // The lane now has one whole frame fewer, which may bring it down to half its share.
    WakeFitting();
  }
  return task;
}

DecodePool::Lane::Lane(DecodePool& pool) : pool_(pool) {
  std::lock_guard lock(pool_.mutex_);
  pool_.queues_.push_back(&queue_);
}

// No TakeWhole may still wait on this lane and no room may be left for it, since both keep a
// pointer to its queue. queued_ stays as it is, because the tasks only change queues.
DecodePool::Lane::~Lane() {
  std::unique_lock lock(pool_.mutex_);
  std::erase(pool_.queues_, &queue_);
  for (Task& task : queue_.tasks) pool_.own_.tasks.push_back(std::move(task));
  pool_.own_.whole_queued += queue_.whole_queued;
  // The other lanes' shares grew.
  pool_.WakeFitting();
  pool_.CallDue(lock);
}

void DecodePool::Feed::WakeConnection() {
  if (pushing_) space_changed_.notify_all();
  CallRoom();
}

// True for a feed whose decoder has left, so that a waiting connection wakes to learn it; callers
// check left_ before they take a piece. An emptied feed being read may go over the budget.
bool DecodePool::Feed::MayTake() const {
  return left_ || (reading_ && pieces_.empty()) || pool_.Fits(push_cost_);
}

void DecodePool::Feed::CallRoom() {
  if (room_ == nullptr || !MayTake()) return;
  const std::function<void()>* room = room_;
  room_ = nullptr;
  // room_ and the entry in waiting_ go together, so one refusal brings one call and no pointer to
  // this feed stays behind.
  std::erase(pool_.waiting_, this);
  pool_.due_.push_back(room);
}

void DecodePool::Feed::Started() {
  reading_ = true;
  WakeConnection();
}

void DecodePool::Feed::Release(Piece& piece) {
  Release(piece.buffer);
  piece = Piece{};
}

void DecodePool::Feed::Release(Buffer& buffer) {
  // Lets an empty or already released buffer pass, so nothing is subtracted twice. The reset below
  // matters because moving a Buffer leaves its capacity in place.
  if (!buffer.bytes) return;
  pool_.held_ -= static_cast<std::int64_t>(buffer.capacity);
  pool_.Recycle(std::move(buffer));
  buffer = Buffer{};
  pool_.WakeFitting();
}

void DecodePool::Feed::Left() {
  // Set first, so the connection woken below sees that nothing more is wanted. The release order
  // pairs with the acquire in Done: whoever sees true also sees what the decode wrote.
  left_.store(true, std::memory_order_release);
  Release(current_);
  for (Piece& piece : pieces_) Release(piece);
  pieces_.clear();
  WakeConnection();
  done_changed_.notify_all();
}

// The piece may be smaller than wanted: 100 KiB gets a 256 KiB piece, but 40 KiB gets one of 16
// KiB, and the connection takes again for the rest.
DecodePool::Buffer DecodePool::Feed::Take(std::size_t wanted, const std::stop_token& token) {
  const std::size_t capacity = StreamCapacity(wanted);
  Buffer buffer;
  {
    const StopWake wake(token, pool_.mutex_, space_changed_);
    std::unique_lock lock(pool_.mutex_);
    push_cost_ = static_cast<std::int64_t>(capacity);
    if (!MayTake()) {
      pushing_ = true;
      pool_.waiting_.push_back(this);
      space_changed_.wait(lock, [&] { return MayTake() || token.stop_requested(); });
      pushing_ = false;
      std::erase(pool_.waiting_, this);
    }
    if (!MayTake()) throw OperationCanceled();
    if (left_) return Buffer{};
    buffer = pool_.Hold(capacity);
  }
  return WithMemory(std::move(buffer));
}

DecodePool::Buffer DecodePool::Feed::TryTake(std::size_t wanted, const std::function<void()>& room,
                                             bool& left) {
  const std::size_t capacity = StreamCapacity(wanted);
  left = false;
  Buffer buffer;
  {
    std::lock_guard lock(pool_.mutex_);
    push_cost_ = static_cast<std::int64_t>(capacity);
    if (!MayTake()) {
      // A room already set means the feed is in waiting_ from an earlier refusal; the newer room
      // just replaces it.
      if (room_ == nullptr) pool_.waiting_.push_back(this);
      room_ = &room;
      return {};
    }
    if (left_) {
      left = true;
      return {};
    }
    buffer = pool_.Hold(capacity);
  }
  return WithMemory(std::move(buffer));
}

bool DecodePool::Feed::Push(Buffer bytes, std::size_t size) {
  {
    std::unique_lock lock(pool_.mutex_);
    // An empty piece must not be queued: Read would return 0 for it, which the decoder takes for
    // the end of the stream.
    if (left_ || size == 0) {
      Release(bytes);
      pool_.CallDue(lock);
      return !left_;
    }
    pieces_.push_back(Piece{std::move(bytes), size, 0});
  }
  // Outside the lock, here and below: a decoder woken while it is held would only wait for
  // it. The connection keeps the feed, so it outlives the call.
  changed_.notify_all();
  return true;
}

void DecodePool::Feed::GiveBack(Buffer bytes) {
  std::unique_lock lock(pool_.mutex_);
  Release(bytes);
  pool_.CallDue(lock);
}

void DecodePool::Feed::End() {
  {
    std::lock_guard lock(pool_.mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void DecodePool::Feed::Abort(std::exception_ptr error) {
  {
    std::lock_guard lock(pool_.mutex_);
    // The first error is kept; later ones are dropped.
    if (!error_) error_ = std::move(error);
  }
  changed_.notify_all();
}

bool DecodePool::Feed::NextPiece(const std::stop_token& token) {
  // Needs no lock, as current_ belongs to the decoder's thread.
  if (current_.taken < current_.size) return true;
  // A whole frame has nothing more to come; its piece goes back when the decoder leaves.
  if (whole_) return false;
  const StopWake wake(token, pool_.mutex_, changed_);
  std::unique_lock lock(pool_.mutex_);
  Release(current_);
  // Before this waits: the room just made may be what the connection waits for.
  pool_.CallDue(lock);
  const auto ready = [&] { return !pieces_.empty() || ended_ || error_; };
  changed_.wait(lock, [&] { return ready() || token.stop_requested(); });
  // Pieces come before the end, an error or a stop, so bytes already pushed are still decoded.
  // When the feed has both ended and failed, the error wins.
  if (pieces_.empty()) {
    if (!ready()) throw OperationCanceled();
    if (error_) std::rethrow_exception(error_);
    return false;
  }
  current_ = std::move(pieces_.front());
  pieces_.pop_front();
  // The connection may hand over the next piece while this one is decoded.
  if (pieces_.empty()) WakeConnection();
  pool_.CallDue(lock);
  return true;
}

// Never joins two pieces: a 256 KiB piece read with a 100 KiB buffer gives 100, 100 and 56 KiB. A
// return of 0 means the end, or an empty buffer.
std::size_t DecodePool::Feed::Read(std::span<char> buffer, std::stop_token token) {
  if (buffer.empty() || !NextPiece(token)) return 0;
  // The copy runs outside the lock: a piece is the decoder's alone once taken.
  const std::size_t count = std::min(buffer.size(), current_.size - current_.taken);
  std::memcpy(buffer.data(), current_.buffer.bytes.get() + current_.taken, count);
  current_.taken += count;
  return count;
}

// The span is valid until the next Read or Lend, or until the decode returns.
std::span<const char> DecodePool::Feed::Lend(std::size_t max, std::stop_token token) {
  if (max == 0 || !NextPiece(token)) return {};
  // The piece goes back to the pool only at the next call, once the lent bytes are used.
  const std::size_t count = std::min(max, current_.size - current_.taken);
  const std::span<const char> lent(current_.buffer.bytes.get() + current_.taken, count);
  current_.taken += count;
  return lent;
}

void DecodePool::Feed::WaitDone() {
  if (Done()) return;
  std::unique_lock lock(pool_.mutex_);
  // The condition is checked under the lock that Left holds, so a decoder leaving just before the
  // wait is not missed.
  done_changed_.wait(lock, [this] { return Done(); });
}

}  // namespace wn6::update
