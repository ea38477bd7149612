/*
 * Fetches the launcher information and opens the launcher executable, running the blocking library
 * calls through RunBlocking so the awaiting coroutine is not held up. GetLatestAsync builds a
 * fresh update client per call over the document addresses, while OpenExeAsync tries the mirrors
 * in order on the same HTTP source. The feed's own members do not change after construction, but
 * its jobs capture the feed itself, so it must outlive any task it has returned.
 */
#include "launcher/core/selfupdate/update_client_launcher_feed.h"

#include <exception>
#include <utility>

#include "launcher/core/async/run_blocking.h"
#include "update/base/errors.h"
#include "update/engine/update_client.h"

namespace wn6::launcher::selfupdate {

UpdateClientLauncherFeed::UpdateClientLauncherFeed(std::vector<update::Uri> document_urls,
                                                   std::vector<update::Uri> mirrors,
                                                   update::net::IHttpSource& source,
                                                   QString launcher_folder,
                                                   OptionsCallback options_callback, LogSink log)
    : document_urls_(std::move(document_urls)),
      mirrors_(std::move(mirrors)),
      source_(source),
      launcher_folder_(std::move(launcher_folder)),
      options_callback_(std::move(options_callback)),
      log_(std::move(log)) {}

QCoro::Task<std::optional<update::LauncherInfo>> UpdateClientLauncherFeed::GetLatestAsync(
    std::stop_token token) {
  auto job = [this](std::stop_token t) {
    // The client lives for this one fetch; the options outlive it.
    update::UpdateClientOptions options;
    options.Edit([&](update::UpdateClientSettings& settings) {
      settings.install_root = launcher_folder_.toStdString();
      settings.base_urls = document_urls_;
    });
    // The callback runs after the folder and addresses are set and before the client is built, so
    // it can add to or override them.
    if (options_callback_) options_callback_(options);
    update::UpdateClient client(options, &source_);
    return client.CheckLauncher(t);
  };
  co_return co_await async::RunBlocking(token, std::move(job));
}

QCoro::Task<std::unique_ptr<update::ReadStream>> UpdateClientLauncherFeed::OpenExeAsync(
    update::LauncherInfo info, std::stop_token token) {
  std::exception_ptr last;
  for (const update::Uri& mirror : mirrors_) {
    // Resolving a relative path replaces whatever follows the last slash of the base. For
    // "launcher/x", a base ending in "/files" would give "/launcher/x", while "/files/" gives
    // "/files/launcher/x".
    const update::Uri base =
        mirror.ToString().ends_with('/') ? mirror : update::Uri::Parse(mirror.ToString() + "/");
    const update::Uri url = base.Resolve(info.path);
    auto open = [this, url](std::stop_token t) { return source_.OpenRead(url, std::nullopt, t); };
    try {
      co_return co_await async::RunBlocking(token, std::move(open));
    } catch (const update::IOException& error) {
      // Only an IOException moves on to the next mirror; any other exception leaves the loop at
      // once.
      last = std::current_exception();
      if (log_) {
        log_(QStringLiteral("self-update: exe from ") + QString::fromStdString(url.Host()) +
             QStringLiteral(": ") + QString::fromStdString(error.Message()));
      }
    }
  }
  // With an empty mirror list the loop never runs, and the inner exception stays null.
  throw update::IOException("no launcher download location answered", last);
}

}  // namespace wn6::launcher::selfupdate
