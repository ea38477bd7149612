/*
 * Collects a stream into a string piece by piece under two bounds: a byte cap checked on the
 * running total, and a deadline whose token reaches both the open and the reads.
 */
#include "update/net/read_small.h"

#include "update/base/deadline.h"

namespace wn6::update::net {

namespace {

std::string ReadCapped(IHttpSource& source, const Uri& uri, std::int64_t cap,
                       const std::stop_token& token) {
  constexpr std::size_t kPiece = 16384;
  const std::unique_ptr<ReadStream> stream = source.OpenRead(uri, std::nullopt, token);
  std::string bytes;
  char piece[kPiece];
  for (;;) {
    ThrowIfStopRequested(token);
    const std::size_t n = stream->Read(piece, token);
    if (n == 0) return bytes;
    bytes.append(piece, n);
    if (static_cast<std::int64_t>(bytes.size()) > cap) {
      throw HttpSourceException(uri.ToDisplayString() + " is larger than " + std::to_string(cap) +
                                " bytes");
    }
  }
}

}  // namespace

std::string ReadSmall(IHttpSource& source, const Uri& uri, std::int64_t cap, std::stop_token token,
                      std::chrono::milliseconds time_limit) {
  const Deadline deadline(token, time_limit);
  try {
    return ReadCapped(source, uri, cap, deadline.Token());
  } catch (const OperationCanceled&) {
    // The caller's own stop wins even when the time is up as well and stays a cancellation; only
    // an expired deadline becomes a source failure, which carries the original exception.
    if (token.stop_requested() || !deadline.Expired()) throw;
    throw HttpSourceException("download stalled", std::nullopt, std::current_exception());
  }
}

}  // namespace wn6::update::net
