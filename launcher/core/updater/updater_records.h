#pragma once

// The launcher's own words for the work on the game folder: what to do, what a check found,
// how far a run has come and what went wrong. The view model sees only these, never the
// update library's types.

#include <QString>

#include <cstdint>
#include <optional>

namespace wn6::launcher::updater {

enum class UpdateAction : std::int32_t { Install = 0, Update = 1, Repair = 2, Adopt = 3 };

enum class GameState : std::int32_t {
  NotInstalled = 0,
  UpdateAvailable = 1,
  UpToDate = 2,
  LauncherTooOld = 3,
};

enum class UpdateStep : std::int32_t {
  Checking = 0,
  Hashing = 1,
  Downloading = 2,
  Applying = 3,
  Removing = 4,
  Verifying = 5,
  Finished = 6,
};

enum class UpdaterError : std::int32_t {
  Generic = 0,
  Offline = 1,
  DiskSpace = 2,
  LauncherTooOld = 3,
  NotAClient = 4,
  Busy = 5,
  LocalFile = 6,
};

// The member names ("Install", "UpToDate", ...); a value outside the enumeration prints as
// its number.
QString ToString(UpdateAction action);
QString ToString(GameState state);
QString ToString(UpdateStep step);
QString ToString(UpdaterError error);

struct GameCheck {
  GameState state = GameState::NotInstalled;
  std::optional<QString> installed_release;  // recorded in the folder
  std::optional<QString> latest_release;     // offered by the servers
  std::int64_t download_bytes = 0;           // compressed bytes to fetch
  std::int32_t files_to_fetch = 0;
  std::optional<QString> entry_point;  // the game program, relative to the folder
  std::optional<QString> min_launcher_version;

  bool operator==(const GameCheck&) const = default;
  // GameCheck { State = UpToDate, InstalledRelease = r1, ..., MinLauncherVersion = 1.0.0 }
  QString ToString() const;
};

struct AdoptPreview {
  bool looks_like_client = false;
  std::int32_t files_to_fetch = 0;  // -1: not known before the library checks
  std::int64_t download_bytes = 0;  // -1: likewise
  std::optional<QString> client_folder;

  bool operator==(const AdoptPreview&) const = default;
  QString ToString() const;
};

struct UpdateOptions {
  std::int32_t parallel_downloads = 6;            // clamped to 1..16 by the updater
  std::int64_t speed_limit_bytes_per_second = 0;  // 0 or less: no limit

  bool operator==(const UpdateOptions&) const = default;
  QString ToString() const;
};

struct UpdateProgress {
  UpdateStep step = UpdateStep::Checking;
  std::int64_t bytes_done = 0;
  std::int64_t bytes_total = 0;
  std::int32_t files_done = 0;
  std::int32_t files_total = 0;
  std::optional<QString> current_file;

  bool operator==(const UpdateProgress&) const = default;
  QString ToString() const;
};

}  // namespace wn6::launcher::updater
