#pragma once

// Punycode (RFC 3492), decoding only: the Unicode letters that an "xn--" label of a host
// name stands for. Internal to the HTTP client, which uses it to tell whether the ASCII host
// curl looks up is the host an address names.

#include <optional>
#include <string>
#include <string_view>

namespace wn6::update::net {

// The UTF-8 text of a label's Punycode, the part after "xn--" ("bcher-kva" gives "bücher");
// nullopt for text that is not Punycode or decodes to no Unicode scalar values.
std::optional<std::string> DecodePunycode(std::string_view encoded);

}  // namespace wn6::update::net
