/*
 * Turns bytes into hexadecimal text through two digit strings, and checks for lower-case hex
 * through a 256-entry table built at compile time.
 */
#include "update/base/hex.h"

#include <array>

namespace wn6::update {

namespace {

constexpr std::string_view kLowerDigits = "0123456789abcdef";
constexpr std::string_view kUpperDigits = "0123456789ABCDEF";

// Digests are checked for every file of a manifest: one load a character, no branches.
constexpr auto kIsLowerHex = [] {
  std::array<bool, 256> table{};
  for (char c : kLowerDigits) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

void Append(std::string& out, unsigned char byte, std::string_view digits) {
  out += digits[byte >> 4];
  out += digits[byte & 0xF];
}

}  // namespace

bool IsLowerHex(std::string_view text) {
  bool ok = true;
  // Without the cast, a byte such as 0xC3 would be a negative index where char is signed.
  for (char c : text) ok &= kIsLowerHex[static_cast<unsigned char>(c)];
  return ok;
}

void AppendHexLower(std::string& out, unsigned char byte) { Append(out, byte, kLowerDigits); }

void AppendHexUpper(std::string& out, unsigned char byte) { Append(out, byte, kUpperDigits); }

std::string ToHexLower(const unsigned char* data, std::size_t size) {
  // Sized up front, so byte i owns positions 2i and 2i + 1: 0x9f at i = 1 puts "9" at 2 and "f" at
  // 3.
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kLowerDigits[data[i] >> 4];
    out[2 * i + 1] = kLowerDigits[data[i] & 0xF];
  }
  return out;
}

}  // namespace wn6::update
