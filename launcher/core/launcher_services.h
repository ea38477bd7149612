#pragma once

// Everything a LauncherViewModel works with, in the order its constructor takes it. The
// required services are references; the optional ones are null for their defaults. Nothing
// here is owned: every service must outlive the view model.

#include <QString>

#include "launcher/core/addons/addon_source.h"
#include "launcher/core/async/clock.h"
#include "launcher/core/config/launcher_config.h"
#include "launcher/core/config/settings_store.h"
#include "launcher/core/launch/game_starter.h"
#include "launcher/core/launch/launch_session_source.h"
#include "launcher/core/machine_info.h"
#include "launcher/core/news/news_image_source.h"
#include "launcher/core/platform.h"
#include "launcher/core/status/status_source.h"
#include "launcher/core/updater/game_updater.h"

namespace wn6::launcher {

namespace selfupdate {
class SelfUpdater;
}
namespace addons {
class DxvkAddon;
}

struct LauncherServices {
  updater::IGameUpdater& updater;
  IGameStarter& starter;
  IStatusSource& status_source;
  ISettingsStore& settings_store;
  IPlatform& platform;
  QString base_folder;       // the launcher's folder: default game folder, graphics cache
  QString launcher_version;  // the running launcher's version
  selfupdate::SelfUpdater* self_updater = nullptr;  // none: the launcher never updates itself
  async::IClock* clock = nullptr;                   // none: the system clock
  addons::IAddonSource* addon_source = nullptr;     // none: graphics add-on features are off
  IMachineInfo* machine = nullptr;                  // none: a NullMachine of its own
  launch::ILaunchSessionSource* launch_sessions = nullptr;  // none: NoLaunchSessions
  addons::IDxvkProbe* dxvk_probe = nullptr;                 // none: AssumeWorksProbe
  const LauncherConfig* config = nullptr;                   // none: the built-in defaults
  INewsImageSource* news_images = nullptr;                  // none: NoNewsImages
  // The graphics files next to the game; none: the configured builds over the system's
  // file operations.
  const addons::DxvkAddon* dxvk_files = nullptr;
};

}  // namespace wn6::launcher
