#pragma once

// A sink for pushed bodies in tests: keeps what it takes and how it was offered (each offer's
// memory and the room that came with it). With `refuse_after` it takes only that many bytes
// once, then calls the room back after `hold` from a thread of its own, as the decoders' pool
// does when it has room again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "update/base/stream.h"

namespace wn6::testing {

class HoldingSink final : public update::ByteSink {
 public:
  explicit HoldingSink(std::int64_t refuse_after = -1,
                       std::chrono::milliseconds hold = std::chrono::milliseconds(0));
  ~HoldingSink() override;

  // Runs on the pushing thread at each offer, before the sink takes anything.
  void OnEachOffer(std::function<void()> observe) { observe_ = std::move(observe); }

  std::size_t Take(std::span<const char> bytes, const std::function<void()>& room) override;

  std::string Taken() const;
  int Refusals() const;
  std::vector<std::span<const char>> Offers() const;
  std::vector<const std::function<void()>*> Rooms() const;

 private:
  mutable std::mutex mutex_;
  std::int64_t refuse_after_;
  const std::chrono::milliseconds hold_;
  std::function<void()> observe_;
  std::string taken_;
  int refusals_ = 0;
  std::vector<std::span<const char>> offers_;
  std::vector<const std::function<void()>*> rooms_;
  std::thread room_thread_;
};

}  // namespace wn6::testing
