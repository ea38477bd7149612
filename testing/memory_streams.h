#pragma once

// In-memory streams for tests: a source that hands out its bytes in chunks of a chosen size
// (and remembers how much each read asked for), and a sink that keeps what it was given.

#include <cstddef>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "update/base/stream.h"

namespace wn6::testing {

class MemoryReadStream : public update::ReadStream {
 public:
  // Each read delivers at most `max_chunk` bytes (0: no limit).
  explicit MemoryReadStream(std::string bytes, std::size_t max_chunk = 0);

  std::size_t Read(std::span<char> buffer, std::stop_token token) override;

  // The buffer size asked for by each read, in order.
  const std::vector<std::size_t>& Requests() const { return requests_; }
  std::size_t Position() const { return position_; }

 private:
  std::string bytes_;
  std::size_t max_chunk_;
  std::size_t position_ = 0;
  std::vector<std::size_t> requests_;
};

// A source that lends its bytes, each time through the same scratch memory, which the next
// call overwrites: a reader that keeps lent bytes past that reads the wrong ones.
class LendingMemoryStream : public update::ReadStream, public update::LendingStream {
 public:
  // Each call delivers at most `max_chunk` bytes (0: no limit).
  explicit LendingMemoryStream(std::string bytes, std::size_t max_chunk = 0);

  std::size_t Read(std::span<char> buffer, std::stop_token token) override;
  bool Lends() const override { return true; }
  std::span<const char> Lend(std::size_t max, std::stop_token token) override;

  // The most asked for by each call, in order.
  const std::vector<std::size_t>& Requests() const { return requests_; }

 private:
  std::string bytes_;
  std::size_t max_chunk_;
  std::size_t position_ = 0;
  std::string scratch_;
  std::vector<std::size_t> requests_;
};

class StringWriteStream : public update::WriteStream {
 public:
  void Write(std::span<const char> data, std::stop_token token) override;

  const std::string& Bytes() const { return bytes_; }
  std::size_t Writes() const { return writes_; }

 private:
  std::string bytes_;
  std::size_t writes_ = 0;
};

}  // namespace wn6::testing
