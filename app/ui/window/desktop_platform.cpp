#include "app/ui/window/desktop_platform.h"

#include <QCoreApplication>
#include <QUrl>

#include "app/ui/window/folder_picker.h"
#include "app/ui/window/question_dialog.h"
#include "app/ui/window/system_tray.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"

namespace wn6::app::ui {

using launcher::Log;
using launcher::Strings;

DesktopPlatform::DesktopPlatform(QStringList args, HandOver hand_over, Shutdown shutdown,
                                 std::unique_ptr<IDesktopOpener> opener,
                                 std::unique_ptr<ITrayHost> tray_host)
    : args_(std::move(args)),
      hand_over_(std::move(hand_over)),
      shutdown_(std::move(shutdown)),
      opener_(opener ? std::move(opener) : std::make_unique<DesktopServicesOpener>()),
      tray_host_(tray_host ? std::move(tray_host) : std::make_unique<SystemTrayHost>()) {}

DesktopPlatform::~DesktopPlatform() = default;

QCoro::Task<std::optional<QString>> DesktopPlatform::PickFolderAsync(QString title,
                                                                     QString start_folder) {
  QWindow* window = main_window_ ? &main_window_->Window() : nullptr;
  co_return co_await FolderPicker::PickAsync(window, std::move(title), std::move(start_folder));
}

QCoro::Task<bool> DesktopPlatform::ConfirmAsync(QString title, QString question) {
  if (main_window_) co_return co_await main_window_->AskAsync(title, question);
  co_return co_await QuestionDialog::AskAsync(nullptr, title, question);
}

void DesktopPlatform::OpenFolder(const QString& path) {
  try {
    // One file address for the whole path, blanks and all.
    opener_->Open(QUrl::fromLocalFile(path));
  } catch (...) {
    Log::Error(QStringLiteral("could not open folder"), std::current_exception());
  }
}

void DesktopPlatform::OpenLink(const QString& address) {
  if (address.isEmpty()) return;
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return;
  // QUrl keeps schemes in lower case, so "HTTPS" passes as the web address it is.
  const QString scheme = url.scheme();
  if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) return;
  if (url.host().isEmpty()) return;
  try {
    opener_->Open(url);
  } catch (...) {
    Log::Error(QStringLiteral("could not open link"), std::current_exception());
  }
}

bool DesktopPlatform::RestartIntoNewLauncher(launcher::selfupdate::SelfUpdater& updater) {
  if (!hand_over_ || !hand_over_(updater, args_)) return false;
  Log::Info(QStringLiteral("self-update: restarting into the new launcher"));
  // Posted: the view model marks itself restarting only once this returns, and the main
  // window's closing rules, which the shutdown runs, must see that mark (no close question,
  // no wait for a launch proof).
  QMetaObject::invokeMethod(
      this,
      [shutdown = shutdown_] {
        if (shutdown) {
          shutdown(0);
        } else {
          QCoreApplication::exit(0);
        }
      },
      Qt::QueuedConnection);
  return true;
}

void DesktopPlatform::HideWhilePlaying() {
  QMetaObject::invokeMethod(this, &DesktopPlatform::HideToTray, Qt::QueuedConnection);
}

void DesktopPlatform::RestoreAfterPlaying() {
  QMetaObject::invokeMethod(this, &DesktopPlatform::RestoreWindow, Qt::QueuedConnection);
}

void DesktopPlatform::HideToTray() {
  if (!main_window_) return;
  QQuickWindow& window = main_window_->Window();
  // A window hidden already stays so; a minimised one counts as shown.
  if (!window.isVisible()) return;
  // Without a notification area the icon would never show and the hidden window could not
  // be brought back until the game ends: the window goes to the task bar instead.
  if (!tray_host_->IsAvailable()) {
    window.setWindowStates(window.windowStates() | Qt::WindowMinimized);
    return;
  }
  if (!tray_icon_) tray_icon_ = tray_host_->CreateIcon(MakeTrayOptions());
  tray_icon_->SetVisible(true);
  window.hide();
}

TrayIconOptions DesktopPlatform::MakeTrayOptions() {
  return TrayIconOptions{
      .icon = main_window_->Window().icon(),
      .tool_tip = Strings::Get(QStringLiteral("TrayPlaying")),
      .open_text = Strings::Get(QStringLiteral("TrayOpen")),
      .exit_text = Strings::Get(QStringLiteral("TrayExit")),
      .on_open = [this] { RestoreWindow(); },
      .on_exit =
          [this] {
            if (main_window_) main_window_->Window().close();
          },
  };
}

void DesktopPlatform::RestoreWindow() {
  if (!main_window_) return;
  if (tray_icon_) tray_icon_->SetVisible(false);
  main_window_->ShowFromTray();
}

void DesktopPlatform::DisposeTray() { tray_icon_.reset(); }

}  // namespace wn6::app::ui
