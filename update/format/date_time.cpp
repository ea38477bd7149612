/*
 * Converts between ISO 8601 text and UTC instants, using its own day arithmetic to read and the
 * chrono calendar types to write. ParseIso8601 walks the text once from left to right with a
 * cursor, gives up at the first piece that does not fit, turns the fields into seconds as if they
 * were UTC and then subtracts the offset. When the text has no offset the C library supplies one,
 * so that result depends on the time zone of the process. FormatIso8601 goes the other way and
 * adds the offset back before it splits the instant into fields.
 */
#include "update/format/date_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace wn6::update {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day comes last and the month formula needs no leap
  // case. For 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 belongs
  // to era -1, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be within 1 to 12, because it indexes the table unchecked.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

class Cursor {
 public:
  explicit Cursor(std::string_view t) : t_(t) {}
  // Reads exactly count decimal digits. On failure neither the position nor out changes, so a
  // short or non-digit field consumes nothing.
  bool Digits(int count, int& out) {
    if (pos_ + static_cast<std::size_t>(count) > t_.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = t_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    out = value;
    return true;
  }
  bool Take(char c) {
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return pos_ == t_.size(); }
  char Peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

UtcTime UtcNow() {
  return std::chrono::time_point_cast<UtcTicks>(std::chrono::system_clock::now());
}

JsonDateTime JsonDateTime::Min() {
  return {UtcTime(std::chrono::duration_cast<UtcTicks>(
              std::chrono::seconds(DaysFromCivil(1, 1, 1) * 86400))),
          std::chrono::minutes(0)};
}

std::optional<JsonDateTime> ParseIso8601(std::string_view text) {
  Cursor c(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t fraction_ns = 0;
  if (!c.Digits(4, year) || !c.Take('-') || !c.Digits(2, month) || !c.Take('-') ||
      !c.Digits(2, day)) {
    return std::nullopt;
  }
  // The order matters: the month range is tested before DaysInMonth uses the month as an index.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  std::optional<int> offset_minutes;
  // Without a "T" the time stays at midnight and no offset is set, so a bare date means local
  // midnight.
  if (c.Take('T')) {
    if (!c.Digits(2, hour) || !c.Take(':') || !c.Digits(2, minute)) return std::nullopt;
    if (c.Take(':')) {
      if (!c.Digits(2, second)) return std::nullopt;
      if (c.Take('.')) {
        int digits = 0;
        // The first digit is worth 100,000,000 ns, so ".25" adds 200,000,000 and 50,000,000. After
        // nine digits the scale is 0: digits ten to sixteen are accepted but add nothing, and a
        // seventeenth is refused.
        std::int64_t scale = 100000000;
        while (c.Peek() >= '0' && c.Peek() <= '9') {
          int d = 0;
          c.Digits(1, d);
          if (++digits > 16) return std::nullopt;
          fraction_ns += d * scale;
          scale /= 10;
        }
        if (digits == 0) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (c.Take('Z')) {
      offset_minutes = 0;
    } else if (c.Peek() == '+' || c.Peek() == '-') {
      const int sign = c.Take('-') ? -1 : (c.Take('+'), 1);
      int oh = 0, om = 0;
      // An offset lies within -14:00 .. +14:00.
      if (!c.Digits(2, oh) || !c.Take(':') || !c.Digits(2, om) || om > 59 ||
          oh * 60 + om > 14 * 60) {
        return std::nullopt;
      }
      offset_minutes = sign * (oh * 60 + om);
    }
  }
  // Leftover text refuses the whole value, for example a space where the "T" belongs.
  if (!c.AtEnd()) return std::nullopt;

  const std::int64_t local_seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second;
  if (!offset_minutes) {
    // No offset: the wall time is local; let the C library find that moment's offset.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value makes mktime decide whether daylight saving time applies at that wall time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    offset_minutes = static_cast<int>((local_seconds - static_cast<std::int64_t>(t)) / 60);
  }
  // An offset is local time minus UTC, so 14:30 at +02:00 becomes 12:30 UTC.
  const std::int64_t utc_seconds = local_seconds - std::int64_t{*offset_minutes} * 60;
  // The instant itself must lie in the years 1 to 9999, not only its wall time.
  constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
  if (utc_seconds < DaysFromCivil(1, 1, 1) * 86400 || utc_seconds > kLastSecond) {
    return std::nullopt;
  }
  JsonDateTime result;
  // Whole ticks are cut, not rounded, so a fraction of many nines cannot carry into the next
  // second or past the year 9999.
  result.utc = UtcTime(std::chrono::duration_cast<UtcTicks>(std::chrono::seconds(utc_seconds)) +
                       UtcTicks(fraction_ns / 100));
  result.offset = std::chrono::minutes(*offset_minutes);
  return result;
}

std::string FormatIso8601(const JsonDateTime& value) {
  using namespace std::chrono;
  const auto local = value.utc + value.offset;
  // Rounding down instead of toward zero keeps the time of day non-negative for instants before
  // 1970.
  const auto day_point = floor<days>(local);
  const year_month_day ymd{day_point};
  const hh_mm_ss hms{local - day_point};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  std::string out = buf;
  const long long ticks = hms.subseconds().count();  // 100 ns: at most seven digits
  if (ticks != 0) {
    // Padding to seven digits keeps leading zeros, and trailing ones are then removed: 2500000
    // ticks become ".2500000" and then ".25". The ticks are non-zero here, so the loop stops at a
    // digit before it reaches the point.
    std::snprintf(buf, sizeof buf, ".%07lld", ticks);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  const long total = static_cast<long>(value.offset.count());
  // The sign is written apart from the absolute value, otherwise -30 minutes would lose it in the
  // zero hours. -330 gives "-05:30", and an offset read from "Z" is written as "+00:00".
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", total < 0 ? '-' : '+', std::labs(total) / 60,
                std::labs(total) % 60);
  return out + buf;
}
}  // namespace wn6::update
