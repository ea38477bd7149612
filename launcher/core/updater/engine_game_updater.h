#pragma once

// The game updater over the update library. It keeps one library client per install
// folder (so the update that follows a check reuses that check), maps the library's check,
// progress phases and error kinds onto the launcher's own, applies each run's download
// settings and routes every byte through one throttled transport.
//
// A client in use is never freed under its operation: the cache and every running check or
// run hold it (with the options and the transport it references) by shared pointer, and
// replacing the cache or Dispose only cancels it and lets go of the cache's reference.

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "launcher/core/updater/game_updater.h"
#include "launcher/core/updater/throttled_source.h"
#include "launcher/core/updater/token_bucket.h"
#include "launcher/core/updater/updater_exception.h"
#include "update/base/uri.h"
#include "update/engine/update_client_options.h"
#include "update/engine/update_progress.h"
#include "update/format/sem_version.h"
#include "update/net/http_source.h"

namespace wn6::launcher::updater {

class EngineGameUpdater final : public IGameUpdater {
 public:
  // Called with every newly built client's options after the updater has filled them and
  // before the client is made; the options live as long as that client.
  using OptionsCallback = std::function<void(update::UpdateClientOptions&)>;

  static constexpr std::int32_t kMaxParallelDownloads = 16;

  // `base_urls`: the game mirrors, tried in order; ArgumentException "at least one mirror is
  // required" (the parameter baseUrls) when empty. `source` is not owned and must outlive
  // the updater and every operation it started.
  EngineGameUpdater(std::vector<update::Uri> base_urls, update::net::IHttpSource& source,
                    update::SemVersion launcher_version, OptionsCallback options_callback = {});
  // Disposes.
  ~EngineGameUpdater() override;
  EngineGameUpdater(const EngineGameUpdater&) = delete;
  EngineGameUpdater& operator=(const EngineGameUpdater&) = delete;

  QCoro::Task<GameCheck> CheckAsync(QString root, std::stop_token token) override;
  QCoro::Task<AdoptPreview> PreviewAdopt(QString folder) override;
  QCoro::Task<void> RunAsync(UpdateAction action, QString root, UpdateOptions options,
                             UpdateProgressReceiver progress, std::stop_token token) override;

  // Cancels the cached client's operation and lets go of it; a running check or run ends
  // with its cancellation and then frees the client.
  void Dispose();

  // The bucket every client's downloads are charged to.
  TokenBucket& Bucket() { return *bucket_; }

  static UpdateStep MapStep(update::UpdatePhase phase);
  // A LocalWrite whose cause is a full disk or quota (update::IsDiskFull) is DiskSpace, as
  // the check for free space before a run is: the player must make room, not close the game.
  static UpdaterException Translate(const update::UpdateException& error);
  // Some local failures leave the library as they are (an empty game file's own write or
  // replace): they are the same fault as its LocalWrite kind and read the same way, with
  // `inner` (the failure itself) kept as the cause.
  static UpdaterException Translate(const update::LocalFileException& error,
                                    std::exception_ptr inner);

 private:
  struct Client;

  // The cached client when its folder is `root`'s full path (compared exactly: "Game" and
  // "game" are two folders here), else a new one that replaces it.
  std::shared_ptr<Client> GetClient(const QString& root);
  std::shared_ptr<Client> MakeClient(const std::string& full_root);

  const std::vector<update::Uri> base_urls_;
  const OptionsCallback options_callback_;
  const update::SemVersion launcher_version_;
  const std::shared_ptr<TokenBucket> bucket_;
  const std::shared_ptr<ThrottledSource> source_;

  std::mutex mutex_;  // guards cached_
  std::shared_ptr<Client> cached_;
};

}  // namespace wn6::launcher::updater
