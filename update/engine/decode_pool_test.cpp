#include "update/engine/decode_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/read_all.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

using namespace std::chrono_literals;

// Hands `bytes` to the feed in pieces of `piece` bytes, then ends it. False when the
// decoder left first.
bool FeedAll(DecodePool::Feed& feed, const std::string& bytes, std::size_t piece,
             const std::stop_token& token = {}) {
  for (std::size_t at = 0; at < bytes.size();) {
    DecodePool::Buffer buffer = feed.Take(std::min(piece, bytes.size() - at), token);
    if (!buffer.bytes) return false;
    const std::size_t size = std::min({piece, bytes.size() - at, buffer.capacity});
    std::memcpy(buffer.bytes.get(), bytes.data() + at, size);
    if (!feed.Push(std::move(buffer), size)) return false;
    at += size;
  }
  feed.End();
  return true;
}

std::string Pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 251);
  return bytes;
}

// Counts decoders inside at once and lets them go once `wanted` are in.
class Gathering {
 public:
  explicit Gathering(int wanted) : wanted_(wanted) {}
  bool ArriveAndWait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    return changed_.wait_for(lock, limit, [this] { return inside_ >= wanted_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  const int wanted_;
};

// Holds the pool's only decoder in a job until Release, so nothing else is read meanwhile
// (writing in `origin`'s folder).
class BusyDecoder {
 public:
  explicit BusyDecoder(DecodePool& pool, DecodePool::Origin origin = {})
      : job_(pool.Submit(
            [this](DecodePool::Feed&) {
              std::unique_lock lock(mutex_);
              started_ = true;
              changed_.notify_all();
              changed_.wait(lock, [this] { return released_; });
            },
            origin)) {}
  BusyDecoder(const BusyDecoder&) = delete;
  BusyDecoder& operator=(const BusyDecoder&) = delete;
  // A failed expectation must not leave the pool's thread waiting for ever.
  ~BusyDecoder() { Release(); }

  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  void WaitDone() { job_->WaitDone(); }
  bool Done() const { return job_->Done(); }
  void WaitStarted() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
  std::shared_ptr<DecodePool::Feed> job_;
};

// A Take on `feed` that must wait: stopped after `wait`, it throws OperationCanceled.
void ExpectTakeWaits(DecodePool::Feed& feed, std::chrono::milliseconds wait = 50ms) {
  std::stop_source stop;
  std::jthread stopper([&stop, wait] {
    std::this_thread::sleep_for(wait);
    stop.request_stop();
  });
  EXPECT_THROW(feed.Take(DecodePool::kPieceSize, stop.get_token()), OperationCanceled);
}

TEST(DecodePoolTest, FeedsOfOneConnectionAreDecodedAtOnceOnEveryThread) {
  constexpr int kThreads = 4;
  DecodePool pool(kThreads);
  Gathering all(kThreads);
  std::vector<std::string> read(kThreads);
  std::vector<int> together(kThreads, 0);
  std::vector<std::shared_ptr<DecodePool::Feed>> feeds;
  for (int i = 0; i < kThreads; ++i) {
    feeds.push_back(pool.Submit([&, i](DecodePool::Feed& input) {
      read[i] = testing::ReadAll(input);
      together[i] = all.ArriveAndWait(10s) ? 1 : 0;
    }));
  }
  // One thread feeds them all, one after the other, as a connection does.
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(FeedAll(*feeds[i], Pattern(300'000 + i, static_cast<char>(i)), 70'000));
  }
  for (auto& feed : feeds) feed->WaitDone();

  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(read[i], Pattern(300'000 + i, static_cast<char>(i))) << i;
    EXPECT_EQ(together[i], 1) << "decoder " << i << " never saw the others beside it";
  }
}

TEST(DecodePoolTest, AConnectionWaitsOnceTheBudgetIsSpent) {
  // The only decoder is busy, so nothing is read: the feeds fill the budget, and the next
  // piece waits (until its token stops).
  DecodePool pool(1, 2 * DecodePool::kPieceSize);
  BusyDecoder busy(pool);
  std::string read;
  auto queued = pool.Submit([&](DecodePool::Feed& input) { read = testing::ReadAll(input); });
  const std::string bytes = Pattern(3 * DecodePool::kPieceSize, 'q');
  for (int i = 0; i < 2; ++i) {
    DecodePool::Buffer buffer = queued->Take(DecodePool::kPieceSize, {});
    std::memcpy(buffer.bytes.get(), bytes.data() + i * DecodePool::kPieceSize,
                DecodePool::kPieceSize);
    ASSERT_TRUE(queued->Push(std::move(buffer), DecodePool::kPieceSize));
  }
  ExpectTakeWaits(*queued);

  busy.Release();
  // Once the decoder reads, the budget comes back and the rest goes through.
  DecodePool::Buffer rest = queued->Take(DecodePool::kPieceSize, {});
  std::memcpy(rest.bytes.get(), bytes.data() + 2 * DecodePool::kPieceSize, DecodePool::kPieceSize);
  EXPECT_TRUE(queued->Push(std::move(rest), DecodePool::kPieceSize));
  queued->End();
  busy.WaitDone();
  queued->WaitDone();
  EXPECT_EQ(read, bytes);
}

TEST(DecodePoolTest, PiecesBeingFilledCountAgainstTheBudgetUntilHandedOverOrGivenBack) {
  // As many connections as pieces in the budget each fill one for a feed nobody reads yet:
  // the next connection waits, however many there are, until one gives its piece back.
  DecodePool pool(1, 2 * DecodePool::kPieceSize);
  BusyDecoder busy(pool);
  std::vector<std::shared_ptr<DecodePool::Feed>> feeds;
  for (int i = 0; i < 3; ++i)
    feeds.push_back(pool.Submit([](DecodePool::Feed& input) { testing::ReadAll(input); }));
  DecodePool::Buffer first = feeds[0]->Take(DecodePool::kPieceSize, {});
  DecodePool::Buffer second = feeds[1]->Take(DecodePool::kPieceSize, {});
  ExpectTakeWaits(*feeds[2]);
  feeds[1]->GiveBack(std::move(second));
  DecodePool::Buffer third = feeds[2]->Take(DecodePool::kPieceSize, {});
  EXPECT_NE(third.bytes, nullptr);

  ASSERT_TRUE(feeds[0]->Push(std::move(first), 1));
  ASSERT_TRUE(feeds[2]->Push(std::move(third), 1));
  busy.Release();
  for (auto& feed : feeds) feed->End();
  busy.WaitDone();
  for (auto& feed : feeds) feed->WaitDone();
}

TEST(DecodePoolTest, ADecoderNeverWaitsForAConnectionThatWaitsForTheBudget) {
  // One decoder, a budget of a single piece, two connections: the decoder reads the first
  // feed while the second connection has spent the budget on a feed nobody reads yet. The
  // first feed must still get its pieces, or nothing could move.
  DecodePool pool(1, DecodePool::kPieceSize);
  const std::string first_bytes = Pattern(5 * DecodePool::kPieceSize + 7, 'a');
  const std::string second_bytes = Pattern(4 * DecodePool::kPieceSize, 'b');
  std::string first_read;
  std::string second_read;
  auto first = pool.Submit([&](DecodePool::Feed& input) { first_read = testing::ReadAll(input); });
  auto second =
      pool.Submit([&](DecodePool::Feed& input) { second_read = testing::ReadAll(input); });
  std::jthread second_connection(
      [&] { EXPECT_TRUE(FeedAll(*second, second_bytes, DecodePool::kPieceSize)); });
  EXPECT_TRUE(FeedAll(*first, first_bytes, DecodePool::kPieceSize));
  second_connection.join();
  first->WaitDone();
  second->WaitDone();
  EXPECT_EQ(first_read, first_bytes);
  EXPECT_EQ(second_read, second_bytes);
}

// Counts the calls of a room and waits for them, as a receiving thread would be woken.
class Room {
 public:
  const std::function<void()>& Call() const { return call_; }
  int Calls() const { return calls_.load(); }
  bool WaitCalled() const {
    for (int i = 0; i < 500 && calls_.load() == 0; ++i) std::this_thread::sleep_for(2ms);
    return calls_.load() > 0;
  }

 private:
  std::atomic<int> calls_{0};
  const std::function<void()> call_ = [this] { ++calls_; };
};

TEST(DecodePoolTest, AConnectionThatMustNotWaitIsCalledBackOnceItsPieceFits) {
  // The only decoder is busy and the budget spent: asked without waiting, a feed's piece
  // and a whole frame's are refused, and their rooms are called once the budget comes back;
  // a room forgotten before that never is.
  DecodePool pool(1, 2 * DecodePool::kPieceSize);
  BusyDecoder busy(pool);
  auto feed = pool.Submit([](DecodePool::Feed& input) { testing::ReadAll(input); });
  DecodePool::Buffer first = pool.TakeWhole(DecodePool::kPieceSize, {});
  DecodePool::Buffer second = pool.TakeWhole(DecodePool::kPieceSize, {});
  Room feed_room;
  Room whole_room;
  Room forgotten;
  bool left = true;
  EXPECT_EQ(feed->TryTake(DecodePool::kPieceSize, feed_room.Call(), left).bytes, nullptr);
  EXPECT_FALSE(left);
  EXPECT_EQ(pool.TryTakeWhole(DecodePool::kPieceSize, whole_room.Call()).bytes, nullptr);
  EXPECT_EQ(pool.TryTakeWhole(DecodePool::kPieceSize, forgotten.Call()).bytes, nullptr);
  pool.ForgetRoom(forgotten.Call());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(feed_room.Calls() + whole_room.Calls(), 0) << "nothing fits yet";

  pool.GiveBack(std::move(first));
  pool.GiveBack(std::move(second));
  EXPECT_TRUE(feed_room.WaitCalled());
  EXPECT_TRUE(whole_room.WaitCalled());
  EXPECT_EQ(feed_room.Calls(), 1);
  EXPECT_EQ(whole_room.Calls(), 1);
  EXPECT_EQ(forgotten.Calls(), 0);
  DecodePool::Buffer piece = feed->TryTake(DecodePool::kPieceSize, feed_room.Call(), left);
  ASSERT_NE(piece.bytes, nullptr);
  ASSERT_TRUE(feed->Push(std::move(piece), 1));
  feed->End();
  busy.Release();
  busy.WaitDone();
  feed->WaitDone();
}

TEST(DecodePoolTest, AWholeFrameComesWithItsBytesAndQueuesOnlyUpToItsShare) {
  // The only decoder is busy: whole frames queue up to their share, then the next waits
  // until the queue is down to half, and every frame still reaches its decoder intact.
  DecodePool pool(1);
  BusyDecoder busy(pool);
  constexpr std::size_t kShare = DecodePool::kWholeQueuedPerThread;
  std::vector<std::string> read(kShare + 1);
  std::vector<std::shared_ptr<DecodePool::Feed>> feeds;
  auto submit = [&](std::size_t i) {
    const std::string bytes = Pattern(1000 + i, static_cast<char>(i));
    DecodePool::Buffer buffer = pool.TakeWhole(bytes.size(), {});
    std::memcpy(buffer.bytes.get(), bytes.data(), bytes.size());
    feeds.push_back(
        pool.SubmitWhole([&read, i](DecodePool::Feed& input) { read[i] = testing::ReadAll(input); },
                         std::move(buffer), bytes.size()));
  };
  for (std::size_t i = 0; i < kShare; ++i) submit(i);
  {
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    EXPECT_THROW(pool.TakeWhole(10, stop.get_token()), OperationCanceled);
  }
  busy.Release();
  submit(kShare);
  for (auto& feed : feeds) feed->WaitDone();
  busy.WaitDone();
  for (std::size_t i = 0; i <= kShare; ++i) {
    EXPECT_EQ(read[i], Pattern(1000 + i, static_cast<char>(i))) << i;
  }
}

TEST(DecodePoolTest, AWholeFramesPieceGivenBackReturnsItsBudget) {
  DecodePool pool(1, DecodePool::kSmallPieceSize);
  DecodePool::Buffer first = pool.TakeWhole(100, {});
  EXPECT_EQ(first.capacity, DecodePool::kSmallPieceSize);
  {
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    EXPECT_THROW(pool.TakeWhole(100, stop.get_token()), OperationCanceled);
  }
  pool.GiveBack(std::move(first));
  // A frame larger than a small piece gets a large one.
  EXPECT_EQ(pool.TakeWhole(DecodePool::kSmallPieceSize + 1, {}).capacity, DecodePool::kPieceSize);
}

TEST(DecodePoolTest, TheConnectionsErrorAndTheDecodersDepartureReachTheOtherSide) {
  DecodePool pool(2);
  {
    // An abort: the decoder gets the bytes before it, then the error.
    std::string read;
    std::string error;
    auto feed = pool.Submit([&](DecodePool::Feed& input) {
      char buffer[16];
      try {
        for (std::size_t n; (n = input.Read(buffer, {})) > 0;) read.append(buffer, n);
      } catch (const IOException& e) {
        error = e.Message();
      }
    });
    DecodePool::Buffer buffer = feed->Take(5, {});
    std::memcpy(buffer.bytes.get(), "hello", 5);
    ASSERT_TRUE(feed->Push(std::move(buffer), 5));
    feed->Abort(std::make_exception_ptr(EndOfStreamException("connection ended inside a file")));
    feed->WaitDone();
    EXPECT_EQ(read, "hello");
    EXPECT_EQ(error, "connection ended inside a file");
  }
  {
    // A decoder that leaves without reading everything: the connection stops.
    auto feed = pool.Submit([](DecodePool::Feed&) {});
    feed->WaitDone();
    EXPECT_TRUE(feed->Done());
    EXPECT_FALSE(FeedAll(*feed, Pattern(1000, 'x'), 100));
  }
  {
    // A decoder waiting for bytes wakes on its token.
    std::stop_source stop;
    bool canceled = false;
    auto feed = pool.Submit([&](DecodePool::Feed& input) {
      char buffer[16];
      try {
        input.Read(buffer, stop.get_token());
      } catch (const OperationCanceled&) {
        canceled = true;
      }
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(feed->Done());
    stop.request_stop();
    feed->WaitDone();
    EXPECT_TRUE(canceled);
  }
}

TEST(DecodePoolTest, ADecoderMayBorrowThePiecesInsteadOfCopyingThem) {
  // Lent bytes stay the decoder's until its next call; the budget of one piece is enough
  // for many pieces, so each comes back once the decoder moves on.
  DecodePool pool(1, DecodePool::kPieceSize);
  const std::string bytes = Pattern(6 * DecodePool::kPieceSize + 11, 'l');
  std::string read;
  std::string error;
  auto feed = pool.Submit([&](DecodePool::Feed& input) {
    try {
      for (std::span<const char> lent; !(lent = input.Lend(1000, {})).empty();)
        read.append(lent.data(), lent.size());
      input.Lend(1, {});  // at the end it stays at the end
    } catch (const Exception& e) {
      error = e.Message();
    }
  });
  EXPECT_TRUE(FeedAll(*feed, bytes, DecodePool::kPieceSize));
  feed->WaitDone();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(read == bytes);
}

// Queues whole frames through lanes and notes the order their decoders start in.
class StartOrder {
 public:
  explicit StartOrder(DecodePool& pool) : pool_(pool) {}

  // Queues a frame named `name` (without waiting for room: the test leaves room for it).
  void Queue(DecodePool::Lane& lane, FolderKey folder, std::string name) {
    DecodePool::Buffer buffer = pool_.TakeWhole(1, {}, &lane);
    feeds_.push_back(pool_.SubmitWhole(
        [this, name = std::move(name)](DecodePool::Feed& input) {
          testing::ReadAll(input);
          std::lock_guard lock(mutex_);
          started_.push_back(name);
        },
        std::move(buffer), 1, {&lane, folder}));
  }
  std::vector<std::string> WaitAll() {
    for (auto& feed : feeds_) feed->WaitDone();
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  DecodePool& pool_;
  std::vector<std::shared_ptr<DecodePool::Feed>> feeds_;
  std::mutex mutex_;
  std::vector<std::string> started_;
};

constexpr FolderKey kFolderA = 1;
constexpr FolderKey kFolderB = 2;
constexpr FolderKey kFolderC = 3;

TEST(DecodePoolTest, AFreeDecoderTakesAFrameOfAFolderNobodyWritesIn) {
  // Both decoders are busy, one of them in folder A. The first connection queued frames of
  // A, the second of B: the decoder that comes free starts on B, and within each
  // connection the frames keep their order.
  DecodePool pool(2);
  BusyDecoder in_a(pool, {nullptr, kFolderA});
  BusyDecoder in_c(pool, {nullptr, kFolderC});
  in_a.WaitStarted();
  in_c.WaitStarted();
  StartOrder order(pool);
  DecodePool::Lane first(pool);
  DecodePool::Lane second(pool);
  order.Queue(first, kFolderA, "a1");
  order.Queue(first, kFolderA, "a2");
  order.Queue(second, kFolderB, "b1");
  order.Queue(second, kFolderB, "b2");
  in_c.Release();
  // All on the decoder that came free: A's frames wait for nothing but B's.
  EXPECT_EQ(order.WaitAll(), (std::vector<std::string>{"b1", "b2", "a1", "a2"}));
  in_a.Release();
  in_c.WaitDone();
  in_a.WaitDone();
}

TEST(DecodePoolTest, AFrameWhoseFolderStaysBusyIsStillTaken) {
  // One decoder writes in folder A until the end. The other prefers the second
  // connection's frames of folder B, but not for ever: the first connection's frame of A
  // goes next once it has been passed over its share of times, while the decoder in A is
  // still busy and frames of B still wait.
  DecodePool pool(2);
  BusyDecoder in_a(pool, {nullptr, kFolderA});
  StartOrder order(pool);
  {
    BusyDecoder in_c(pool, {nullptr, kFolderC});
    in_a.WaitStarted();
    in_c.WaitStarted();
    DecodePool::Lane first(pool);
    DecodePool::Lane second(pool);
    order.Queue(first, kFolderA, "a");
    // As many as the second lane may queue (two lanes share 16 a thread).
    for (std::size_t i = 0; i < DecodePool::kWholeQueuedPerThread; ++i) {
      order.Queue(second, kFolderB, "b" + std::to_string(i));
    }
    in_c.Release();
    const std::vector<std::string> started = order.WaitAll();
    const auto a = std::find(started.begin(), started.end(), "a");
    ASSERT_NE(a, started.end());
    EXPECT_GT(a - started.begin(), 0) << "a frame of the busy folder went first";
    EXPECT_LE(a - started.begin(), DecodePool::kPassedOverPerThread * pool.Threads());
    EXPECT_FALSE(in_a.Done()) << "the frame waited for its folder to be free";
    in_c.WaitDone();
  }
  in_a.Release();
  in_a.WaitDone();
}

TEST(DecodePoolTest, EachLaneQueuesWholeFramesUpToItsOwnShare) {
  // The only decoder is busy. A connection that has queued its share waits, and another
  // connection still queues; a lane that ends with frames queued leaves them to be decoded.
  DecodePool pool(1);
  BusyDecoder busy(pool);
  busy.WaitStarted();
  StartOrder order(pool);
  DecodePool::Lane waiting(pool);
  {
    DecodePool::Lane other(pool);
    const std::size_t share = DecodePool::kWholeQueuedPerThread / 2;
    for (std::size_t i = 0; i < share; ++i) order.Queue(waiting, kFolderA, "a");
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    EXPECT_THROW(pool.TakeWhole(1, stop.get_token(), &waiting), OperationCanceled);
    order.Queue(other, kFolderB, "b");
  }
  // Alone now, the waiting lane has the whole queue to itself.
  order.Queue(waiting, kFolderA, "a");
  busy.Release();
  const std::vector<std::string> started = order.WaitAll();
  EXPECT_EQ(std::count(started.begin(), started.end(), "a"),
            static_cast<std::ptrdiff_t>(DecodePool::kWholeQueuedPerThread / 2 + 1));
  EXPECT_EQ(std::count(started.begin(), started.end(), "b"), 1);
  busy.WaitDone();
}

}  // namespace
}  // namespace wn6::update
