#include "launcher/core/updater/throttled_source.h"

#include <algorithm>
#include <limits>

namespace wn6::launcher::updater {

ThrottledSource::ThrottledSource(update::net::IHttpSource& inner,
                                 std::shared_ptr<TokenBucket> bucket)
    : inner_(inner), bucket_(std::move(bucket)) {}

std::unique_ptr<update::ReadStream> ThrottledSource::OpenRead(
    const update::Uri& uri, std::optional<update::net::ByteRange> range, std::stop_token token) {
  return std::make_unique<Throttled>(inner_.OpenRead(uri, range, std::move(token)), bucket_);
}

ThrottledSource::Throttled::Throttled(std::unique_ptr<update::ReadStream> inner,
                                      std::shared_ptr<TokenBucket> bucket)
    : inner_(std::move(inner)), bucket_(std::move(bucket)) {}

std::size_t ThrottledSource::Throttled::Read(std::span<char> buffer, std::stop_token token) {
  // A reader asks for at most 2 GiB at a time, so the count fits the bucket's charge.
  const std::size_t limit = std::numeric_limits<std::int32_t>::max();
  const std::size_t n = inner_->Read(buffer.first(std::min(buffer.size(), limit)), token);
  if (n > 0) bucket_->Wait(static_cast<std::int32_t>(n), token);
  return n;
}

}  // namespace wn6::launcher::updater
