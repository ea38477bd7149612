#pragma once

// The diagnostic text form of the library's records: "Name { Member = value, ... }" with
// the members in declaration order. Text stands as it is, a null text or record prints as
// nothing, flags as "True" or "False", lists print their elements in brackets and maps
// their entries in braces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wn6::update {

class RecordText {
 public:
  explicit RecordText(std::string_view type_name);

  RecordText& Text(std::string_view member, std::string_view value);
  RecordText& NullableText(std::string_view member, const std::optional<std::string>& value);
  RecordText& Int(std::string_view member, std::int64_t value);
  RecordText& Flag(std::string_view member, bool value);
  // A value already in its printed form (a nested record, a list, a map).
  RecordText& Raw(std::string_view member, std::string_view printed);

  std::string Take();

 private:
  void Name(std::string_view member);
  std::string out_;
  bool first_ = true;
};

// "[a, b]" from elements that have ToString().
template <class T>
std::string ListText(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i].ToString();
  }
  return out + "]";
}

std::string ListText(const std::vector<std::string>& items);

// The constant form of a time span of 100 ns ticks: [-][d.]hh:mm:ss[.fffffff].
std::string TimeSpanText(std::int64_t ticks);

}  // namespace wn6::update
