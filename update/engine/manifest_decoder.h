#pragma once

// The manifest travels zstd-compressed and is held whole in memory, so its decoded size is
// read from the frame headers and capped before a byte is decoded.

#include <cstdint>
#include <string>
#include <string_view>

namespace wn6::update {

// Both the compressed and the decoded manifest are capped at 256 MiB.
inline constexpr std::int64_t kMaxManifestBytes = 268'435'456;

// Decodes every frame of `compressed` (skippable frames contribute nothing). UpdateException
// kind InvalidData "manifest size is invalid" when the sizes declared by the frame headers
// add up to 0 or to more than kMaxManifestBytes; "manifest is not valid zstd", with the
// decoder's complaint inside, when a header cannot be read, a frame declares no size or the
// data does not decode.
std::string DecodeManifest(std::string_view compressed);

}  // namespace wn6::update
