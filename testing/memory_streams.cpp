/*
 * Serves and collects bytes in memory, so that tests can cut a source into chunks and see what its
 * reader asked for. Both sources limit a request first to the bytes left and then to the chunk
 * size, and move their position on by what they hand out, so an empty result means the end or a
 * request for nothing. The stop check comes first in each call, so a stopped one records and moves
 * nothing.
 */
#include "testing/memory_streams.h"

#include <algorithm>
#include <cstring>

#include "update/base/errors.h"

namespace wn6::testing {

MemoryReadStream::MemoryReadStream(std::string bytes, std::size_t max_chunk)
    : bytes_(std::move(bytes)), max_chunk_(max_chunk) {}

std::size_t MemoryReadStream::Read(std::span<char> buffer, std::stop_token token) {
  update::ThrowIfStopRequested(token);
  requests_.push_back(buffer.size());
  // Ten bytes with a chunk limit of 4, read into a buffer of 8, come out as 4, 4, 2 and then 0.
  std::size_t n = std::min(buffer.size(), bytes_.size() - position_);
  if (max_chunk_ != 0) n = std::min(n, max_chunk_);
  if (n != 0) std::memcpy(buffer.data(), bytes_.data() + position_, n);
  position_ += n;
  return n;
}

LendingMemoryStream::LendingMemoryStream(std::string bytes, std::size_t max_chunk)
    : bytes_(std::move(bytes)), max_chunk_(max_chunk) {}

std::size_t LendingMemoryStream::Read(std::span<char> buffer, std::stop_token token) {
  // Going through Lend keeps one position and one request list for copied and lent reads alike.
  const std::span<const char> lent = Lend(buffer.size(), std::move(token));
  std::copy(lent.begin(), lent.end(), buffer.begin());
  return lent.size();
}

std::span<const char> LendingMemoryStream::Lend(std::size_t max, std::stop_token token) {
  update::ThrowIfStopRequested(token);
  requests_.push_back(max);
  std::size_t n = std::min(max, bytes_.size() - position_);
  if (max_chunk_ != 0) n = std::min(n, max_chunk_);
  scratch_.assign(bytes_, position_, n);
  position_ += n;
  return scratch_;
}

void StringWriteStream::Write(std::span<const char> data, std::stop_token token) {
  update::ThrowIfStopRequested(token);
  bytes_.append(data.data(), data.size());
  ++writes_;
}

}  // namespace wn6::testing
