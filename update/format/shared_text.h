#pragma once

// An optional text that many records hold alike, kept once for all of them: the pack id that
// every file entry of a pack names (64 characters, so a heap block of its own per entry as a
// string, for a hundred thousand entries). Reads like std::optional<std::string>; the text
// never changes once made, so copies share it, also across threads.

#include <compare>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wn6::update {

class SharedText {
 public:
  SharedText() = default;        // no text (null)
  SharedText(std::nullopt_t) {}  // NOLINT(google-explicit-constructor)
  // Implicit: records are written with texts, as they were when they held strings.
  SharedText(std::string text)  // NOLINT(google-explicit-constructor)
      : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(std::optional<std::string> text) {                    // NOLINT
    if (text) text_ = std::make_shared<const std::string>(std::move(*text));
  }

  bool has_value() const { return text_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  std::string value_or(std::string_view fallback) const {
    return text_ ? *text_ : std::string(fallback);
  }
  void reset() { text_.reset(); }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    if (a.text_ == b.text_) return true;
    return a.text_ && b.text_ && *a.text_ == *b.text_;
  }
  friend bool operator==(const SharedText& a, std::nullopt_t) { return !a.text_; }
  // Null first, then the texts in ordinal order, as std::optional orders them.
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) {
    if (!a.text_ || !b.text_) return a.has_value() <=> b.has_value();
    return *a.text_ <=> *b.text_;
  }

 private:
  std::shared_ptr<const std::string> text_;
};

// Hands out one SharedText per distinct text: a reader keeps one while it reads a document.
class SharedTexts {
 public:
  SharedText Get(std::string_view text) {
    if (auto it = texts_.find(text); it != texts_.end()) return it->second;
    SharedText shared{std::string(text)};
    texts_.emplace(std::string_view(*shared), shared);  // the key views the shared text
    return shared;
  }

 private:
  std::unordered_map<std::string_view, SharedText> texts_;
};

}  // namespace wn6::update
