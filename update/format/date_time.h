#pragma once

// Instants as documents write them: ISO 8601 text read into a UTC instant with the offset it
// was written in, and written back the same way. The one parser of date-time text in the
// program, so every layer agrees on which texts are dates.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wn6::update {

// Instants in 100-nanosecond ticks: the range covers the years 1 to 9999 that documents may
// name (system_clock's nanoseconds overflow before 1678). Compare with UtcNow(), never with
// system_clock::now() directly, whose common type with this one is nanoseconds again.
using UtcTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using UtcTime = std::chrono::time_point<std::chrono::system_clock, UtcTicks>;

UtcTime UtcNow();

// A point in time read from ISO 8601 text, with the offset it was written in.
struct JsonDateTime {
  UtcTime utc{};
  std::chrono::minutes offset{0};
  bool operator==(const JsonDateTime&) const = default;

  // 0001-01-01T00:00:00+00:00, the value of a date member a document leaves out.
  static JsonDateTime Min();
};

// Parses the ISO 8601 extended form: a calendar date, optionally "T" and hh:mm[:ss[.f]],
// optionally "Z" or +hh:mm / -hh:mm. Without an offset the local time zone applies.
std::optional<JsonDateTime> ParseIso8601(std::string_view text);

// Writes "yyyy-MM-ddTHH:mm:ss[.fffffff]+hh:mm" (the fraction only when non-zero).
std::string FormatIso8601(const JsonDateTime& value);

}  // namespace wn6::update
