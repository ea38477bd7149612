#include "testing/holding_sink.h"

namespace wn6::testing {

HoldingSink::HoldingSink(std::int64_t refuse_after, std::chrono::milliseconds hold)
    : refuse_after_(refuse_after), hold_(hold) {}

HoldingSink::~HoldingSink() {
  if (room_thread_.joinable()) room_thread_.join();
}

std::size_t HoldingSink::Take(std::span<const char> bytes, const std::function<void()>& room) {
  if (observe_) observe_();
  std::lock_guard lock(mutex_);
  offers_.push_back(bytes);
  rooms_.push_back(&room);
  std::size_t count = bytes.size();
  const auto held = static_cast<std::int64_t>(taken_.size());
  if (refuse_after_ >= held && refuse_after_ < held + static_cast<std::int64_t>(count)) {
    count = static_cast<std::size_t>(refuse_after_ - held);
    refuse_after_ = -1;
    ++refusals_;
    room_thread_ = std::thread([this, &room] {
      std::this_thread::sleep_for(hold_);
      room();
    });
  }
  taken_.append(bytes.data(), count);
  return count;
}

std::string HoldingSink::Taken() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

int HoldingSink::Refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

std::vector<std::span<const char>> HoldingSink::Offers() const {
  std::lock_guard lock(mutex_);
  return offers_;
}

std::vector<const std::function<void()>*> HoldingSink::Rooms() const {
  std::lock_guard lock(mutex_);
  return rooms_;
}

}  // namespace wn6::testing
