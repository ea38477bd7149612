#pragma once

// Numbers as fixed-point decimal text, culture-invariant, rounded half away from zero on the
// exact binary value (1.25 with one decimal gives "1.3"; glibc's printf would give "1.2").

#include <string>

namespace wn6::update {

std::string FormatFixed(double value, int decimals, char decimal_point = '.');

}  // namespace wn6::update
