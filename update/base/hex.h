#pragma once

// Hexadecimal digits. Digests are written with lower-case digits and documents must carry
// them so; escapes (%XX, \uXXXX) and numbers in addresses are read in either case.

#include <cstddef>
#include <string>
#include <string_view>

namespace wn6::update {

// The value of one hexadecimal digit of either case, or -1 for any other character. Takes a
// code point, so a byte, a UTF-16 unit or a whole character can be asked about alike.
constexpr int HexDigitValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

constexpr bool IsHexDigit(char32_t c) { return HexDigitValue(c) >= 0; }

// True when every character of `text` is a lower-case hexadecimal digit (so for an empty one).
bool IsLowerHex(std::string_view text);

// Appends the two digits of `byte`, high nibble first.
void AppendHexLower(std::string& out, unsigned char byte);
void AppendHexUpper(std::string& out, unsigned char byte);

// Lower-case hexadecimal of bytes.
std::string ToHexLower(const unsigned char* data, std::size_t size);

}  // namespace wn6::update
