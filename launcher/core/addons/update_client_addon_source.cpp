/*
 * Runs add-on index checks and downloads on worker threads and hands the outcome back to the
 * awaiting coroutine. Each job builds its own options and client, so calls share only the constant
 * members and the HTTP source.
 */
#include "launcher/core/addons/update_client_addon_source.h"

#include <utility>

#include "launcher/core/async/run_blocking.h"
#include "update/engine/update_client.h"

namespace wn6::launcher::addons {

UpdateClientAddonSource::UpdateClientAddonSource(std::vector<update::Uri> base_urls,
                                                 update::net::IHttpSource& source,
                                                 QString launcher_folder,
                                                 OptionsCallback options_callback)
    : base_urls_(std::move(base_urls)),
      source_(source),
      launcher_folder_(std::move(launcher_folder)),
      options_callback_(std::move(options_callback)) {}

void UpdateClientAddonSource::Fill(update::UpdateClientOptions& options) const {
  options.Edit([&](update::UpdateClientSettings& settings) {
    settings.install_root = launcher_folder_.toStdString();
    settings.base_urls = base_urls_;
  });
  // Runs last, so the callback sees the filled settings and can override them.
  if (options_callback_) options_callback_(options);
}

QCoro::Task<std::optional<update::AddonIndex>> UpdateClientAddonSource::GetIndexAsync(
    std::stop_token token) {
  // Captures this, so the object must stay alive until the job has ended.
  auto job = [this](std::stop_token t) {
    update::UpdateClientOptions options;
    Fill(options);
    // Declared after the options and therefore destroyed before them, as Fill requires.
    update::UpdateClient client(options, &source_);
    return client.CheckAddons("addons/gfx.json", t);
  };
  co_return co_await async::RunBlocking(token, std::move(job));
}

QCoro::Task<void> UpdateClientAddonSource::DownloadAsync(update::AddonFile file,
                                                         QString destination,
                                                         std::stop_token token) {
  // File and destination are moved or converted into the job, which then depends on nothing in the
  // caller's frame.
  auto job = [this, file = std::move(file),
              destination = destination.toStdString()](std::stop_token t) {
    update::UpdateClientOptions options;
    Fill(options);
    update::UpdateClient client(options, &source_);
    client.DownloadVerified(file.path, file.size, file.sha256, destination, file.name, t);
  };
  co_await async::RunBlocking(token, std::move(job));
}

}  // namespace wn6::launcher::addons
