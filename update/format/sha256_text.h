#pragma once

// A SHA-256 text as the records keep it. Documents carry a digest as 64 lower-case
// hexadecimal characters, and a manifest of a hundred thousand files holds as many digests
// (its install state as many again): as strings, each would take a heap block of 80 bytes
// beside the string. A SHA-256 text is therefore held as its 32 bytes. Any other text, which
// the rules refuse but a record must hold until they have, is kept as it stands, so a record
// always gives back the very text it was made from.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wn6::update {

class Sha256Text {
 public:
  Sha256Text() = default;  // the empty text
  // Implicit: records are written with texts, as they were when they held strings.
  Sha256Text(std::string_view text);  // NOLINT(google-explicit-constructor)
  Sha256Text(const std::string& text) : Sha256Text(std::string_view(text)) {}  // NOLINT
  Sha256Text(const char* text) : Sha256Text(std::string_view(text)) {}         // NOLINT

  Sha256Text(const Sha256Text& other);
  Sha256Text& operator=(const Sha256Text& other);
  Sha256Text(Sha256Text&&) noexcept = default;
  Sha256Text& operator=(Sha256Text&&) noexcept = default;
  ~Sha256Text() = default;

  // True for SHA-256 text: 64 characters, each "0" to "9" or "a" to "f".
  bool IsDigest() const { return is_digest_; }
  bool IsEmpty() const { return !is_digest_ && other_ == nullptr; }
  std::string Text() const;

  friend bool operator==(const Sha256Text& a, const Sha256Text& b);
  friend bool operator==(const Sha256Text& a, std::string_view b);
  friend bool operator==(const Sha256Text& a, const std::string& b) {
    return a == std::string_view(b);
  }
  friend bool operator==(const Sha256Text& a, const char* b) { return a == std::string_view(b); }

 private:
  std::array<std::uint8_t, 32> digest_{};     // while is_digest_
  std::unique_ptr<const std::string> other_;  // any other text but the empty one
  bool is_digest_ = false;
};

}  // namespace wn6::update
