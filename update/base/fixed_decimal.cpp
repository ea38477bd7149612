#include "update/base/fixed_decimal.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace wn6::update {

std::string FormatFixed(double value, int decimals, char decimal_point) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (decimals < 0) decimals = 0;
  // Enough digits give the exact decimal expansion of a double (at most 1074 after the point,
  // 309 before it), so the rounding decision below is exact. to_chars, not printf: printf
  // writes the decimal point of the process's locale, which a Qt program takes from the user.
  std::vector<char> buf(1500);
  const auto written = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                     std::chars_format::fixed, 1100);
  std::string digits(buf.data(), written.ptr);
  const std::size_t point = digits.find('.');
  std::string int_part = digits.substr(0, point);
  std::string frac = digits.substr(point + 1);
  const bool round_up = frac[static_cast<std::size_t>(decimals)] >= '5';
  std::string kept = int_part + frac.substr(0, static_cast<std::size_t>(decimals));
  if (round_up) {
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0; --i) {
      if (kept[static_cast<std::size_t>(i)] == '9') {
        kept[static_cast<std::size_t>(i)] = '0';
      } else {
        ++kept[static_cast<std::size_t>(i)];
        break;
      }
    }
    if (i < 0) kept.insert(kept.begin(), '1');
  }
  const std::size_t int_len = kept.size() - static_cast<std::size_t>(decimals);
  std::string out = kept.substr(0, int_len);
  if (decimals > 0) {
    out += decimal_point;
    out += kept.substr(int_len);
  }
  const bool nonzero = kept.find_first_not_of('0') != std::string::npos;
  if (value < 0 && nonzero) out.insert(out.begin(), '-');
  return out;
}

}  // namespace wn6::update
