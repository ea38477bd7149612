#pragma once

// A game updater that touches no server, for the simulation mode: it pretends a release is
// published, answers checks from a small state file of its own in the game folder, plays a
// believable run with progress reports over a set duration, and can be told to fail once.
// The whole launcher window (states, progress, errors) can so be tried without the game's
// servers.
//
// State file: "<root>/.wn6kinfolk/fake-state.txt", the installed release id as UTF-8; only a
// finished run writes it, replacing it atomically.

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

#include "launcher/core/async/clock.h"
#include "launcher/core/updater/game_updater.h"
#include "launcher/core/updater/updater_exception.h"
#include "update/engine/update_progress.h"
#include "update/folder/file_operations.h"

namespace wn6::launcher::updater {

// The simulation's settings; the start-up changes only the release id and the duration.
struct FakeGameUpdaterOptions {
  QString latest_release = QStringLiteral("2026.10.01.1");
  std::int64_t install_bytes = 15'032'385'536;  // 14 GiB
  std::int64_t update_bytes = 188'743'680;      // 180 MiB
  std::int64_t adopt_bytes = 32'505'856;        // 31 MiB
  std::int32_t install_files = 14'483;
  std::int32_t update_files = 64;
  std::int32_t adopt_files = 60;
  std::int32_t steps = 80;  // reports per phase, after the first; below 1 acts as 1
  bool launcher_too_old = false;
  bool reject_overlapping_checks = false;
  update::TickDuration duration = std::chrono::seconds(8);  // of a whole run
  bool fail_once = false;                                   // the next check or run fails, once
  UpdaterError fail_with = UpdaterError::Generic;
};

class FakeGameUpdater final : public IGameUpdater {
 public:
  // Byte total of the simulated hashing phase of a repair or an adoption.
  static constexpr std::int64_t kHashingBytes = 607'125'504;

  using Options = FakeGameUpdaterOptions;

  // `clock` times every wait; `files` is the seam the state file is written through. Both
  // must outlive the updater.
  explicit FakeGameUpdater(Options options = {},
                           async::IClock& clock = async::SystemClock::Instance(),
                           update::IFileOperations& files = update::SystemFileOperations());

  QCoro::Task<GameCheck> CheckAsync(QString root, std::stop_token token) override;
  QCoro::Task<AdoptPreview> PreviewAdopt(QString folder) override;
  QCoro::Task<void> RunAsync(UpdateAction action, QString root, UpdateOptions options,
                             UpdateProgressReceiver progress, std::stop_token token) override;

  // Arms the one-time failure again (any thread).
  void FailOnce(UpdaterError error);

  const Options& Settings() const { return options_; }

  static QString StatePath(const QString& root);
  // The installed release id, trimmed; none when there is no state file or it cannot be
  // read.
  static std::optional<QString> ReadState(const QString& root);

  // The armed failure, disarming it: "simulated failure: <error name>". Taken exactly once
  // however many checks and runs race for it.
  std::optional<UpdaterException> TakeFailure();

  // The check without the overlap guard.
  QCoro::Task<GameCheck> CheckCore(QString root, std::stop_token token);

 private:
  static constexpr int kDisarmed = -1;

  const Options options_;
  async::IClock& clock_;
  update::IFileOperations& files_;
  std::atomic<std::int32_t> checks_running_{0};
  // The armed UpdaterError's value, or kDisarmed.
  std::atomic<int> armed_failure_;
};

}  // namespace wn6::launcher::updater
