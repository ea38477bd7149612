#pragma once

// The launcher replacing its own executable E when a newer signed build is published. All
// its state lives in side files named after E, so the old launcher and the new one can
// cooperate through the file system:
//   E.new.part  a download in progress; removed by every failure
//   E.new       a build whose size and SHA-256 were verified, waiting to be swapped in
//   E.old       the previous build, kept after a swap so it can be restored
//   E.old.<hex> a previous build that could not be deleted (still running), moved aside;
//               <hex> is the monotonic clock's milliseconds in lower-case hexadecimal
//   E.bad       a build that was rolled back
//   E.skip      the SHA-256 text of that build, so it is not offered again
// The view model checks and downloads; the application's hand-over swaps, starts the new
// build and rolls back when it does not report that it runs. Every move refuses to
// overwrite.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/progress.h"
#include "launcher/core/selfupdate/launcher_feed.h"
#include "update/folder/file_operations.h"
#include "update/format/release_documents.h"
#include "update/format/sem_version.h"

namespace wn6::launcher::selfupdate {

// How far a download has come: bytes written so far of the announced size.
struct DownloadProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;
  bool operator==(const DownloadProgress&) const = default;
};

class SelfUpdater {
 public:
  static constexpr std::size_t kChunkBytes = 65'536;

  // `feed` and `files` are not owned and must outlive the updater. `exe_path` is the running
  // executable (made absolute).
  SelfUpdater(ILauncherFeed& feed, LogSink log, const QString& exe_path,
              update::SemVersion running_version,
              update::IFileOperations& files = update::SystemFileOperations());

  QString ExePath() const;
  QString NewPath() const;
  QString OldPath() const;
  QString PartPath() const;
  QString SkipPath() const;
  QString BadPath() const;

  // The build this process downloaded and verified last.
  const std::optional<update::LauncherInfo>& Pending() const { return pending_; }

  // The published build when it is wanted: its version parses, is newer than the running
  // one, and its digest is not the skipped one. Each refusal logs why.
  QCoro::Task<std::optional<update::LauncherInfo>> CheckAsync(std::stop_token token);

  // Streams the build into E.new.part while hashing it, with the running executable's
  // permission bits, flushes it and moves it to E.new (after deleting an older one) only
  // when size and digest match. InvalidDataException "launcher download is larger than
  // announced" (before the excess is written), "launcher download size <n> != <size>",
  // "launcher download sha256 mismatch". Every failure, a cancellation included, removes
  // E.new.part and leaves an earlier E.new as it was. Reports arrive from a worker thread.
  QCoro::Task<void> DownloadAsync(update::LauncherInfo info,
                                  std::shared_ptr<async::IProgress<DownloadProgress>> progress,
                                  std::stop_token token);

  // Swap(E, E.new, E.old).
  void InstallPending();

  // Puts `new_path` at `exe` and `exe` at `old`: the two trade names in one step, then the
  // build before moves on to `old`, so `exe` is never missing; where the file system cannot
  // trade names, `exe` moves to `old` and `new_path` to `exe`. FileNotFoundException "no
  // verified launcher to install" (naming `new_path`) with nothing changed when there is no
  // new build. An older `old` is deleted, or moved aside to old.<hex> when it cannot be
  // (still running). When the last step fails, the first is undone and its error passed on.
  // The folder is then flushed to the disk, so that the new names survive a power cut; a
  // flush that fails undoes the swap and passes on its LocalFileException.
  static void Swap(const QString& exe, const QString& new_path, const QString& old_path,
                   update::IFileOperations& files = update::SystemFileOperations());

  // Records the pending build's digest in E.skip (a failure there is ignored), then, when
  // E.old exists, brings it back to E as Swap would, and E to E.bad (a failure of that last
  // move is ignored: the previous build is back). Without the exchange, errors of the moves
  // pass on; when the last move fails, E.bad is moved back to E first. The folder is then
  // flushed to the disk (LocalFileException when it cannot be, the moves made).
  void Rollback();

  // Deletes E.old, E.new.part, E.bad and every E.old.* of E's folder (not below it); keeps
  // E.new and E.skip. Never fails.
  static void Cleanup(const QString& exe_path,
                      update::IFileOperations& files = update::SystemFileOperations());

  // E.skip's text, trimmed; none when it is missing or cannot be read.
  std::optional<QString> ReadSkip() const;

  // Deletes the file when one is there; failures are ignored.
  static void TryDelete(const QString& path,
                        update::IFileOperations& files = update::SystemFileOperations());

 private:
  std::filesystem::path Side(const char* suffix) const;
  void Log(const QString& line) const;

  ILauncherFeed& feed_;
  const LogSink log_;
  const std::filesystem::path exe_;
  const update::SemVersion running_version_;
  update::IFileOperations& files_;
  std::optional<update::LauncherInfo> pending_;
};

}  // namespace wn6::launcher::selfupdate
