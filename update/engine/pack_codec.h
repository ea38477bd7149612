#pragma once

// Decoding of the zstd frames that carry game files inside pack files. Decode, hash and write
// happen in one pass while the compressed bytes arrive, so no frame is ever held whole in
// memory and no written file is read back to be hashed.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

#include "update/base/errors.h"
#include "update/base/stream.h"

namespace wn6::update {

// A rejection by the zstd decoder itself; kept as the inner error of the InvalidDataException
// that callers see.
class ZstdException : public Exception {
 public:
  explicit ZstdException(std::size_t code);
  std::size_t Code() const noexcept { return code_; }
  std::string_view TypeName() const noexcept override { return "ZstdException"; }

 private:
  std::size_t code_;
};

class PackCodec {
 public:
  PackCodec() = delete;

  // Decodes `input` to its end (one frame, or several concatenated ones) into `destination`
  // and returns the SHA-256 of the decoded bytes as 64 lower-case hexadecimal characters.
  // The destination is neither flushed nor closed.
  //
  // Errors come in two categories because callers retry one and not the other:
  // - InvalidDataException: "corrupt zstd frame: <decoder's message>" (inner ZstdException),
  //   "frame decompresses to more bytes than the manifest says" (that chunk is not written),
  //   "frame decompressed to <total> bytes, expected <expected>";
  // - I/O errors pass unchanged, among them EndOfStreamException when the input ends inside a
  //   frame; so does OperationCanceled.
  static std::string DecompressFrame(ReadStream& input, WriteStream& destination,
                                     std::int64_t expected, std::stop_token token);
};

}  // namespace wn6::update
