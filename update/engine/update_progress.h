#pragma once

// One snapshot of an operation's progress, as the update client hands it to its caller.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>
#include <string>
#include <string_view>

namespace wn6::update {

enum class UpdatePhase : std::int32_t {
  Idle = 0,
  Checking = 1,
  Verifying = 2,
  Downloading = 3,
  Removing = 4,
  Done = 5,
};

std::string_view ToString(UpdatePhase phase);

// Time spans keep 100 ns resolution, the unit their printed form shows.
using TickDuration = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

struct UpdateProgress {
  UpdatePhase phase = UpdatePhase::Idle;
  std::int64_t bytes_done = 0;   // of the current phase
  std::int64_t bytes_total = 0;  // the current phase will handle
  std::int32_t files_done = 0;
  std::int32_t files_total = 0;
  double bytes_per_second = 0;  // 0 outside Downloading
  std::optional<std::string> current_file;

  // Present only while bytes remain and the speed is above 1 byte per second. A remaining
  // time too long to represent is reported as the longest representable one.
  std::optional<TickDuration> Remaining() const;

  // bytes_done / bytes_total limited to 0..1; 0 when bytes_total is not positive.
  double Fraction() const;

  // Field by field; two not-a-number speeds count as equal.
  bool operator==(const UpdateProgress& other) const;

  // "UpdateProgress { Phase = Downloading, BytesDone = 5, ..., Remaining = 00:00:02, Fraction = 0.5
  // }"
  std::string ToString() const;
};

}  // namespace wn6::update
