/*
 * Keeps a text as 32 bytes when it is 64 lower-case hexadecimal characters, and as an owned string
 * otherwise. The constructor picks the form and is_digest_ records it; Text and both comparisons
 * branch on that flag. The empty text uses neither form: the flag is false and other_ is null.
 */
#include "update/format/sha256_text.h"

#include <cstddef>

#include "update/base/hex.h"

namespace wn6::update {

namespace {

constexpr std::size_t kHexLength = 64;

}  // namespace

Sha256Text::Sha256Text(std::string_view text) {
  if (text.size() == kHexLength && IsLowerHex(text)) {
    for (std::size_t i = 0; i < digest_.size(); ++i) {
      // Two characters make one byte, high half first: "e3" gives 14 << 4 | 3 = 227.
      digest_[i] = static_cast<std::uint8_t>(HexDigitValue(text[2 * i]) << 4 |
                                             HexDigitValue(text[2 * i + 1]));
    }
    is_digest_ = true;
  } else if (!text.empty()) {
    other_ = std::make_unique<const std::string>(text);
  }
}

Sha256Text::Sha256Text(const Sha256Text& other)
    : digest_(other.digest_),
      other_(other.other_ ? std::make_unique<const std::string>(*other.other_) : nullptr),
      is_digest_(other.is_digest_) {}

Sha256Text& Sha256Text::operator=(const Sha256Text& other) {
  // The copy is complete before the noexcept move, so a failed allocation leaves this object
  // unchanged.
  if (this != &other) *this = Sha256Text(other);
  return *this;
}

std::string Sha256Text::Text() const {
  if (is_digest_) return ToHexLower(digest_.data(), digest_.size());
  return other_ ? *other_ : std::string();
}

bool operator==(const Sha256Text& a, const Sha256Text& b) {
  // Every text that can be a digest is stored as one, so different forms mean different texts.
  if (a.is_digest_ != b.is_digest_) return false;
  if (a.is_digest_) return a.digest_ == b.digest_;
  return std::string_view(a.other_ ? *a.other_ : std::string_view()) ==
         std::string_view(b.other_ ? *b.other_ : std::string_view());
}

bool operator==(const Sha256Text& a, std::string_view b) {
  if (!a.is_digest_) return (a.other_ ? std::string_view(*a.other_) : std::string_view()) == b;
  if (b.size() != kHexLength) return false;
  for (std::size_t i = 0; i < a.digest_.size(); ++i) {
    const int high = HexDigitValue(b[2 * i]);
    const int low = HexDigitValue(b[2 * i + 1]);
    // Upper-case digits are another text, never this digest.
    if (b[2 * i] >= 'A' && b[2 * i] <= 'F') return false;
    if (b[2 * i + 1] >= 'A' && b[2 * i + 1] <= 'F') return false;
    // The sign tests come first, so a negative digit value is never shifted.
    if (high < 0 || low < 0 || (high << 4 | low) != a.digest_[i]) return false;
  }
  return true;
}

}  // namespace wn6::update
