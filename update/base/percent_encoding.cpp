/*
 * Escapes a string byte by byte, so a multi-byte UTF-8 character becomes several escapes.
 */
#include "update/base/percent_encoding.h"

#include "update/base/hex.h"

namespace wn6::update {

std::string PercentEncodeDataString(std::string_view s) {
  std::string out;
  // Room for the unescaped length; each escape adds two more characters, so the string may still
  // grow.
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      AppendHexUpper(out, c);
    }
  }
  return out;
}

}  // namespace wn6::update
