#pragma once

// File times as the install state records them: last-write time in UTC as 100-nanosecond
// ticks since 0001-01-01 00:00:00.

#include <sys/stat.h>

#include <cstdint>

namespace wn6::update {

// Ticks from 0001-01-01 to the Unix epoch.
inline constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;

inline std::int64_t LastWriteTicks(const struct stat& info) {
  return kUnixEpochTicks + static_cast<std::int64_t>(info.st_mtim.tv_sec) * 10'000'000 +
         static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 100;
}

}  // namespace wn6::update
