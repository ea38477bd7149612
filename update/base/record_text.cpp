/*
 * Builds a one-line text of the form "T { A = 1, B = True }", and formats lists and tick counts.
 * The constructor opens the brace, each member call appends through Name and returns the object
 * for chaining, and Take closes the brace. Take must come last, because it moves the text out of
 * the object.
 */
#include "update/base/record_text.h"

namespace wn6::update {

namespace {

// Expects n to be 0 or more: a negative one would also take the padded branch, -5 giving "0-5".
std::string TwoDigits(std::int64_t n) {
  return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
}

}  // namespace

RecordText::RecordText(std::string_view type_name) : out_(type_name) { out_ += " {"; }

void RecordText::Name(std::string_view member) {
  out_ += first_ ? " " : ", ";
  first_ = false;
  out_ += member;
  out_ += " = ";
}

RecordText& RecordText::Text(std::string_view member, std::string_view value) {
  Name(member);
  out_ += value;
  return *this;
}

RecordText& RecordText::NullableText(std::string_view member,
                                     const std::optional<std::string>& value) {
  Name(member);
  if (value) out_ += *value;  // an absent text prints as nothing
  return *this;
}

RecordText& RecordText::Int(std::string_view member, std::int64_t value) {
  Name(member);
  out_ += std::to_string(value);
  return *this;
}

RecordText& RecordText::Flag(std::string_view member, bool value) {
  Name(member);
  out_ += value ? "True" : "False";
  return *this;
}

RecordText& RecordText::Raw(std::string_view member, std::string_view printed) {
  Name(member);
  out_ += printed;
  return *this;
}

std::string RecordText::Take() {
  out_ += " }";
  return std::move(out_);
}

std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out + "]";
}

std::string TimeSpanText(std::int64_t ticks) {
  constexpr std::int64_t kPerSecond = 10'000'000;
  constexpr std::int64_t kPerMinute = 60 * kPerSecond;
  constexpr std::int64_t kPerHour = 60 * kPerMinute;
  constexpr std::int64_t kPerDay = 24 * kPerHour;
  std::string out;
  // Negative spans are formatted digit by digit from the negated parts, which keeps the
  // most negative value from overflowing.
  bool negative = ticks < 0;
  if (negative) out += '-';
  auto part = [&](std::int64_t unit, std::int64_t modulo) {
    // Division truncates toward zero and the remainder keeps the sign of ticks, so the parts of a
    // negative span are zero or negative until negated below. For -15'000'000 ticks the seconds
    // are 1 and the fraction 5'000'000, giving "-00:00:01.5000000".
    std::int64_t value = ticks / unit;
    if (modulo) value %= modulo;
    return negative ? -value : value;
  };
  // A modulo of 0 skips the wrap, so days can grow past any fixed width.
  std::int64_t days = part(kPerDay, 0);
  if (days != 0) out += std::to_string(days) + ".";
  out += TwoDigits(part(kPerHour, 24)) + ":" + TwoDigits(part(kPerMinute, 60)) + ":" +
         TwoDigits(part(kPerSecond, 60));
  std::int64_t fraction = part(1, kPerSecond);
  if (fraction != 0) {
    std::string f = std::to_string(fraction);
    // The fraction is below 10'000'000 and so has at most 7 digits; a single tick prints as
    // ".0000001".
    out += "." + std::string(7 - f.size(), '0') + f;
  }
  return out;
}

}  // namespace wn6::update
