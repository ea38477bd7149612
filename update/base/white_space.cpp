/*
 * Trims by decoded code points, not bytes, so multi-byte spaces go whole and malformed bytes, read
 * as U+FFFD, count as text. The result is a view into the caller's bytes.
 */
#include "update/base/white_space.h"

#include "update/base/utf8.h"

namespace wn6::update {

bool IsUnicodeWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimWhiteSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!IsUnicodeWhiteSpace(NextCodePoint(s, next))) break;
    begin = next;
  }
  // `end` moves past each character that is not white space: for "a b " it stops at 3, so the
  // inner space stays.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    if (!IsUnicodeWhiteSpace(NextCodePoint(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

bool IsNullOrWhiteSpace(std::string_view s) { return TrimWhiteSpace(s).empty(); }

}  // namespace wn6::update
