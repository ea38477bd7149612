#pragma once

// Transfer rate and time left over a sliding window of "bytes done so far" readings, and the
// byte and duration texts of the progress line. The meter has no lock of its own: its owner
// serialises every call.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <ratio>

namespace wn6::launcher {

class RateMeter {
 public:
  // 100-nanosecond ticks, the resolution estimates are cut to.
  using Duration = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

  static constexpr Duration kDefaultWindow = std::chrono::seconds(5);

  explicit RateMeter(std::optional<Duration> window = std::nullopt);

  // Records a reading. A count lower than the last one (a new phase) starts over.
  void Add(const QDateTime& now, std::int64_t bytes_done);
  void Reset();

  // Bytes per second between the oldest and the newest reading; 0 with fewer than two
  // readings or less than 0.2 s between them.
  double BytesPerSecond() const;

  // Time left until `total_bytes`, or none when no rate is known (or the estimate would not
  // fit a duration).
  std::optional<Duration> Eta(std::int64_t total_bytes) const;

  // "512 B", "1.5 MB", "240 MB": units of 1,024, one decimal below 100.
  static QString FormatBytes(std::int64_t bytes, const QLocale& locale = QLocale::system());

  // "< 1 min", "2 min" (minutes rounded up), "2 h 5 min".
  static QString FormatEta(Duration remaining);

 private:
  struct Sample {
    std::int64_t bytes;
    std::int64_t msecs;  // since the epoch, UTC
  };

  Duration window_;
  std::deque<Sample> samples_;
};

}  // namespace wn6::launcher
