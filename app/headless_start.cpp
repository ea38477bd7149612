/*
 * Runs the launcher without a window. RunHeadless sets up the log, loads the configuration, builds
 * the clients, settings store, updater, feed and platform as locals, hands them to one view model
 * and lets the headless driver work on it. The view model is given pointers to some of these
 * locals, so it is declared after them and destroyed before them. A stop source links the
 * interrupt watcher to the driver, whose exit code becomes the result.
 */
#include "app/headless_start.h"

#include <QDir>
#include <QFileInfo>

#include <iostream>
#include <memory>

#include "app/os/posix/interrupt_watcher.h"
#include "app/program.h"
#include "launcher/core/config/launcher_config.h"
#include "launcher/core/config/settings_store.h"
#include "launcher/core/headless.h"
#include "launcher/core/launch/game_starter.h"
#include "launcher/core/launcher_http_client.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/null_platform.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "launcher/core/selfupdate/update_client_launcher_feed.h"
#include "launcher/core/status/status_source.h"
#include "launcher/core/updater/engine_game_updater.h"
#include "launcher/core/updater/fake_environment.h"
#include "launcher/core/updater/fake_game_updater.h"
#include "update/net/http_client_source.h"

namespace wn6::app {

namespace {

using launcher::Log;

QString MirrorText(const update::Uri& uri) {
  // Host and path are enough to tell mirrors apart in the log; the rest of the URL, such as the
  // scheme, is left out.
  return QString::fromStdString(uri.Host() + uri.Path());
}

// The endl flushes each line, so a script that reads a pipe sees progress while the run goes on.
void WriteLine(const QString& line) { std::cout << line.toStdString() << std::endl; }

std::unique_ptr<launcher::ISettingsStore> MakeSettingsStore(
    const QString& folder, const std::optional<QString>& dir_override) {
  auto file_store = std::make_unique<launcher::FileSettingsStore>(folder);
  if (!dir_override) return file_store;
  // A run on another folder must not change the player's saved settings.
  launcher::LauncherSettings settings = file_store->Load();
  // A relative folder is resolved against the current directory: "games" given in /tmp becomes
  // /tmp/games.
  settings.install_root = QFileInfo(*dir_override).absoluteFilePath();
  return std::make_unique<launcher::MemorySettingsStore>(settings);
}

}  // namespace

int RunHeadless(const launcher::HeadlessOptions& options, const QStringList& args,
                const QString& exe_path) {
  // Before any other thread starts, so SIGINT reaches only the watcher.
  std::stop_source stop;
  const InterruptWatcher interrupts(stop);

  const QString folder = QFileInfo(exe_path).absolutePath();
  Log::Init(folder, QStringLiteral("hWN6Launcher.log"));
  // The echo goes to standard error, which leaves standard output to the driver's own lines.
  Log::SetEcho(&std::cerr);
  QString start_line = QStringLiteral("hWN6 Launcher %1 starting headless %2")
                           .arg(Program::VersionText(), launcher::ToString(options.mode));
  if (args.contains(QStringLiteral("--updated"))) start_line += " (after self-update)";
  Log::Info(start_line);

  launcher::selfupdate::SelfUpdater::Cleanup(exe_path);

  launcher::LauncherConfig config = launcher::LauncherConfig::Load(folder.toStdString());
  for (const std::string& line : config.Ignored()) {
    Log::Warn(QStringLiteral("launcher.ini: ignored '%1' (only URL keys: status, mirror, "
                             "fallback, website, session)")
                  .arg(QString::fromStdString(line)));
  }

  const std::string user_agent = "hWN6Launcher/" + Program::VersionText().toStdString();
  // This client serves the status request only; the updater and the self-update feed share
  // `transfer_source` below.
  launcher::LauncherHttpClient shared_client(
      launcher::LauncherHttpClient::DefaultOptions(user_agent));
  update::net::HttpClientSource transfer_source(user_agent);

  // A version text that does not parse counts as 0.0.0, so the start goes on.
  const auto version = update::SemVersion::TryParse(Program::VersionText().toStdString())
                           .value_or(update::SemVersion(0, 0, 0));
  const auto settings_store = MakeSettingsStore(folder, options.dir);

  std::unique_ptr<launcher::updater::IGameUpdater> game_updater;
  if (options.fake) {
    game_updater = std::make_unique<launcher::updater::FakeGameUpdater>(
        launcher::updater::FakeOptionsFromEnvironment());
  } else {
    game_updater = std::make_unique<launcher::updater::EngineGameUpdater>(config.BaseUrls(),
                                                                          transfer_source, version);
  }
  QStringList mirrors;
  for (const update::Uri& uri : config.BaseUrls()) mirrors << MirrorText(uri);
  Log::Info(QStringLiteral("mirrors: ") + mirrors.join(QStringLiteral(", ")) +
            (options.fake ? QStringLiteral(" (simulated engine)") : QString()));

  launcher::selfupdate::UpdateClientLauncherFeed feed(config.BaseUrls(), config.Mirrors(),
                                                      transfer_source, folder, {},
                                                      [](const QString& l) { Log::Info(l); });
  launcher::selfupdate::SelfUpdater self_updater(
      feed, [](const QString& line) { Log::Info(line); }, exe_path, version);
  launcher::HttpStatusSource status_source(shared_client, config.StatusUrl());

  launcher::NullPlatform platform;
  // Nobody is there to answer a question, so the answer is fixed beforehand. In Dxvk mode it
  // follows the option: without `yes` it is false. The other modes get true.
  platform.confirm_answer = options.mode == launcher::HeadlessMode::Dxvk ? options.yes : true;
  // Without the hand-over to a new build the platform refuses every restart, so a
  // self-update keeps the running launcher.
  launcher::UnavailableGameStarter starter;
  launcher::LauncherViewModel view_model(launcher::LauncherServices{
      .updater = *game_updater,
      .starter = starter,
      .status_source = status_source,
      .settings_store = *settings_store,
      .platform = platform,
      .base_folder = folder,
      .launcher_version = Program::VersionText(),
      .self_updater = &self_updater,
      .config = &config,
  });
  if (options.fake) WriteLine(QStringLiteral("simulated update engine (--fake)"));
  // The driver gets the platform that the view model also holds, and the token of the stop source
  // that the interrupt watcher was given.
  const int code =
      launcher::Headless::Run(options, view_model, WriteLine, platform, stop.get_token());
  Log::Info(QStringLiteral("headless exit ") + QString::number(code));
  return code;
}

}  // namespace wn6::app
