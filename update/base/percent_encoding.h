#pragma once

// RFC 3986 escaping of a data string (a query value, a path segment): every byte outside the
// unreserved set (ALPHA / DIGIT / "-" / "." / "_" / "~") becomes %XX of its UTF-8 byte, in
// upper-case hex.

#include <string>
#include <string_view>

namespace wn6::update {

std::string PercentEncodeDataString(std::string_view s);

}  // namespace wn6::update
