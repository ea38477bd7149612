/*
 * Starts the launcher, with a window or headless, and stays in RunLauncher until that run ends.
 * The log and the crash guard come first, then the application object, the hand-over step and the
 * single-instance lock; after those the configuration, clients, updater, feeds and platform are
 * built and given to one view model. A window run takes its platform and its window from entry
 * points of the UI module, a headless run uses NullPlatform and the headless driver. The services
 * are locals whose declaration order matters: the view model and its exit drain follow them, so
 * both are gone before the services are destroyed.
 */
#include "app/launcher_start.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <iostream>
#include <memory>
#include <optional>

#include "app/console_text.h"
#include "app/crash_guard.h"
#include "app/os/posix/interrupt_watcher.h"
#include "app/os/posix/machine_id_file.h"
#include "app/os/posix/posix_dxvk_probe.h"
#include "app/os/posix/posix_game_starter.h"
#include "app/os/posix/posix_machine.h"
#include "app/program.h"
#include "app/self_update_handover.h"
#include "app/start_guard.h"
#include "app/ui_start.h"
#include "launcher/core/addons/addon_source.h"
#include "launcher/core/addons/update_client_addon_source.h"
#include "launcher/core/async/blocking_call_pool.h"
#include "launcher/core/config/launcher_config.h"
#include "launcher/core/config/settings_store.h"
#include "launcher/core/headless.h"
#include "launcher/core/launch/game_starter.h"
#include "launcher/core/launch/http_launch_session_source.h"
#include "launcher/core/launch/launch_session_source.h"
#include "launcher/core/launcher_http_client.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/machine_info.h"
#include "launcher/core/news/http_news_image_source.h"
#include "launcher/core/null_platform.h"
#include "launcher/core/platform.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "launcher/core/selfupdate/update_client_launcher_feed.h"
#include "launcher/core/status/status_source.h"
#include "launcher/core/updater/engine_game_updater.h"
#include "launcher/core/updater/fake_environment.h"
#include "launcher/core/updater/fake_game_updater.h"
#include "update/base/errors.h"
#include "update/engine/endpoints_discovery.h"
#include "update/net/http_client_source.h"

namespace wn6::app {

namespace {

// When it goes: stops the view model's flows, then waits for the shared pool's jobs. The
// flows stopped first end the blocking calls they left running (a self-update download, a
// check) at once, so the limit only keeps a stuck call from holding the exit forever.
class ExitDrain {
 public:
  explicit ExitDrain(launcher::LauncherViewModel& view_model) : view_model_(view_model) {}
  ExitDrain(const ExitDrain&) = delete;
  ExitDrain& operator=(const ExitDrain&) = delete;
  // The order counts: waiting before the flows are stopped would sit out work that stopping them
  // cuts short. A timeout is logged and does not change the exit code.
  ~ExitDrain() {
    view_model_.StopFlows();
    if (!launcher::async::BlockingCallPool::Shared().WaitIdle(std::chrono::seconds(10))) {
      launcher::Log::Warn(QStringLiteral("exit: blocking calls still running after 10 s"));
    }
  }

 private:
  // Kept by reference, so the view model must be declared before the drain.
  launcher::LauncherViewModel& view_model_;
};

using launcher::Log;

QString MirrorText(const update::Uri& uri) {
  return QString::fromStdString(uri.Host() + uri.Path());
}

// Escaped first, as driver lines can carry outside text; the endl then flushes, so a reader of a
// pipe sees each line as it comes.
void WriteLine(const QString& line) { std::cout << ConsoleText(line).toStdString() << std::endl; }

// A window start after a self-update reads "hWN6 Launcher 1.2.0 starting (after self-update)" for
// version 1.2.0; a headless start has "headless" and the mode's name before the bracket.
QString StartLine(const LauncherStart& start) {
  QString line = QStringLiteral("hWN6 Launcher %1 starting").arg(Program::VersionText());
  if (start.choice.options) {
    line += QStringLiteral(" headless ") + launcher::ToString(start.choice.options->mode);
  }
  if (start.full_args.contains(QLatin1String("--updated"))) {
    line += QStringLiteral(" (after self-update)");
  }
  return line;
}

// The modes that only look at the machine run beside a running launcher.
bool TakesSingleInstance(const std::optional<launcher::HeadlessOptions>& options) {
  // A window start has no options and so takes the lock; of the headless modes, only Gpu and
  // GfxProbe go without. RunLauncher ties the removal of self-update leftovers to the same answer,
  // so those two modes skip that as well.
  return !options || (options->mode != launcher::HeadlessMode::Gpu &&
                      options->mode != launcher::HeadlessMode::GfxProbe);
}

launcher::LauncherConfig LoadConfig(const QString& folder) {
  launcher::LauncherConfig config;
  try {
    config = launcher::LauncherConfig::Load(folder.toStdString());
  } catch (const update::IOException&) {
    Log::Warn(QStringLiteral("launcher.ini: not readable (%1); built-in defaults")
                  .arg(QString::fromStdString(update::TypeNameOf(std::current_exception()))));
    // The load threw before anything was assigned, so `config` still holds its default-constructed
    // values. Exceptions other than IOException are not handled here and reach the caller.
    return config;
  }
  // One warning per ignored line, so a player whose entry has no effect finds the reason in the
  // log.
  for (const std::string& line : config.Ignored()) {
    Log::Warn(QStringLiteral("launcher.ini: ignored '%1' (only URL keys: status, mirror, "
                             "fallback, website, session)")
                  .arg(QString::fromStdString(line)));
  }
  return config;
}

// The signed endpoint list merged over the configuration; a failure keeps the configuration
// as loaded. Blocks the calling thread; no window exists yet.
launcher::LauncherConfig DiscoverEndpoints(launcher::LauncherConfig config,
                                           update::net::IHttpSource& source,
                                           const QString& folder) {
  // The catch-all is deliberate in its width: whatever discovery throws, even an object that is no
  // std::exception, the launcher still starts.
  try {
    update::EndpointsDiscovery discovery(
        source, folder.toStdString(),
        [](const std::string& line) { Log::Info(QString::fromStdString(line)); }, nullptr);
    return config.WithEndpoints(discovery.Discover(config.ConfiguredBaseUrls(), {}));
  } catch (...) {
    Log::Error(QStringLiteral("endpoint list discovery failed; compiled defaults"),
               std::current_exception());
    return config;
  }
}

// Headless: "--dir <folder>"; window: the argument after the first "--dir" of the stripped
// list, none when it is the last.
std::optional<QString> FolderOverride(const ModeChoice& choice) {
  if (choice.options) return choice.options->dir;
  const qsizetype at = choice.stripped.indexOf(QLatin1String("--dir"));
  // "--dir /games --fake" gives /games; "--fake --dir" has nothing after the flag and gives none,
  // as does a list without the flag.
  if (at < 0 || at + 1 >= choice.stripped.size()) return std::nullopt;
  return choice.stripped[at + 1];
}

std::unique_ptr<launcher::ISettingsStore> MakeSettingsStore(
    const QString& folder, const std::optional<QString>& dir_override) {
  auto file_store = std::make_unique<launcher::FileSettingsStore>(folder);
  if (!dir_override) return file_store;
  // A run on another folder must not change the player's saved settings.
  launcher::LauncherSettings settings = file_store->Load();
  // A relative folder is resolved against the current directory, so "--dir games" given in /tmp
  // becomes /tmp/games. The other settings, the device id among them, keep their saved values.
  settings.install_root = QFileInfo(*dir_override).absoluteFilePath();
  return std::make_unique<launcher::MemorySettingsStore>(settings);
}

// Both updaters come back behind one interface, so the code after this call does not depend on
// which was made. The simulated one takes its behaviour from environment variables and uses
// neither the mirrors nor the HTTP source.
std::unique_ptr<launcher::updater::IGameUpdater> MakeGameUpdater(
    bool simulated, const launcher::LauncherConfig& config, update::net::IHttpSource& source,
    const update::SemVersion& version) {
  if (simulated) {
    return std::make_unique<launcher::updater::FakeGameUpdater>(
        launcher::updater::FakeOptionsFromEnvironment());
  }
  return std::make_unique<launcher::updater::EngineGameUpdater>(config.BaseUrls(), source, version);
}

// The machine's own identifier, or else the settings' device id, as the salted digest the
// session service sees.
std::optional<QString> SessionMachineId(launcher::ISettingsStore& store) {
  // The settings are read only when the machine has no identifier. In a run with a folder override
  // the memory store was filled from the saved file, so the fallback gives the same device id as a
  // normal run.
  const std::optional<QString> guid = MachineIdFile().MachineGuid();
  if (guid) return launcher::launch::HttpLaunchSessionSource::MachineId(guid);
  return launcher::launch::HttpLaunchSessionSource::MachineId(store.Load().device_id);
}

std::unique_ptr<launcher::launch::ILaunchSessionSource> MakeLaunchSessions(
    bool simulated, launcher::LauncherHttpClient& client, const launcher::LauncherConfig& config,
    launcher::ISettingsStore& store) {
  // A simulated run still meets a session service that launcher.ini names (a local one).
  if (simulated && !config.HasSession()) {
    return std::make_unique<launcher::launch::NoLaunchSessions>();
  }
  return std::make_unique<launcher::launch::HttpLaunchSessionSource>(
      client, config.SessionBase(), Program::VersionText(), SessionMachineId(store));
}

}  // namespace

// Answers 1 when the UI toolkit or one of its two entry points cannot be had, the instance step's
// code when that step ends the start, and otherwise the code of the window or the headless driver.
int RunLauncher(const LauncherStart& start) {
  const ModeChoice& choice = start.choice;
  const bool headless = choice.options.has_value();
  const QString folder = QFileInfo(start.exe_path).absolutePath();

  Log::Init(folder, QStringLiteral("hWN6Launcher.log"));
  // Between the two log calls for a reason: it needs the log file that Init set, and it may turn
  // standard error into that file, which the echo decision below has to know.
  CrashGuard::Install(start.entry.stderr_was_closed);
  if (headless && !CrashGuard::StderrIsLog()) Log::SetEcho(&std::cerr);
  Log::Info(StartLine(start));

  // Declared before the services and so destroyed after them: the platform and the view model
  // never outlive the application object. The two entry points stay null in a headless run, which
  // does not call them.
  std::unique_ptr<QCoreApplication> application;
  RunLauncherWindowEntry run_window = nullptr;
  CreateDesktopPlatformEntry create_platform = nullptr;
  if (headless) {
    application = std::make_unique<QCoreApplication>(start.argc, start.argv);
  } else {
    application = StartUiToolkit(start.argc, start.argv, start.exe_path);
    if (!application) return 1;
    run_window = ResolveLauncherWindow(start.exe_path);
    if (!run_window) return 1;
    create_platform = ResolveDesktopPlatform(start.exe_path);
    if (!create_platform) return 1;
  }

  CompleteHandover(start.full_args);

  // Held until the start-up returns: declared before every service, so released after them.
  InstanceStep instance;
  if (TakesSingleInstance(choice.options)) {
    instance = TakeSingleInstance(headless);
    // A set exit code means that this start is over. Returning here also keeps it from removing
    // self-update leftovers, loading the configuration or using the network.
    if (instance.exit_code) return *instance.exit_code;
    RemoveSelfUpdateLeftovers(start.exe_path);
  }

  launcher::LauncherConfig config = LoadConfig(folder);

  const std::string user_agent = "hWN6Launcher/" + Program::VersionText().toStdString();
  // Two clients split the traffic: this one serves status, launch sessions and news images, while
  // `transfer_source` serves endpoint discovery, the game updater, the self-update feed and the
  // addons.
  launcher::LauncherHttpClient shared_client(
      launcher::LauncherHttpClient::DefaultOptions(user_agent));
  update::net::HttpClientSource transfer_source(user_agent);

  const bool simulated =
      headless ? choice.options->fake : choice.stripped.contains(QLatin1String("--fake"));
  // Has to run before the services below are built, because they take their URLs from `config` at
  // construction; a later merge would miss them. A simulated run skips discovery and keeps the
  // configuration as loaded.
  if (!simulated) config = DiscoverEndpoints(std::move(config), transfer_source, folder);

  const std::unique_ptr<launcher::ISettingsStore> settings_store =
      MakeSettingsStore(folder, FolderOverride(choice));

  const update::SemVersion version = Program::Version();
  const std::unique_ptr<launcher::updater::IGameUpdater> game_updater =
      MakeGameUpdater(simulated, config, transfer_source, version);
  QStringList mirrors;
  for (const update::Uri& uri : config.BaseUrls()) mirrors << MirrorText(uri);
  Log::Info(QStringLiteral("mirrors: ") + mirrors.join(QStringLiteral(", ")) +
            (simulated ? QStringLiteral(" (simulated engine)") : QString()));

  launcher::selfupdate::UpdateClientLauncherFeed feed(config.BaseUrls(), config.Mirrors(),
                                                      transfer_source, folder, {},
                                                      [](const QString& line) { Log::Info(line); });
  launcher::selfupdate::SelfUpdater self_updater(
      feed, [](const QString& line) { Log::Info(line); }, start.exe_path, version);
  launcher::HttpStatusSource status_source(shared_client, config.StatusUrl());
  launcher::addons::UpdateClientAddonSource addon_source(config.BaseUrls(), transfer_source,
                                                         folder);
  PosixMachine machine;
  PosixDxvkProbe dxvk_probe(PosixDxvkProbeOptions{.executable = start.exe_path});
  const std::unique_ptr<launcher::launch::ILaunchSessionSource> launch_sessions =
      MakeLaunchSessions(simulated, shared_client, config, *settings_store);

  launcher::NullPlatform null_platform;
  if (headless) {
    // A headless run cannot ask, so the answer is set beforehand: in Dxvk mode it is the `yes`
    // option, so false without it, and true in the other modes.
    null_platform.confirm_answer =
        choice.options->mode == launcher::HeadlessMode::Dxvk ? choice.options->yes : true;
  }
  // `choice` refers into the caller's `start`, which lasts for the whole run, so the capture by
  // reference stays valid as long as the platform does.
  null_platform.restart_handler = [&choice](launcher::selfupdate::SelfUpdater& updater) {
    return SelfUpdateHandover::HandOver(updater, choice.stripped);
  };
  // The window's platform is the UI module's: its windows, dialogs and tray need the toolkit.
  std::unique_ptr<launcher::IPlatform> desktop_platform;
  if (!headless) {
    const DesktopPlatformStart platform_start{
        .args = choice.stripped,
        .hand_over =
            [](launcher::selfupdate::SelfUpdater& updater, const QStringList& args) {
              return SelfUpdateHandover::HandOver(updater, args);
            },
    };
    // `platform_start` ends with this block, so the module must copy what it wants to keep. The
    // returned pointer is owned here from now on.
    desktop_platform.reset(create_platform(&platform_start));
  }
  // The null platform is chosen in a headless run, and also if the module's factory answers null.
  launcher::IPlatform& platform =
      desktop_platform ? *desktop_platform : static_cast<launcher::IPlatform&>(null_platform);
  RunningGameOptions game_options;
  // An unset and an empty DISPLAY are treated alike: the option keeps its default.
  if (const QString display = qEnvironmentVariable("DISPLAY"); !display.isEmpty()) {
    game_options.display = display.toStdString();
  }
  PosixGameStarter starter(std::move(game_options));
  // Filled for a window only; the view model gets a null pointer for it in a headless run. It is
  // declared outside the condition so that it outlives the view model.
  std::optional<launcher::HttpNewsImageSource> news_images;
  if (!headless) news_images.emplace(shared_client);
  launcher::LauncherViewModel view_model(launcher::LauncherServices{
      .updater = *game_updater,
      .starter = starter,
      .status_source = status_source,
      .settings_store = *settings_store,
      .platform = platform,
      .base_folder = folder,
      .launcher_version = Program::VersionText(),
      .self_updater = &self_updater,
      .clock = nullptr,
      .addon_source = &addon_source,
      .machine = &machine,
      .launch_sessions = launch_sessions.get(),
      .dxvk_probe = &dxvk_probe,
      .config = &config,
      .news_images = news_images ? &*news_images : nullptr,
  });
  // Declared after the view model, so it ends before it: blocking calls still running on the
  // shared pool (a GPU detection, a hash) use the services above and post back to this
  // thread's loop, and the pool outlives them all.
  const ExitDrain drain(view_model);

  if (!headless) {
    const LauncherWindowRun window_run{
        .view_model = view_model,
        .platform = platform,
        .simulated = simulated,
        .listen_for_activation =
            [&instance](std::function<void()> activate) {
              // The window runs without it: a second start then only ends quietly.
              try {
                // Only a window run gets here, and TakesSingleInstance is true for every window
                // start, so TakeSingleInstance has filled `instance` by now.
                instance.instance->ListenForActivation(std::move(activate));
              } catch (const std::exception&) {
                Log::Warn(QStringLiteral("activation: a second start cannot raise this window: ") +
                          QString::fromStdString(update::MessageOf(std::current_exception())));
              }
            },
    };
    // The module gets a pointer to a local whose callback refers to `instance`; both stay alive
    // until this call returns.
    const int code = run_window(&window_run);
    Log::Info(QStringLiteral("launcher closed"));
    return code;
  }
  std::stop_source stop;
  const InterruptWatcher interrupts(stop);
  if (simulated) WriteLine(QStringLiteral("simulated update engine (--fake)"));
  // `desktop_platform` is empty here, so `null_platform` is the very object that the view model
  // holds as its platform.
  const int code = launcher::Headless::Run(*choice.options, view_model, WriteLine, null_platform,
                                           stop.get_token());
  // Written before the teardown, so the drain's warning about calls still running can follow this
  // line in the log.
  Log::Info(QStringLiteral("headless exit ") + QString::number(code));
  return code;
}

}  // namespace wn6::app
