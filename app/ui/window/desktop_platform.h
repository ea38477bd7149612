#pragma once

// The window mode's platform: what the launcher's view model needs of the desktop. Questions
// and folder choices go over the main window (or stand alone before it exists), folders and
// links go to the desktop's programs, a new launcher build takes over through the hand-over,
// and while the game plays the window hides behind a tray icon and comes back afterwards.
//
// Made on the UI thread, and everything here runs there, except HideWhilePlaying and
// RestoreAfterPlaying, which any thread may call: they only post their work, and posted
// work runs in order, so a hide followed by a restore leaves the window shown.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

#include "app/ui/window/desktop_opener.h"
#include "app/ui/window/main_window.h"
#include "app/ui/window/tray.h"
#include "launcher/core/platform.h"

namespace wn6::app::ui {

class DesktopPlatform final : public QObject, public launcher::IPlatform {
  Q_OBJECT
 public:
  // Starts the new build with `args` and waits for it to report; true when it took over.
  using HandOver =
      std::function<bool(launcher::selfupdate::SelfUpdater& updater, const QStringList& args)>;
  // Ends the desktop's run with an exit code, the main window's closing rules having their
  // say first.
  using Shutdown = std::function<void(int exit_code)>;

  // `args`: the launcher's arguments without hand-over arguments, handed on to a new build.
  // The seams default to the desktop's own.
  DesktopPlatform(QStringList args, HandOver hand_over, Shutdown shutdown,
                  std::unique_ptr<IDesktopOpener> opener = nullptr,
                  std::unique_ptr<ITrayHost> tray_host = nullptr);
  ~DesktopPlatform() override;

  // The window factory stores the main window here once it has made it.
  void SetMainWindow(MainWindow* window) { main_window_ = window; }

  QCoro::Task<std::optional<QString>> PickFolderAsync(QString title, QString start_folder) override;
  QCoro::Task<bool> ConfirmAsync(QString title, QString question) override;
  void OpenFolder(const QString& path) override;
  // Web addresses only (http and https); anything else is ignored without a word.
  void OpenLink(const QString& address) override;
  // Blocks the UI thread for the whole hand-over, as the hand-over itself waits for the new
  // build.
  bool RestartIntoNewLauncher(launcher::selfupdate::SelfUpdater& updater) override;
  void HideWhilePlaying() override;
  void RestoreAfterPlaying() override;

  // The main window back from the tray: the tray icon's click and Open, a second launcher's
  // activation (posted), the end of a game.
  void RestoreWindow();
  // Removes the tray icon for good; safe when there is none.
  void DisposeTray();

  // The icon, once a hide has made it.
  ITrayIcon* TrayIcon() const { return tray_icon_.get(); }

 private:
  void HideToTray();
  TrayIconOptions MakeTrayOptions();

  const QStringList args_;
  const HandOver hand_over_;
  const Shutdown shutdown_;
  const std::unique_ptr<IDesktopOpener> opener_;
  const std::unique_ptr<ITrayHost> tray_host_;
  QPointer<MainWindow> main_window_;
  std::unique_ptr<ITrayIcon> tray_icon_;
};

}  // namespace wn6::app::ui
