#include "update/record_text.h"

namespace wn6::update {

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
  out_ += value ? std::string_view(*value) : std::string_view("null");
  return *this;
}

RecordText& RecordText::Int(std::string_view member, std::int64_t value) {
  Name(member);
  out_ += std::to_string(value);
  return *this;
}

RecordText& RecordText::Flag(std::string_view member, bool value) {
  Name(member);
  out_ += value ? "true" : "false";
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

}  // namespace wn6::update
