/*
 * Both public decoders share one left-to-right pass and differ only in what happens at a "%"
 * without two hex digits after it.
 */
#include "update/base/percent_decode.h"

#include "update/base/hex.h"

namespace wn6::update {

namespace {

std::optional<std::string> Decode(std::string_view text, bool strict) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Here -1 means a missing or invalid digit, and text[i + 2] is read only once the length test
    // has passed: "%4" gives 2 < 2, hence -1.
    const int high = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
    if (low >= 0) {
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (strict) {
      return std::nullopt;
    } else {
      decoded += '%';
    }
  }
  return decoded;
}

}  // namespace

// The dereference holds because Decode returns nullopt only in strict mode.
std::string PercentDecode(std::string_view text) { return *Decode(text, false); }

std::optional<std::string> PercentDecodeStrict(std::string_view text) { return Decode(text, true); }

}  // namespace wn6::update
