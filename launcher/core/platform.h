#pragma once

// What the launcher core needs from the desktop: a folder picker, a yes/no question, the file
// manager, the web browser, the hand-over to a freshly downloaded launcher, and hiding the
// window while the game plays. The desktop application implements it over its windows;
// NullPlatform stands in for headless runs.
//
// The two questions are awaitable: windowed dialogs do not block, and a nested event loop
// would let timers and progress re-enter the view model in the middle of a flow.

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace wn6::launcher {

namespace selfupdate {
class SelfUpdater;
}

class IPlatform {
 public:
  virtual ~IPlatform() = default;

  // The folder the player chose; none when the dialog was cancelled.
  virtual QCoro::Task<std::optional<QString>> PickFolderAsync(QString title,
                                                              QString start_folder) = 0;
  // True only for yes.
  virtual QCoro::Task<bool> ConfirmAsync(QString title, QString question) = 0;
  virtual void OpenFolder(const QString& path) = 0;
  virtual void OpenLink(const QString& address) = 0;
  // Hands over to the launcher build installed next to the running one; true means this
  // process is ending.
  virtual bool RestartIntoNewLauncher(selfupdate::SelfUpdater& updater) = 0;
  // The game took its launch proof, or the window was minimised while the game runs.
  virtual void HideWhilePlaying() = 0;
  // The game exited after HideWhilePlaying.
  virtual void RestoreAfterPlaying() = 0;
};

}  // namespace wn6::launcher
