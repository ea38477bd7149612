#include "launcher/core/selfupdate/self_updater.h"

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "launcher/core/async/run_blocking.h"
#include "launcher/core/selfupdate/build_writer.h"
#include "launcher/core/selfupdate/side_files.h"
#include "update/base/errors.h"
#include "update/base/ignore_case.h"
#include "update/folder/atomic_file.h"
#include "update/folder/local_path.h"

namespace wn6::launcher::selfupdate {
namespace {

namespace fs = std::filesystem;

// A skip record is one digest; anything longer is not one.
constexpr std::size_t kMaxSkipBytes = 4'096;

fs::path PathOf(const QString& path) { return fs::path(path.toStdString()); }
QString TextOf(const fs::path& path) { return QString::fromStdString(path.string()); }
fs::path WithSuffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path).concat(suffix);
}

// Runs `step`; should it fail, `undo` puts back what came before it, and the step's error is
// the one passed on: it tells what happened.
template <typename Step, typename Undo>
void StepOrUndo(Step step, Undo undo) {
  try {
    step();
  } catch (...) {
    const std::exception_ptr first = std::current_exception();
    try {
      undo();
    } catch (const update::Exception&) {
    }
    std::rethrow_exception(first);
  }
}

// The monotonic clock's milliseconds in lower-case hexadecimal: unique enough to move a
// locked build aside twice in one session.
std::string TickHex() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(ms));
  return std::string(text, static_cast<std::size_t>(length));
}

// Names in `folder` (not below it) that begin with `prefix`, compared exactly.
std::vector<std::string> NamesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;  // the end, or an error that ends the listing quietly
    const std::string_view name = entry->d_name;
    if (name.starts_with(prefix)) names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace

SelfUpdater::SelfUpdater(ILauncherFeed& feed, LogSink log, const QString& exe_path,
                         update::SemVersion running_version, update::IFileOperations& files)
    : feed_(feed),
      log_(std::move(log)),
      exe_(update::FullLocalPath(PathOf(exe_path))),
      running_version_(std::move(running_version)),
      files_(files) {}

fs::path SelfUpdater::Side(const char* suffix) const { return WithSuffix(exe_, suffix); }

QString SelfUpdater::ExePath() const { return TextOf(exe_); }
QString SelfUpdater::NewPath() const { return TextOf(Side(".new")); }
QString SelfUpdater::OldPath() const { return TextOf(Side(".old")); }
QString SelfUpdater::PartPath() const { return TextOf(Side(".new.part")); }
QString SelfUpdater::SkipPath() const { return TextOf(Side(".skip")); }
QString SelfUpdater::BadPath() const { return TextOf(Side(".bad")); }

void SelfUpdater::Log(const QString& line) const {
  if (log_) log_(line);
}

QCoro::Task<std::optional<update::LauncherInfo>> SelfUpdater::CheckAsync(std::stop_token token) {
  std::optional<update::LauncherInfo> latest = co_await feed_.GetLatestAsync(token);
  if (!latest) {
    Log(QStringLiteral("self-update: no launcher published"));
    co_return std::nullopt;
  }
  const std::optional<update::SemVersion> version = update::SemVersion::TryParse(latest->version);
  if (!version) {
    Log(QStringLiteral("self-update: bad version '") + QString::fromStdString(latest->version) +
        QStringLiteral("'"));
    co_return std::nullopt;
  }
  const QString version_text = QString::fromStdString(version->ToString());
  Log(QStringLiteral("self-update: latest ") + version_text + QStringLiteral(", this ") +
      QString::fromStdString(running_version_.ToString()));
  if (*version <= running_version_) co_return std::nullopt;
  if (const std::optional<QString> skip = ReadSkip();
      skip && update::EqualsIgnoreCaseOrdinal(skip->toStdString(), latest->sha256)) {
    Log(QStringLiteral("self-update: ") + version_text +
        QStringLiteral(" was rolled back before (it did not start), skipped until another "
                       "build is published"));
    co_return std::nullopt;
  }
  co_return latest;
}

QCoro::Task<void> SelfUpdater::DownloadAsync(
    update::LauncherInfo info, std::shared_ptr<async::IProgress<DownloadProgress>> progress,
    std::stop_token token) {
  const BuildPaths paths{exe_, Side(".new.part"), Side(".new")};
  DeleteFile(files_, paths.part);
  // Whatever way the download fails, cancellation included, no part file stays.
  struct RemovePart {
    update::IFileOperations& files;
    const fs::path& part;
    bool done = false;
    ~RemovePart() {
      if (!done) DeleteFile(files, part);
    }
  } remove_part{files_, paths.part};

  std::unique_ptr<update::ReadStream> stream = co_await feed_.OpenExeAsync(info, token);
  auto copy = [&paths, &info, &files = files_, stream = std::move(stream),
               progress](std::stop_token t) {
    WriteVerifiedBuild(*stream, info, paths, files, progress.get(), t);
  };
  co_await async::RunBlocking(token, std::move(copy));
  remove_part.done = true;

  pending_ = info;
  Log(QStringLiteral("self-update: ") + QString::fromStdString(info.version) +
      QStringLiteral(" downloaded and verified"));
}

void SelfUpdater::InstallPending() { Swap(ExePath(), NewPath(), OldPath(), files_); }

void SelfUpdater::Swap(const QString& exe, const QString& new_path, const QString& old_path,
                       update::IFileOperations& files) {
  const fs::path running = PathOf(exe);
  const fs::path fresh = PathOf(new_path);
  const fs::path old = PathOf(old_path);
  if (!Exists(fresh)) {
    throw update::FileNotFoundException("no verified launcher to install", fresh.string());
  }
  // An older build that cannot be deleted is most likely still running: out of the way.
  if (Exists(old) && DeleteFile(files, old) != 0) {
    MoveWithoutReplacing(files, old, WithSuffix(old, "." + TickHex()));
  }
  // The two builds trade names in one step where the file system can, so a crash at any
  // point of the swap finds a launcher at `exe`; the build before then goes on from
  // `new_path` to `old`. Elsewhere it takes two moves, and a crash between them leaves
  // `exe` empty.
  if (Exchange(files, fresh, running)) {
    StepOrUndo([&] { MoveWithoutReplacing(files, fresh, old); },
               [&] { Exchange(files, fresh, running); });
  } else {
    MoveWithoutReplacing(files, running, old);
    StepOrUndo([&] { MoveWithoutReplacing(files, fresh, running); },
               [&] { MoveWithoutReplacing(files, old, running); });
  }
  // Until the folder reaches the disk a power cut can bring the old names back, after the
  // hand-over has let the previous build end. A swap that cannot be made to last is undone,
  // so that the caller's "old launcher kept" holds.
  StepOrUndo([&] { update::FlushFolder(running.parent_path(), files); },
             [&] {
               if (Exchange(files, old, running)) {
                 MoveWithoutReplacing(files, old, fresh);
               } else {
                 MoveWithoutReplacing(files, running, fresh);
                 MoveWithoutReplacing(files, old, running);
               }
             });
}

void SelfUpdater::Rollback() {
  if (pending_) {
    try {
      ReplaceFile(files_, Side(".skip"), pending_->sha256);
    } catch (const update::IOException&) {
      // Without the record the build is offered again; nothing worse.
    }
  }
  const fs::path old = Side(".old");
  if (!Exists(old)) return;
  const fs::path bad = Side(".bad");
  DeleteFile(files_, bad);
  if (!Exists(exe_)) {
    MoveWithoutReplacing(files_, old, exe_);
  } else if (Exchange(files_, old, exe_)) {  // as in Swap: in one step where it can
    try {
      MoveWithoutReplacing(files_, old, bad);
    } catch (const update::Exception&) {
      // The previous build is back; the failed one stays at E.old, which the next start's
      // clean-up takes as it would E.bad.
    }
  } else {
    MoveWithoutReplacing(files_, exe_, bad);
    // The build that did not report in still beats no launcher at all; the previous one
    // stays beside it.
    StepOrUndo([&] { MoveWithoutReplacing(files_, old, exe_); },
               [&] { MoveWithoutReplacing(files_, bad, exe_); });
  }
  // Otherwise a power cut could bring back at E the build that just failed to start.
  update::FlushFolder(exe_.parent_path(), files_);
}

void SelfUpdater::Cleanup(const QString& exe_path, update::IFileOperations& files) {
  const fs::path exe = update::FullLocalPath(PathOf(exe_path));
  for (const char* suffix : {".old", ".new.part", ".bad"})
    DeleteFile(files, WithSuffix(exe, suffix));
  const fs::path folder = exe.parent_path();
  for (const std::string& name : NamesStartingWith(folder, exe.filename().string() + ".old.")) {
    DeleteFile(files, folder / name);
  }
}

std::optional<QString> SelfUpdater::ReadSkip() const {
  const std::optional<std::string> bytes = ReadSmallFile(Side(".skip"), kMaxSkipBytes);
  if (!bytes) return std::nullopt;
  return QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size())).trimmed();
}

void SelfUpdater::TryDelete(const QString& path, update::IFileOperations& files) {
  DeleteFile(files, PathOf(path));
}

}  // namespace wn6::launcher::selfupdate
