/*
 * Decodes a label by rebuilding its code points in a vector, which becomes UTF-8 only once the
 * last delta is read, so a refusal never yields partial text. Each pass of the outer loop reads
 * one variable-length number, which moves n and i forward and places one code point. Adapt sets
 * the bias behind the digit thresholds of the next number, so the deltas can only be read in
 * order.
 */
#include "update/net/punycode.h"

#include <cstdint>
#include <vector>

#include "update/base/utf8.h"

namespace wn6::update::net {
namespace {

// The parameters of RFC 3492 section 5.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
// Every sum below stays under this, so none overflows 32 bits.
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;

// The value of a base-36 digit, or kBase for a character that is none.
std::uint32_t DigitValue(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  return kBase;
}

// RFC 3492 section 6.1.
std::uint32_t Adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

}  // namespace

std::optional<std::string> DecodePunycode(std::string_view encoded) {
  // The basic code points stand before the last "-", the encoded deltas after it.
  std::vector<char32_t> output;
  const std::size_t delimiter = encoded.rfind('-');
  std::string_view deltas = encoded;
  if (delimiter != std::string_view::npos) {
    for (const char c : encoded.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      output.push_back(static_cast<char32_t>(c));
    }
    deltas.remove_prefix(delimiter + 1);
  }

  // RFC 3492 section 6.2.
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  for (std::size_t in = 0; in < deltas.size();) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in == deltas.size()) return std::nullopt;
      const std::uint32_t digit = DigitValue(deltas[in++]);
      // Dividing first keeps i + digit * w within kMaxInt without forming a product that could
      // wrap.
      if (digit >= kBase || digit > (kMaxInt - i) / w) return std::nullopt;
      i += digit * w;
      // The comparisons come before the subtraction, so k - bias cannot wrap below zero.
      const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
      if (digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(output.size() + 1);
    // i is at least 1 after an insertion, so old_i is 0 only for the first number.
    bias = Adapt(i - old_i, points, old_i == 0);
    if (i / points > kMaxInt - n) return std::nullopt;
    // For "bcher-kva", i is 10 + 21 * 35 = 745 and points is 6: n becomes 128 + 124 = 252 (ü) and
    // i becomes 1, the place after the b.
    n += i / points;
    i %= points;
    if (n > kMaxCodePoint || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }

  std::string utf8;
  for (const char32_t cp : output) AppendUtf8(utf8, cp);
  return utf8;
}

}  // namespace wn6::update::net
