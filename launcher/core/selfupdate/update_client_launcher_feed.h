#pragma once

// The launcher feed over the update library: the signed launcher information through a
// short-lived update client over every configured address, the executable from the game
// mirrors alone, over the shared unthrottled source (a self-update is never held back by
// the game's speed limit).

#include <QString>

#include <functional>
#include <vector>

#include "launcher/core/selfupdate/launcher_feed.h"
#include "update/base/uri.h"
#include "update/engine/update_client_options.h"
#include "update/net/http_source.h"

namespace wn6::launcher::selfupdate {

class UpdateClientLauncherFeed final : public ILauncherFeed {
 public:
  // Called on a worker thread with each client's options once they are filled.
  using OptionsCallback = std::function<void(update::UpdateClientOptions&)>;

  // `document_urls`: where the signed information is looked for (mirrors, then fallbacks);
  // `mirrors`: where the executable is downloaded from. `source` is not owned and must
  // outlive the feed. `log` gets one line per mirror that failed to serve the executable.
  UpdateClientLauncherFeed(std::vector<update::Uri> document_urls, std::vector<update::Uri> mirrors,
                           update::net::IHttpSource& source, QString launcher_folder,
                           OptionsCallback options_callback = {}, LogSink log = {});

  // The library's failures (signature, schema, no mirror reachable) pass unchanged.
  QCoro::Task<std::optional<update::LauncherInfo>> GetLatestAsync(std::stop_token token) override;

  // The first mirror that opens the executable; IOException "no launcher download location
  // answered", holding the last mirror's failure, when none does.
  QCoro::Task<std::unique_ptr<update::ReadStream>> OpenExeAsync(update::LauncherInfo info,
                                                                std::stop_token token) override;

  const std::vector<update::Uri>& Mirrors() const { return mirrors_; }

 private:
  const std::vector<update::Uri> document_urls_;
  const std::vector<update::Uri> mirrors_;
  update::net::IHttpSource& source_;
  const QString launcher_folder_;
  const OptionsCallback options_callback_;
  const LogSink log_;
};

}  // namespace wn6::launcher::selfupdate
