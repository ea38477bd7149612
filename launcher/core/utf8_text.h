#pragma once

// Bytes read as UTF-8 text, the way a text reader reads a file or a response body: a leading
// byte-order mark is dropped and every malformed sequence becomes U+FFFD. A document that
// was saved with a mark, or that holds one stray Latin-1 byte, then costs at most a
// character instead of being refused as a whole by the strict JSON layer.

#include <string>
#include <string_view>

namespace wn6::launcher {

std::string Utf8Text(std::string_view bytes);

}  // namespace wn6::launcher
