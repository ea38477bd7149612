#pragma once

// A read-only view of exactly N bytes of another stream: one frame's compressed bytes inside a
// range response, the gap between two frames, one file of a known size. The view never reads
// past its N bytes and turns an inner stream that ends early into an error, so a short
// response can never pass as a short file.

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>

#include "update/base/stream.h"

namespace wn6::update {

class BoundedStream : public ReadStream, public LendingStream {
 public:
  // Receives the byte count of every successful read; it runs on the reading thread.
  using OnRead = std::function<void(std::int32_t)>;

  // `inner` is not owned and must outlive the view. Throws ArgumentOutOfRangeException for a
  // negative length.
  BoundedStream(ReadStream& inner, std::int64_t length, OnRead on_read = {});

  // One read of at most the remaining bytes. Returns 0 once the view is exhausted (or for an
  // empty buffer) without touching the inner stream; throws EndOfStreamException "connection ended
  // inside a file" when the inner stream ends first (the remaining count is left as it was).
  std::size_t Read(std::span<char> buffer, std::stop_token token) override;

  // Lends when the inner stream lends, by the same rules as Read.
  bool Lends() const override { return lending_ != nullptr; }
  std::span<const char> Lend(std::size_t max, std::stop_token token) override;

  // Reads and discards everything that remains; returns how many bytes remained.
  std::int64_t Drain(std::stop_token token);

  std::int64_t Length() const { return length_; }
  std::int64_t Position() const { return length_ - remaining_; }
  std::int64_t Remaining() const { return remaining_; }

 private:
  // The count of a read that brought `got` bytes; throws when the inner stream ended.
  void Count(std::size_t got);

  ReadStream& inner_;
  LendingStream* const lending_;
  OnRead on_read_;
  std::int64_t length_;
  std::int64_t remaining_;
};

}  // namespace wn6::update
