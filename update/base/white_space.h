#pragma once

// White space as Unicode defines it (the no-break and ideographic spaces included), for
// trimming values read from documents and files the way the formats trim them.

#include <string_view>

namespace wn6::update {

bool IsUnicodeWhiteSpace(char32_t cp);

// Removes Unicode white space at both ends.
std::string_view TrimWhiteSpace(std::string_view s);

// True for an empty text or one made only of white space.
bool IsNullOrWhiteSpace(std::string_view s);

}  // namespace wn6::update
