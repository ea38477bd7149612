/*
 * Simulates a game updater without servers or game files: checks and runs only wait on the given
 * clock and report figures taken from the options. The one thing kept on disk is a small state
 * file in the game folder with the installed release id. A run writes it as its last act before
 * the Finished report, and a later check reads it to choose the state. A single failure can be
 * armed in advance, and the next check or run to reach it takes it.
 */
#include "launcher/core/updater/fake_game_updater.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/core/async/run_blocking.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"
#include "update/folder/atomic_file.h"

namespace wn6::launcher::updater {
namespace {

namespace fs = std::filesystem;

constexpr char kStateFolder[] = ".wn6kinfolk";
constexpr char kStateFile[] = "fake-state.txt";
// A release id is a short line; anything longer is not a state this updater wrote.
constexpr qint64 kMaxStateBytes = 4096;

// One stretch of a run, with the totals that its progress counts up to.
struct Phase {
  UpdateStep step;
  std::int64_t bytes;
  std::int32_t files;
};

[[noreturn]] void FailWrite(const fs::path& path, int error) {
  throw update::LocalFileException("cannot write '" + path.string() +
                                   "': " + update::ErrnoText(error));
}

// Replaces the state file atomically: a twin in the same folder, flushed to the disk, moved
// over the file, and the folder flushed, so a crash leaves the old release id or the new
// one, never a torn or empty file.
void WriteStateFile(const QString& root, const QString& release, update::IFileOperations& files) {
  const fs::path folder_path = fs::path(root.toStdString()) / kStateFolder;
  std::error_code ignored;
  fs::create_directories(folder_path, ignored);  // a failure shows in the open below
  // Opened as a directory, so a plain file in its place is refused here. The descriptor is what
  // the atomic write works through.
  update::UniqueFd folder(::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The error number is passed as an argument, so it is read before building the message can
  // change it.
  if (!folder) FailWrite(folder_path, errno);

  const QByteArray bytes = release.toUtf8();
  update::WriteFileAtomic(folder.Get(), folder_path, kStateFile,
                          std::string_view(bytes.constData(), bytes.size()), files);
}

}  // namespace

// The clock and the file operations are kept by reference, so both must outlive the updater.
FakeGameUpdater::FakeGameUpdater(Options options, async::IClock& clock,
                                 update::IFileOperations& files)
    : options_(std::move(options)),
      clock_(clock),
      files_(files),
      armed_failure_(options_.fail_once ? static_cast<int>(options_.fail_with) : kDisarmed) {}

// Arming again before the failure is taken replaces the earlier one; they do not add up.
void FakeGameUpdater::FailOnce(UpdaterError error) {
  armed_failure_.store(static_cast<int>(error));
}

QString FakeGameUpdater::StatePath(const QString& root) {
  return QString::fromStdString(
      (fs::path(root.toStdString()) / kStateFolder / kStateFile).string());
}

std::optional<QString> FakeGameUpdater::ReadState(const QString& root) {
  QFile file(StatePath(root));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Asks for one byte more than the limit, so a file of exactly 4096 bytes is accepted and a
  // longer one is noticed without reading all of it.
  const QByteArray bytes = file.read(kMaxStateBytes + 1);
  // A failed read also returns bytes, possibly none, so the error has to be looked at separately.
  // A file that cannot be used counts as no install.
  if (file.error() != QFileDevice::NoError || bytes.size() > kMaxStateBytes) return std::nullopt;
  return QString::fromUtf8(bytes).trimmed();
}

std::optional<UpdaterException> FakeGameUpdater::TakeFailure() {
  // Taking and disarming are one atomic step, so two operations at the same time cannot both get
  // the failure.
  const int armed = armed_failure_.exchange(kDisarmed);
  if (armed == kDisarmed) return std::nullopt;
  const auto error = static_cast<UpdaterError>(armed);
  return UpdaterException(QStringLiteral("simulated failure: ") + ToString(error), error);
}

QCoro::Task<GameCheck> FakeGameUpdater::CheckAsync(QString root, std::stop_token token) {
  // The counter is raised first and then looked at, so of two checks that start together at least
  // one sees the other. The refused check lowers it by hand, because the guard below does not
  // exist yet.
  if (checks_running_.fetch_add(1) + 1 > 1 && options_.reject_overlapping_checks) {
    checks_running_.fetch_sub(1);
    throw UpdaterException(QStringLiteral("an operation is already running"), UpdaterError::Busy);
  }
  // Lowers the counter however the check ends, by result, failure or cancellation.
  struct Leave {
    std::atomic<std::int32_t>& count;
    ~Leave() { count.fetch_sub(1); }
  } leave{checks_running_};
  co_return co_await CheckCore(std::move(root), std::move(token));
}

QCoro::Task<GameCheck> FakeGameUpdater::CheckCore(QString root, std::stop_token token) {
  const auto duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(options_.duration);
  const std::int64_t whole_ms = std::min<std::int64_t>(duration_ms.count(), INT_MAX);
  // A check takes a tenth of the run's length, at most 300 ms: 1 s gives 100 ms, while 8 s would
  // give 800 and is cut to 300.
  co_await clock_.Delay(std::chrono::milliseconds(std::min<std::int64_t>(whole_ms / 10, 300)),
                        token);
  // Taken only after the wait, so a check cancelled while waiting leaves the failure armed for the
  // next operation.
  if (std::optional<UpdaterException> failure = TakeFailure()) throw *failure;

  GameCheck check{.latest_release = options_.latest_release,
                  .entry_point = QStringLiteral("wn6.exe"),
                  .min_launcher_version = QStringLiteral("1.0.0")};
  const std::optional<QString> installed = ReadState(root);
  check.installed_release = installed;
  // Tested first, so an old launcher hides whether the game is missing, current or outdated. The
  // installed release is filled in all the same.
  if (options_.launcher_too_old) {
    check.state = GameState::LauncherTooOld;
  } else if (!installed) {
    check.state = GameState::NotInstalled;
    check.download_bytes = options_.install_bytes;
    check.files_to_fetch = options_.install_files;
  } else if (*installed == options_.latest_release) {
    // Nothing to fetch, so the byte and file counts keep their defaults.
    check.state = GameState::UpToDate;
  } else {
    check.state = GameState::UpdateAvailable;
    check.download_bytes = options_.update_bytes;
    check.files_to_fetch = options_.update_files;
  }
  co_return check;
}

QCoro::Task<AdoptPreview> FakeGameUpdater::PreviewAdopt(QString folder) {
  std::error_code error;
  // The overload with an error code does not throw, so a missing or unreadable folder simply gives
  // the empty preview. Only the folder itself is looked at, not those inside it.
  if (fs::is_regular_file(fs::path(folder.toStdString()) / "wn6.exe", error)) {
    co_return AdoptPreview{.looks_like_client = true,
                           .files_to_fetch = options_.adopt_files,
                           .download_bytes = options_.adopt_bytes,
                           .client_folder = folder};
  }
  co_return AdoptPreview{};
}

QCoro::Task<void> FakeGameUpdater::RunAsync(UpdateAction action, QString root, UpdateOptions,
                                            UpdateProgressReceiver progress,
                                            std::stop_token token) {
  if (!progress) throw update::ArgumentNullException("progress is required");
  std::int64_t bytes = options_.update_bytes;
  std::int32_t files = options_.update_files;
  switch (action) {
    case UpdateAction::Install:
      bytes = options_.install_bytes;
      files = options_.install_files;
      break;
    case UpdateAction::Update:
      break;
    case UpdateAction::Repair:
      // The repair figures are made up to look smaller than an update: a quarter of its bytes and
      // three files.
      bytes = options_.update_bytes / 4;
      files = 3;
      break;
    case UpdateAction::Adopt:
      bytes = options_.adopt_bytes;
      files = options_.adopt_files;
      break;
  }
  std::vector<Phase> phases;
  if (action == UpdateAction::Repair || action == UpdateAction::Adopt) {
    // Hashing goes over the whole installed game, so it counts the install's files, not the few
    // that are fetched afterwards.
    phases.push_back({UpdateStep::Hashing, kHashingBytes, options_.install_files});
  }
  phases.push_back({UpdateStep::Downloading, bytes, files});
  phases.push_back({UpdateStep::Applying, bytes, files});

  // At least one step, because the count is a divisor below.
  const std::int32_t steps = std::max(options_.steps, 1);
  // The run's length is shared evenly by the waits of all phases: 8 s with 4 steps and 2 phases
  // gives ticks of 1 s.
  const update::TickDuration tick =
      options_.duration / std::max<std::int64_t>(std::int64_t{steps} * std::ssize(phases), 1);
  // Taken once at the start, so it belongs to this run even if the run is cancelled before the
  // failure strikes.
  const std::optional<UpdaterException> failure = TakeFailure();  // strikes later

  // Every wait ends at its due time counted from the start, so timers that only know whole
  // milliseconds (a tick may be 625 µs) do not stretch the run.
  const QDateTime start = clock_.UtcNow();
  std::int64_t waits = 0;
  for (const Phase& phase : phases) {
    // Each phase makes one report more than it has steps, from zero to the full totals, with a
    // wait between two reports.
    for (std::int32_t i = 0; i <= steps; ++i) {
      update::ThrowIfStopRequested(token);
      // Multiplying before dividing keeps the counts rising to the exact total: 3 files in 4 steps
      // give 0, 0, 1, 2, 3.
      progress->Report(UpdateProgress{
          .step = phase.step,
          .bytes_done = phase.bytes * i / steps,
          .bytes_total = phase.bytes,
          .files_done = static_cast<std::int32_t>(std::int64_t{phase.files} * i / steps),
          .files_total = phase.files,
          .current_file =
              QStringLiteral("wn6_Data/fake/file%1.bundle").arg(i, 4, 10, QLatin1Char('0')),
      });
      // Strikes in the middle of the download, after that report. No state has been written yet,
      // so the installed release stays as it was.
      if (failure && phase.step == UpdateStep::Downloading && i == steps / 2) throw *failure;
      if (i < steps) {
        ++waits;
        // Rounded up to whole milliseconds. With ticks of 625 µs the first three waits are due at
        // 1, 2 and 2 ms, so the third is normally zero.
        const auto due = std::chrono::ceil<std::chrono::milliseconds>(tick * waits);
        const std::chrono::milliseconds elapsed(start.msecsTo(clock_.UtcNow()));
        // A run that is behind its schedule waits zero instead of a negative time, and so catches
        // up.
        co_await clock_.Delay(std::max(due - elapsed, std::chrono::milliseconds::zero()), token);
      }
    }
  }

  // Not cancellable: the run is done, only its record is left to keep.
  auto write = [this, root, release = options_.latest_release] {
    WriteStateFile(root, release, files_);
  };
  co_await async::RunBlocking(std::move(write));
  // Comes after the write, so a check made on this report already finds the new release. If the
  // write fails, its exception leaves the run and no Finished report is sent.
  progress->Report(UpdateProgress{.step = UpdateStep::Finished,
                                  .bytes_done = bytes,
                                  .bytes_total = bytes,
                                  .files_done = files,
                                  .files_total = files});
}

}  // namespace wn6::launcher::updater
