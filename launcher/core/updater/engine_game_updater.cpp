/*
 * Carries out game checks, installs, updates, repairs and adoptions by passing the library's
 * blocking calls to async::RunBlocking and awaiting the result. CheckAsync and RunAsync both start
 * at GetClient, which returns the cached client or has MakeClient build one, and their jobs hold
 * that client until the call returns. During a run, progress travels from the library's sink
 * through the client's receiver slot to the caller. The mutex covers only the cached pointer, not
 * the operations. Library failures leave through the Translate overloads as UpdaterException.
 */
#include "launcher/core/updater/engine_game_updater.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "launcher/core/async/run_blocking.h"
#include "launcher/core/log.h"
#include "update/base/errors.h"
#include "update/base/fixed_decimal.h"
#include "update/base/white_space.h"
#include "update/engine/update_client.h"
#include "update/folder/local_path.h"

namespace wn6::launcher::updater {
namespace {

using Receiver = async::IProgress<UpdateProgress>;

// Keeps a missing text apart from an empty one: no value stays no value, while "" becomes an empty
// QString that is present.
std::optional<QString> OptionalText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

// A status not named here counts as an available update, so a new one added to the library would
// be offered to the player as an update until it gets its own case.
GameState MapStatus(update::CheckStatus status) {
  switch (status) {
    case update::CheckStatus::NotInstalled:
      return GameState::NotInstalled;
    case update::CheckStatus::UpToDate:
      return GameState::UpToDate;
    case update::CheckStatus::LauncherTooOld:
      return GameState::LauncherTooOld;
    default:
      return GameState::UpdateAvailable;
  }
}

GameCheck ToGameCheck(const update::UpdateCheck& check) {
  return GameCheck{
      .state = MapStatus(check.status),
      .installed_release = OptionalText(check.installed_release_id),
      .latest_release = QString::fromStdString(check.pointer.release_id),
      .download_bytes = check.download_bytes,
      .files_to_fetch = static_cast<std::int32_t>(check.to_download.size()),
      .entry_point = QString::fromStdString(check.pointer.entry_point),
      .min_launcher_version = QString::fromStdString(check.pointer.min_launcher_version),
  };
}

// "Update: release r2, 3 files / 1024 bytes downloaded, 1 removed, 4 s"
QString Summary(UpdateAction action, const update::UpdateResult& result) {
  // The elapsed count is divided by ten million to get seconds, then printed without decimals: a
  // count of 40,000,000 reads as "4 s".
  const double seconds = static_cast<double>(result.elapsed.count()) / 10'000'000.0;
  return ToString(action) + QStringLiteral(": release ") +
         QString::fromStdString(result.release_id) + QStringLiteral(", ") +
         QString::number(result.files_downloaded) + QStringLiteral(" files / ") +
         QString::number(result.bytes_downloaded) + QStringLiteral(" bytes downloaded, ") +
         QString::number(result.files_removed) + QStringLiteral(" removed, ") +
         QString::fromStdString(update::FormatFixed(seconds, 0)) + QStringLiteral(" s");
}

}  // namespace

// One library client with everything it references. Members are destroyed in reverse:
// the client first, then its options, then the transport.
struct EngineGameUpdater::Client {
  explicit Client(std::shared_ptr<ThrottledSource> transport) : source(std::move(transport)) {}

  const std::shared_ptr<ThrottledSource> source;
  // The receiver of the run in progress on this client. The library's progress sink loads
  // it on its threads while the run stores and clears it; a report in flight keeps the
  // receiver it loaded alive.
  const std::shared_ptr<std::atomic<std::shared_ptr<Receiver>>> receiver =
      std::make_shared<std::atomic<std::shared_ptr<Receiver>>>();
  update::UpdateClientOptions options;
  // Null until MakeClient has filled the options, because the library client is constructed from
  // them.
  std::unique_ptr<update::UpdateClient> client;
};

EngineGameUpdater::EngineGameUpdater(std::vector<update::Uri> base_urls,
                                     update::net::IHttpSource& source,
                                     update::SemVersion launcher_version,
                                     OptionsCallback options_callback)
    : base_urls_(std::move(base_urls)),
      options_callback_(std::move(options_callback)),
      launcher_version_(std::move(launcher_version)),
      bucket_(std::make_shared<TokenBucket>()),
      source_(std::make_shared<ThrottledSource>(source, bucket_)) {
  // The check reads the member because the parameter has already been moved from.
  if (base_urls_.empty()) throw update::ArgumentException("at least one mirror is required");
}

EngineGameUpdater::~EngineGameUpdater() { Dispose(); }

// `dropped` is declared before the lock, so it is destroyed after the unlock, and a client whose
// last reference this is gets freed outside the mutex. A second call finds the cache empty and
// does nothing, which lets the destructor follow an explicit Dispose.
void EngineGameUpdater::Dispose() {
  std::shared_ptr<Client> dropped;
  std::lock_guard lock(mutex_);
  dropped = std::move(cached_);
  if (dropped) dropped->client->Cancel();
}

std::shared_ptr<EngineGameUpdater::Client> EngineGameUpdater::GetClient(const QString& root) {
  // A blank root would resolve to the current folder.
  if (update::IsNullOrWhiteSpace(root.toStdString())) {
    throw update::ArgumentException("InstallRoot is required");
  }
  // The root is made a full path before comparing, so two spellings of one folder that resolve to
  // the same path share a client.
  const std::filesystem::path full = update::FullLocalPath(root.toStdString());
  std::shared_ptr<Client> replaced;  // freed after the lock, once nothing else holds it
  std::lock_guard lock(mutex_);
  if (cached_) {
    // The value the options hold now: adopting rewrites the root to the folder it adopted.
    const std::filesystem::path cached_root =
        update::FullLocalPath(cached_->options.Snapshot().install_root);
    if (update::LocalPathsEqual(cached_root, full)) return cached_;
    // Moving out empties the cache first. If building the new client throws, the cache stays empty
    // instead of still offering the cancelled client.
    replaced = std::move(cached_);
    replaced->client->Cancel();
  }
  cached_ = MakeClient(full.string());
  return cached_;
}

std::shared_ptr<EngineGameUpdater::Client> EngineGameUpdater::MakeClient(
    const std::string& full_root) {
  auto client = std::make_shared<Client>(source_);
  client->options.Edit([&](update::UpdateClientSettings& settings) {
    settings.install_root = full_root;
    settings.base_urls = base_urls_;
    settings.launcher_version = launcher_version_;
    // The sink captures the slot, not the client. The options holding this sink live inside the
    // client, so capturing the client's shared pointer would make it own itself and it would not
    // be freed.
    settings.progress = [slot = client->receiver](const update::UpdateProgress& progress) {
      // Done is dropped because RunAsync sends its own Finished report once the result is in.
      // Passing it on would announce the end before the library call has returned.
      if (progress.phase == update::UpdatePhase::Idle ||
          progress.phase == update::UpdatePhase::Done) {
        return;
      }
      const std::shared_ptr<Receiver> receiver = slot->load();
      if (!receiver) return;  // no run in progress: a check's progress reaches nobody
      receiver->Report(UpdateProgress{
          .step = MapStep(progress.phase),
          .bytes_done = progress.bytes_done,
          .bytes_total = progress.bytes_total,
          .files_done = progress.files_done,
          .files_total = progress.files_total,
          .current_file = OptionalText(progress.current_file),
      });
    };
    // A string_view need not end in a zero byte, so its length is passed along.
    settings.diagnostics = [](std::string_view what, const std::exception_ptr& error) {
      Log::Error(QString::fromUtf8(what.data(), static_cast<qsizetype>(what.size())), error);
    };
  });
  // The callback comes after the defaults, so it can override them. It runs while GetClient holds
  // the mutex, which is not recursive, so it must not call Dispose or start a check or run on this
  // updater.
  if (options_callback_) options_callback_(client->options);
  client->client = std::make_unique<update::UpdateClient>(client->options, source_.get());
  return client;
}

QCoro::Task<GameCheck> EngineGameUpdater::CheckAsync(QString root, std::stop_token token) {
  // This stands outside the try block, so the ArgumentException for a blank root reaches the
  // caller untranslated.
  const std::shared_ptr<Client> client = GetClient(root);
  // The job holds the client until the library call has returned.
  auto job = [client](std::stop_token t) { return client->client->Check(t); };
  // The optional carries the result out of the try block without needing a default-constructed
  // check. Exceptions other than the two caught below pass through unchanged.
  std::optional<update::UpdateCheck> check;
  try {
    check.emplace(co_await async::RunBlocking(token, std::move(job)));
  } catch (const update::UpdateException& error) {
    throw Translate(error);
  } catch (const update::LocalFileException& error) {
    throw Translate(error, std::current_exception());
  }
  co_return ToGameCheck(*check);
}

// Nothing is awaited here, so the folder search runs directly on the calling thread. No check
// against the release is made, so both counts are -1 rather than 0, which would read as nothing to
// download.
QCoro::Task<AdoptPreview> EngineGameUpdater::PreviewAdopt(QString folder) {
  const std::optional<std::string> found =
      update::UpdateClient::FindGameFolder(folder.toStdString());
  co_return AdoptPreview{.looks_like_client = found.has_value(),
                         .files_to_fetch = -1,
                         .download_bytes = -1,
                         .client_folder = OptionalText(found)};
}

QCoro::Task<void> EngineGameUpdater::RunAsync(UpdateAction action, QString root,
                                              UpdateOptions options,
                                              UpdateProgressReceiver progress,
                                              std::stop_token token) {
  // Tested before GetClient, so a call without a receiver cannot cancel and replace the cached
  // client.
  if (!progress) throw update::ArgumentNullException("progress is required");
  const std::shared_ptr<Client> client = GetClient(root);
  // Out-of-range settings are pulled to the nearest limit: 0 becomes 1 and 40 becomes 16.
  const std::int32_t parallel =
      std::clamp<std::int32_t>(options.parallel_downloads, 1, kMaxParallelDownloads);
  client->options.Edit(
      [&](update::UpdateClientSettings& settings) { settings.download_parallelism = parallel; });
  // The bucket is shared by all clients of this updater, so the new rate also applies to a
  // download still winding down on a replaced client.
  bucket_->SetRate(options.speed_limit_bytes_per_second);

  // Whatever way the run ends, its receiver hears nothing more from this client, unless
  // a later run has already put its own in place.
  struct ReceiverScope {
    std::shared_ptr<std::atomic<std::shared_ptr<Receiver>>> slot;
    std::shared_ptr<Receiver> mine;
    // Clears the slot only while it still holds this run's receiver. If run A stored a and run B
    // then stored b, A's end compares a with b, finds them different and leaves b in place.
    ~ReceiverScope() { slot->compare_exchange_strong(mine, nullptr); }
  } scope{client->receiver, progress};
  client->receiver->store(progress);

  // Only Adopt uses the folder passed in; the other actions work on the install root in the
  // client's options. Install and Update are the same library call.
  auto job = [client, action, root = root.toStdString()](std::stop_token t) {
    switch (action) {
      case UpdateAction::Repair:
        return client->client->Repair(t);
      case UpdateAction::Adopt:
        return client->client->Adopt(root, t);
      case UpdateAction::Install:
      case UpdateAction::Update:
        break;
    }
    return client->client->Update(t);
  };
  std::optional<update::UpdateResult> result;
  try {
    result.emplace(co_await async::RunBlocking(token, std::move(job)));
  } catch (const update::UpdateException& error) {
    throw Translate(error);
  } catch (const update::LocalFileException& error) {
    throw Translate(error, std::current_exception());
  }

  // Reached only on success, since a failure has thrown by now. Done and total are given the same
  // figures so the display ends full, for example 5 of 5 files, or 0 of 0 when nothing had to be
  // fetched.
  progress->Report(UpdateProgress{.step = UpdateStep::Finished,
                                  .bytes_done = result->bytes_downloaded,
                                  .bytes_total = result->bytes_downloaded,
                                  .files_done = result->files_downloaded,
                                  .files_total = result->files_downloaded});
  Log::Info(Summary(action, *result));
}

// Phases without a case, Idle among them, show as Checking.
UpdateStep EngineGameUpdater::MapStep(update::UpdatePhase phase) {
  switch (phase) {
    case update::UpdatePhase::Verifying:
      return UpdateStep::Hashing;
    case update::UpdatePhase::Downloading:
      return UpdateStep::Downloading;
    case update::UpdatePhase::Removing:
      return UpdateStep::Removing;
    case update::UpdatePhase::Done:
      return UpdateStep::Finished;
    default:
      return UpdateStep::Checking;
  }
}

UpdaterException EngineGameUpdater::Translate(const update::UpdateException& error) {
  using Kind = update::UpdateErrorKind;
  // Generic stands unless a case below replaces it. That covers kinds not listed and a
  // NotAGameFolder error whose message begins differently.
  UpdaterError mapped = UpdaterError::Generic;
  switch (error.Kind()) {
    case Kind::Unavailable:
      mapped = UpdaterError::Offline;
      break;
    case Kind::LauncherTooOld:
      mapped = UpdaterError::LauncherTooOld;
      break;
    case Kind::DiskSpace:
      mapped = UpdaterError::DiskSpace;
      break;
    case Kind::LocalWrite:
      // A full disk is not the game holding a file: the player must free room, not close it.
      mapped =
          update::IsDiskFull(error.Inner()) ? UpdaterError::DiskSpace : UpdaterError::LocalFile;
      break;
    case Kind::Busy:
      mapped = UpdaterError::Busy;
      break;
    case Kind::NotAGameFolder:
      // Only the library's own "no wn6.exe in '<folder>'" means the folder holds no client.
      if (error.Message().starts_with("no wn6.exe")) mapped = UpdaterError::NotAClient;
      break;
    default:
      break;
  }
  // The cause is a copy of the error, so it stays valid after the caller's catch block has ended.
  return UpdaterException(QString::fromStdString(error.Message()), mapped,
                          std::make_exception_ptr(error));
}

UpdaterException EngineGameUpdater::Translate(const update::LocalFileException& error,
                                              std::exception_ptr inner) {
  // `inner` is examined here before it is moved into the result below; the order matters because
  // the move leaves it empty.
  const UpdaterError mapped =
      update::IsDiskFull(inner) ? UpdaterError::DiskSpace : UpdaterError::LocalFile;
  return UpdaterException(QString::fromStdString(error.Message()), mapped, std::move(inner));
}

}  // namespace wn6::launcher::updater
