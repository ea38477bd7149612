#pragma once

// Base64 of RFC 4648 with the standard alphabet. The decoder is strict on purpose: signature
// files are compared byte for byte by the publisher's tools, so anything a lenient decoder
// would silently repair (missing padding, inner white space, stray characters, non-zero
// padding bits) is refused instead.

#include <optional>
#include <string>
#include <string_view>

namespace wn6::update {

// Padded Base64 of `bytes`.
std::string EncodeBase64(std::string_view bytes);

// The bytes of `text`, or nothing when it is not canonical padded Base64.
std::optional<std::string> DecodeBase64Strict(std::string_view text);

}  // namespace wn6::update
