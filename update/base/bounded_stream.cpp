/*
 * Limits reading from another stream to a fixed number of bytes and treats an earlier end as an
 * error. Read and Lend cap each request at remaining_ and pass the result to Count, which does the
 * bookkeeping for both. Drain consumes what is left through Read.
 */
#include "update/base/bounded_stream.h"

#include <algorithm>
#include <vector>

#include "update/base/errors.h"

namespace wn6::update {

namespace {
constexpr std::size_t kDrainBufferSize = 64 * 1024;
}  // namespace

BoundedStream::BoundedStream(ReadStream& inner, std::int64_t length, OnRead on_read)
    : inner_(inner),
      lending_(LenderOf(inner)),
      on_read_(std::move(on_read)),
      length_(length),
      remaining_(length) {
  if (length < 0) throw ArgumentOutOfRangeException("length must not be negative");
}

std::size_t BoundedStream::Read(std::span<char> buffer, std::stop_token token) {
  if (remaining_ <= 0 || buffer.empty()) return 0;
  const auto wanted = static_cast<std::size_t>(
      std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(buffer.size())));
  const std::size_t got = inner_.Read(buffer.first(wanted), std::move(token));
  Count(got);
  return got;
}

std::span<const char> BoundedStream::Lend(std::size_t max, std::stop_token token) {
  if (remaining_ <= 0 || max == 0) return {};
  const auto wanted =
      static_cast<std::size_t>(std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(max)));
  const std::span<const char> lent = lending_->Lend(wanted, std::move(token));
  Count(lent.size());
  return lent;
}

void BoundedStream::Count(std::size_t got) {
  // Both callers ask for at least one byte, so zero means that the inner stream ended too early.
  if (got == 0) throw EndOfStreamException("connection ended inside a file");
  remaining_ -= static_cast<std::int64_t>(got);
  // The callback runs after remaining_ has been lowered, and gets the size of this piece, not a
  // total.
  if (on_read_) on_read_(static_cast<std::int32_t>(got));
}

std::int64_t BoundedStream::Drain(std::stop_token token) {
  // Taken before the loop, because Read lowers remaining_ to 0 while draining.
  const std::int64_t drained = remaining_;
  if (remaining_ <= 0) return drained;
  std::vector<char> scratch(kDrainBufferSize);
  while (remaining_ > 0) {
    ThrowIfStopRequested(token);
    Read(scratch, token);
  }
  return drained;
}

}  // namespace wn6::update
