#pragma once

// The platform of a headless run: no windows, answers set in advance by the driver, and a
// record of what the view model asked for. It never fails.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "launcher/core/platform.h"

namespace wn6::launcher {

class NullPlatform final : public IPlatform {
 public:
  // The answer of the next PickFolderAsync, taken by it.
  std::optional<QString> next_folder;
  // Every path and address given to OpenFolder and OpenLink, in order.
  QStringList opened;
  // What RestartIntoNewLauncher does; without a handler it answers false.
  std::function<bool(selfupdate::SelfUpdater&)> restart_handler;
  int restart_count = 0;
  int hide_count = 0;
  int restore_count = 0;
  // The answer of every ConfirmAsync.
  bool confirm_answer = false;

  QCoro::Task<std::optional<QString>> PickFolderAsync(QString title, QString start_folder) override;
  QCoro::Task<bool> ConfirmAsync(QString title, QString question) override;
  void OpenFolder(const QString& path) override { opened.append(path); }
  void OpenLink(const QString& address) override { opened.append(address); }
  bool RestartIntoNewLauncher(selfupdate::SelfUpdater& updater) override;
  void HideWhilePlaying() override { ++hide_count; }
  void RestoreAfterPlaying() override { ++restore_count; }
};

}  // namespace wn6::launcher
