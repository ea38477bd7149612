/*
 * Turns two optional text values, read from the environment or passed in directly, into the
 * options of the simulated updater. The number parser trims and checks the text by hand, copies
 * the accepted characters into a plain ASCII string and leaves the conversion to strtod. Text it
 * refuses leaves the default in place, so a bad setting raises no error.
 */
#include "launcher/core/updater/fake_environment.h"

#include <locale.h>
#include <stdlib.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace wn6::launcher::updater {
namespace {

constexpr double kShortestSeconds = 0.1;
constexpr double kLongestSeconds = 600;

// The white space the invariant number rules allow around a number.
bool IsNumberSpace(QChar c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Only the ASCII digits. QChar::isDigit also accepts digits of other scripts, which would not
// survive the cast to char.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// strtod in the C locale whatever the process's locale is (Qt applications take the user's),
// for text already checked to be [-]digits[.digits][e[-]digits].
double ToDouble(const std::string& checked) {
  // Created once, at first use, and kept for the life of the process; the initialization of a
  // local static is thread-safe.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  return ::strtod_l(checked.c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<double> ParseInvariantDouble(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsNumberSpace(text[begin])) ++begin;
  while (end > begin && IsNumberSpace(text[end - 1])) --end;
  QStringView rest = text.mid(begin, end - begin);

  bool negative = false;
  if (!rest.isEmpty() && (rest[0] == u'+' || rest[0] == u'-')) {
    negative = rest[0] == u'-';
    rest = rest.mid(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (rest.compare(u"NaN", Qt::CaseInsensitive) == 0) {
    // A sign in front of NaN is accepted and has no effect.
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (rest.compare(u"Infinity", Qt::CaseInsensitive) == 0 || rest == u"\u221E") {
    return sign * std::numeric_limits<double>::infinity();
  }

  // Collects the number without its separators and without a plus sign. For example, "+1,234.5E-1"
  // becomes "1234.5e-1", which is 123.45.
  std::string checked = negative ? "-" : "";
  qsizetype i = 0;
  int digits = 0;
  for (; i < rest.size(); ++i) {
    if (IsDigit(rest[i])) {
      checked += static_cast<char>(rest[i].unicode());
      ++digits;
    } else if (rest[i] == u',' && digits > 0) {
      // A thousands separator: allowed anywhere after the first digit of the whole part.
    } else {
      break;
    }
  }
  if (i < rest.size() && rest[i] == u'.') {
    checked += '.';
    for (++i; i < rest.size() && IsDigit(rest[i]); ++i) {
      checked += static_cast<char>(rest[i].unicode());
      ++digits;
    }
  }
  // Counts both sides of the point, so ".5" and "5." pass while "." and an empty text do not.
  if (digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == u'e' || rest[i] == u'E')) {
    checked += 'e';
    ++i;
    if (i < rest.size() && (rest[i] == u'+' || rest[i] == u'-')) {
      if (rest[i] == u'-') checked += '-';
      ++i;
    }
    int exponent_digits = 0;
    for (; i < rest.size() && IsDigit(rest[i]); ++i) {
      checked += static_cast<char>(rest[i].unicode());
      ++exponent_digits;
    }
    if (exponent_digits == 0) return std::nullopt;
  }
  // Anything left over, such as the unit in "8s", refuses the whole text.
  if (i != rest.size()) return std::nullopt;
  return ToDouble(checked);  // out of range: ±HUGE_VAL or 0, as wanted
}

FakeGameUpdater::Options FakeOptionsFrom(const std::optional<QString>& latest,
                                         const std::optional<QString>& seconds) {
  FakeGameUpdater::Options options;
  if (latest && !latest->isEmpty()) options.latest_release = *latest;
  if (seconds) {
    const std::optional<double> value = ParseInvariantDouble(*seconds);
    // NaN has to be sorted out first: clamp would hand it through, and converting it to an integer
    // is undefined. Infinity is fine and becomes 600.
    if (value && !std::isnan(*value)) {
      const double clamped = std::clamp(*value, kShortestSeconds, kLongestSeconds);
      // A tick is a ten-millionth of a second: 1.5 s gives 15,000,000 ticks, and 0.01 s is first
      // raised to 0.1 s, giving 1,000,000.
      options.duration = update::TickDuration(static_cast<std::int64_t>(clamped * 10'000'000.0));
    }
  }
  return options;
}

FakeGameUpdater::Options FakeOptionsFromEnvironment() {
  // Keeps an unset variable apart from an empty one. Both end in the defaults, since an empty
  // release is skipped and an empty number has no digits.
  const auto read = [](const char* name) -> std::optional<QString> {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qEnvironmentVariable(name);
  };
  return FakeOptionsFrom(read(kFakeLatestVariable), read(kFakeSecondsVariable));
}

}  // namespace wn6::launcher::updater
