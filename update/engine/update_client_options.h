#pragma once

// What an update client is told: the game folder, the channel, the mirrors and the knobs
// of checking and downloading. The caller keeps the object and may change it between
// operations; a client reads it through a snapshot taken at the start of each operation, so
// a change made while something runs takes effect at the next operation and never shows
// half-written.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/base/uri.h"
#include "update/format/sem_version.h"

namespace wn6::update {

struct UpdateProgress;
class IFileOperations;

// Receives every progress report of a folder operation, from any thread; must be quick.
using ProgressReceiver = std::function<void(const UpdateProgress&)>;

// Receives failures that are not the one an operation reports (a state save that failed
// after a download had already failed), with a short note of what failed, for the caller's
// log. The library has no log of its own. Called from the operation's thread.
using DiagnosticReceiver =
    std::function<void(std::string_view what, const std::exception_ptr& error)>;

// Free bytes on the drive of `folder`, or nullopt when that cannot be told.
using FreeSpaceProbe = std::function<std::optional<std::int64_t>(const std::string& folder)>;

// The members themselves: a plain value, which is what an operation works from.
struct UpdateClientSettings {
  static constexpr std::int64_t kDefaultMaxRangeBytes = 32 * 1024 * 1024;
  static constexpr std::int64_t kDefaultMaxGapBytes = 256 * 1024;
  static constexpr std::int64_t kDefaultFreeSpaceMargin = 512LL * 1024 * 1024;

  UpdateClientSettings();

  // Required: the game folder.
  std::string install_root;
  std::string channel = "live";
  // Tried in this order by every fetch; a client makes each one's path end with "/".
  std::vector<Uri> base_urls;
  ProgressReceiver progress;
  DiagnosticReceiver diagnostics;
  // Replaces the drive query of the free-space check when set.
  FreeSpaceProbe free_space_probe;
  // The seam the game folder's writes, replaces and deletes go through, and those of a
  // verified single download (DownloadVerified); none means the system's own calls. Tests
  // set it to make the disk refuse; it must outlive the client.
  IFileOperations* file_operations = nullptr;
  // PEM text of the launcher signing key; none means the key built into the library.
  std::optional<std::string> launcher_key_pem;
  std::int64_t max_range_bytes = kDefaultMaxRangeBytes;
  std::int64_t max_gap_bytes = kDefaultMaxGapBytes;
  std::int64_t free_space_margin = kDefaultFreeSpaceMargin;
  // Range jobs at once; below 1 acts as 1.
  std::int32_t download_parallelism = 6;
  // Files examined or hashed at once by a check; below 1 acts as 1. Default: the number of
  // logical processors.
  std::int32_t hash_parallelism;
  // Tries of one range job (at least the number of mirrors).
  std::int32_t max_tries = 8;
  SemVersion launcher_version{1, 0, 0};
  std::chrono::milliseconds retry_delay{1000};
  // The longest one small signed document (a release pointer, a signature, the launcher
  // information, an add-on index) may take to fetch as a whole; a mirror slower than that
  // fails with "download stalled" and the next one is tried.
  std::chrono::milliseconds document_time_limit{60'000};
  std::chrono::milliseconds progress_interval{200};
};

// The object a caller hands to a client and keeps: the settings behind the lock that lets it
// change them while the client runs something on another thread. The settings are reached
// only through Edit and Snapshot, so no reader ever sees an edit half done.
class UpdateClientOptions {
 public:
  UpdateClientOptions() = default;
  explicit UpdateClientOptions(UpdateClientSettings settings) : settings_(std::move(settings)) {}
  // Copies the settings; the copy has a lock of its own.
  UpdateClientOptions(const UpdateClientOptions& other) : settings_(other.Snapshot()) {}
  UpdateClientOptions& operator=(const UpdateClientOptions& other);

  // Changes the settings under the object's lock and returns what `change` returns.
  // `change` must not call Edit or Snapshot itself.
  template <class Change>
  decltype(auto) Edit(Change&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<Change>(change)(settings_);
  }

  // A consistent copy of every setting.
  UpdateClientSettings Snapshot() const;

 private:
  // Guards settings_: every read and write goes through Edit or Snapshot.
  mutable std::mutex mutex_;
  UpdateClientSettings settings_;
};

}  // namespace wn6::update
