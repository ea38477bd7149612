#pragma once

// The one door through which the update library fetches bytes from a mirror: a readable
// stream for a URL, whole or one byte range of it. Implementations: HttpClientSource (http,
// https) and FileSystemSource (file URLs); the launcher wraps any of them to throttle it.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "update/base/errors.h"
#include "update/base/stream.h"
#include "update/base/uri.h"

namespace wn6::update::net {

// Bytes offset .. offset + length - 1 of a resource. Callers never ask for 0 bytes: an
// empty range has no HTTP Range form.
struct ByteRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// A failure of one mirror. An I/O error, so handlers of IOException catch it; carries the
// HTTP status of a refused answer (absent for transport failures, time-outs, stalls and
// misuse of a file source).
class HttpSourceException : public IOException {
 public:
  explicit HttpSourceException(std::string message,
                               std::optional<std::int32_t> status_code = std::nullopt,
                               std::exception_ptr inner = nullptr)
      : IOException(std::move(message), std::move(inner)), status_code_(status_code) {}

  std::optional<std::int32_t> StatusCode() const noexcept { return status_code_; }
  std::string_view TypeName() const noexcept override { return "HttpSourceException"; }

 private:
  std::optional<std::int32_t> status_code_;
};

class IHttpSource {
 public:
  virtual ~IHttpSource() = default;

  // With a range the stream yields exactly that range's bytes; without one the whole
  // resource. The caller owns the stream. Throws HttpSourceException; a stop requested by
  // the caller surfaces as OperationCanceled, unchanged. Safe to call from many threads at
  // once; each returned stream has one reader at a time.
  virtual std::unique_ptr<ReadStream> OpenRead(const Uri& uri, std::optional<ByteRange> range,
                                               std::stop_token token) = 0;
};

}  // namespace wn6::update::net
