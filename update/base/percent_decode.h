#pragma once

// Reading %XX escapes (RFC 3986), the one decoder of addresses, links and test requests.

#include <optional>
#include <string>
#include <string_view>

namespace wn6::update {

// Every %XX (either case) becomes its byte; a "%" that starts no escape stays as it is.
std::string PercentDecode(std::string_view text);

// As PercentDecode, but a "%" that starts no escape refuses the whole text.
std::optional<std::string> PercentDecodeStrict(std::string_view text);

}  // namespace wn6::update
