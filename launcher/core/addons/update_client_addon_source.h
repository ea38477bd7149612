#pragma once

// The add-on source over the update library: the signed index "addons/gfx.json" and single
// verified files, each call through a short-lived update client over every configured
// address and the shared unthrottled source.

#include <QString>

#include <functional>
#include <vector>

#include "launcher/core/addons/addon_source.h"
#include "update/base/uri.h"
#include "update/engine/update_client_options.h"
#include "update/net/http_source.h"

namespace wn6::launcher::addons {

class UpdateClientAddonSource final : public IAddonSource {
 public:
  // Called on a worker thread with each client's options once they are filled.
  using OptionsCallback = std::function<void(update::UpdateClientOptions&)>;

  // `base_urls`: the mirrors, then the fallbacks. `source` is not owned and must outlive the
  // object.
  UpdateClientAddonSource(std::vector<update::Uri> base_urls, update::net::IHttpSource& source,
                          QString launcher_folder, OptionsCallback options_callback = {});

  // The library's failures (signature, schema, no mirror reachable) pass unchanged.
  QCoro::Task<std::optional<update::AddonIndex>> GetIndexAsync(std::stop_token token) override;
  QCoro::Task<void> DownloadAsync(update::AddonFile file, QString destination,
                                  std::stop_token token) override;

 private:
  // Options for one client; they must outlive it.
  void Fill(update::UpdateClientOptions& options) const;

  const std::vector<update::Uri> base_urls_;
  update::net::IHttpSource& source_;
  const QString launcher_folder_;
  const OptionsCallback options_callback_;
};

}  // namespace wn6::launcher::addons
