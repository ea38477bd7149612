/*
 * Keeps a queue of byte counts with their times and derives the rate from its two ends, then the
 * time left from that rate. Readings must be added in time order, because the front is taken as
 * the oldest and the back as the newest. The two formatters are static and touch none of this
 * state.
 */
#include "launcher/core/rate_meter.h"

#include <cmath>
#include <limits>

#include "update/base/fixed_decimal.h"

namespace wn6::launcher {
namespace {

constexpr double kTicksPerSecond = 10'000'000.0;
constexpr double kTicksPerMsec = 10'000.0;

}  // namespace

RateMeter::RateMeter(std::optional<Duration> window) : window_(window.value_or(kDefaultWindow)) {}

void RateMeter::Add(const QDateTime& now, std::int64_t bytes_done) {
  // Growth across a restarted count would be meaningless. An equal count is kept, so a stalled
  // transfer pulls the rate down.
  if (!samples_.empty() && bytes_done < samples_.back().bytes) samples_.clear();
  const std::int64_t now_msecs = now.toMSecsSinceEpoch();
  samples_.push_back({bytes_done, now_msecs});
  // Ticks to milliseconds: the default 5 s are 50,000,000 ticks, or 5000 ms.
  const double window_msecs = static_cast<double>(window_.count()) / kTicksPerMsec;
  // A reading exactly as old as the window stays. The last two stay at any age, since a rate needs
  // both.
  while (samples_.size() > 2 &&
         static_cast<double>(now_msecs - samples_.front().msecs) > window_msecs) {
    samples_.pop_front();
  }
}

void RateMeter::Reset() { samples_.clear(); }

double RateMeter::BytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const double span = static_cast<double>(samples_.back().msecs - samples_.front().msecs) / 1000.0;
  // Besides very short spans, this turns away zero and negative ones, which a clock set back would
  // produce.
  if (span < 0.2) return 0;
  return static_cast<double>(samples_.back().bytes - samples_.front().bytes) / span;
}

std::optional<RateMeter::Duration> RateMeter::Eta(std::int64_t total_bytes) const {
  const double rate = BytesPerSecond();
  if (rate <= 0 || samples_.empty()) return std::nullopt;
  // A count already past the total leaves 0 bytes, not a negative time.
  const std::int64_t remaining = std::max<std::int64_t>(0, total_bytes - samples_.back().bytes);
  const double ticks = std::trunc(static_cast<double>(remaining) / rate * kTicksPerSecond);
  // The limit lies just below the largest 64-bit value, about 9.22e18; casting a larger double
  // would be undefined. Written negated, the test also rejects NaN.
  if (!(ticks < 9.2e18)) return std::nullopt;  // beyond what a 64-bit tick count holds
  return Duration(static_cast<std::int64_t>(ticks));
}

QString RateMeter::FormatBytes(std::int64_t bytes, const QLocale& locale) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double x = bytes <= 0 ? 0.0 : static_cast<double>(bytes);
  int unit = 0;
  // Stops at TB, so larger amounts grow in number: 2,251,799,813,685,248 bytes read "2048 TB".
  while (x >= 1024 && unit < 4) {
    ++unit;
    x /= 1024;
  }
  // Prints the original count, not x, so a negative one keeps its sign: -5 gives "-5 B".
  if (unit == 0) return QString::number(bytes) + QStringLiteral(" B");
  // The unit is settled before rounding, so 1,048,575 bytes, a hair under 1024 KB, read "1024 KB"
  // and not "1.0 MB".
  QString number = QString::fromStdString(update::FormatFixed(x, x >= 100 ? 0 : 1));
  number.replace(u'.', locale.decimalPoint());
  return number + u' ' + QLatin1String(kUnits[unit]);
}

QString RateMeter::FormatEta(Duration remaining) {
  using std::chrono::hours;
  using std::chrono::minutes;
  if (remaining < minutes(1)) return QStringLiteral("< 1 min");
  if (remaining < hours(1)) {
    // A minute has 600,000,000 ticks. Rounding up turns 61 s into "2 min" and 59 min 30 s into "60
    // min", still in the minute form.
    const double total_minutes = static_cast<double>(remaining.count()) / 600'000'000.0;
    return QString::number(static_cast<std::int64_t>(std::ceil(total_minutes))) +
           QStringLiteral(" min");
  }
  const auto whole_hours = std::chrono::duration_cast<hours>(remaining);
  // From one hour on, leftover seconds are dropped, and hours are not split into days: "26 h 1
  // min".
  const auto minute_part = std::chrono::duration_cast<minutes>(remaining - whole_hours);
  return QString::number(whole_hours.count()) + QStringLiteral(" h ") +
         QString::number(minute_part.count()) + QStringLiteral(" min");
}

}  // namespace wn6::launcher
