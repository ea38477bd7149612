#include "update/engine/manifest_decoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <exception>

#include "update/base/errors.h"
#include "update/engine/pack_codec.h"

namespace wn6::update {

namespace {

[[noreturn]] void ThrowNotZstd(std::exception_ptr reason) {
  throw UpdateException(UpdateErrorKind::InvalidData, "manifest is not valid zstd",
                        std::move(reason));
}

// The decoded size the frame headers declare, summed over every frame. Every header is
// read even once the sum is past the cap: a damaged frame further on makes the data not
// zstd, whatever the frames before it declared.
std::int64_t DeclaredSize(std::string_view data) {
  std::int64_t total = 0;
  bool over_cap = false;
  std::size_t pos = 0;
  while (pos < data.size()) {
    const char* frame = data.data() + pos;
    const std::size_t left = data.size() - pos;
    const std::size_t frame_size = ZSTD_findFrameCompressedSize(frame, left);
    if (ZSTD_isError(frame_size)) ThrowNotZstd(std::make_exception_ptr(ZstdException(frame_size)));
    // A skippable frame declares 0.
    const unsigned long long content = ZSTD_getFrameContentSize(frame, frame_size);
    if (content == ZSTD_CONTENTSIZE_UNKNOWN) {
      ThrowNotZstd(
          std::make_exception_ptr(InvalidDataException("zstd frame declares no decoded size")));
    }
    if (content == ZSTD_CONTENTSIZE_ERROR) {
      ThrowNotZstd(std::make_exception_ptr(
          ZstdException(static_cast<std::size_t>(-ZSTD_error_prefix_unknown))));
    }
    // Stop adding once over the cap, so no sum of huge declarations can overflow.
    if (over_cap || content > static_cast<unsigned long long>(kMaxManifestBytes - total)) {
      over_cap = true;
    } else {
      total += static_cast<std::int64_t>(content);
    }
    pos += frame_size;
  }
  return over_cap ? kMaxManifestBytes + 1 : total;
}

}  // namespace

std::string DecodeManifest(std::string_view compressed) {
  const std::int64_t size = DeclaredSize(compressed);
  if (size <= 0 || size > kMaxManifestBytes) {
    throw UpdateException(UpdateErrorKind::InvalidData, "manifest size is invalid");
  }
  std::string decoded(static_cast<std::size_t>(size), '\0');
  const std::size_t result =
      ZSTD_decompress(decoded.data(), decoded.size(), compressed.data(), compressed.size());
  if (ZSTD_isError(result)) ThrowNotZstd(std::make_exception_ptr(ZstdException(result)));
  if (result != decoded.size()) {
    ThrowNotZstd(std::make_exception_ptr(InvalidDataException("decoded " + std::to_string(result) +
                                                              " bytes, the headers declare " +
                                                              std::to_string(decoded.size()))));
  }
  return decoded;
}

}  // namespace wn6::update
