#pragma once

// The byte source for file URLs: a mirror that is a local or mounted folder. It answers the
// way an http mirror would: a missing file is status 404, a range past the end 416.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "update/base/bounded_stream.h"
#include "update/net/http_source.h"

namespace wn6::update::net {

class FileSystemSource final : public IHttpSource {
 public:
  // Completes at once; the token is not consulted here (reads check it). Throws
  // HttpSourceException "not a file URL: <uri>", "not found: <path>" (404), "range outside
  // <path>" (416), or "cannot open '<path>': <reason>"; ArgumentOutOfRangeException for a
  // range with a negative offset or a length below 1.
  std::unique_ptr<ReadStream> OpenRead(const Uri& uri, std::optional<ByteRange> range,
                                       std::stop_token token) override;

  class OwningBounded;
};

// One range of an opened file: owns the file and reads it through a BoundedStream view, so a
// file that shrinks under the reader fails with "connection ended inside a file" instead of
// passing as a short range.
class FileSystemSource::OwningBounded final : public ReadStream {
 public:
  // `file` is positioned at the range's first byte.
  OwningBounded(std::unique_ptr<ReadStream> file, std::int64_t length);

  std::size_t Read(std::span<char> buffer, std::stop_token token) override;

  std::int64_t Length() const { return view_.Length(); }
  std::int64_t Position() const { return view_.Position(); }

 private:
  std::unique_ptr<ReadStream> file_;
  BoundedStream view_;
};

}  // namespace wn6::update::net
