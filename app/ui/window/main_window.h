#pragma once

// What the launcher's main window does beyond its layout: the work of its first opening,
// Escape, minimising while the game runs, coming back from the tray, and closing. The
// layout is a QQuickWindow of its own (the window module's QML); this controller watches it
// and drives the view model.
//
// Closing matters most. While a started game still needs the launcher, a close asks the
// player first and then ends the launch session; and the window does not close while the
// game's launch proof is still being handed over: it hides and waits for it, so a player who
// closes right after Play keeps the game's login. Each close that cannot be decided at once
// is refused and goes on in a flow that closes the window again.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <chrono>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/launcher_view_model.h"

namespace wn6::app::ui {

struct MainWindowOptions {
  // How often the server status is refreshed while the window lives.
  std::chrono::milliseconds status_interval{60'000};
};

class MainWindow final : public QObject {
  Q_OBJECT
 public:
  using Options = MainWindowOptions;

  // Both must outlive the controller. `simulated`: the simulated update engine runs, and the
  // title says so.
  MainWindow(launcher::LauncherViewModel& view_model, QQuickWindow& window, bool simulated,
             Options options = {});
  ~MainWindow() override;

  QQuickWindow& Window() { return *window_; }
  launcher::LauncherViewModel& ViewModel() { return view_model_; }

  // Shown, restored from minimised, raised and activated; not kept on top.
  void ShowFromTray();

  // A yes/no question over this window (QuestionDialog).
  QCoro::Task<bool> AskAsync(QString title, QString text);

  bool Started() const { return started_; }
  bool CloseConfirmed() const { return close_confirmed_; }
  bool WaitingForProof() const { return waiting_for_proof_; }
  bool QuestionShown() const { return question_shown_; }
  // Stopped when the window finally closes; it ends the status loop.
  std::stop_token WindowToken() const { return window_cancellation_.get_token(); }

 signals:
  // The window has closed for good: the launcher's run ends here. A window hidden to wait
  // for the launch proof closes without being visible, which Qt's own "last window closed"
  // does not count, so the run listens to this instead.
  void Closed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnShown();
  void OnOpened();
  // True when the event was taken.
  bool OnEscape(QKeyEvent& event);
  void OnWindowStateChanged(Qt::WindowState state);
  // True when the close was decided here (refused, or delivered and done).
  bool OnClose(QCloseEvent& event);

  QCoro::Task<void> StartAsync();
  QCoro::Task<void> AskBeforeClosingAsync();
  QCoro::Task<void> CloseAfterProofAsync(std::shared_ptr<launcher::IRunningGame> game);
  // Closes the window once the close being delivered now is over: a close asked for from
  // inside one is dropped by Qt.
  void CloseLater();

  launcher::LauncherViewModel& view_model_;
  QPointer<QQuickWindow> window_;
  const Options options_;
  std::stop_source window_cancellation_;
  bool awaiting_first_frame_ = false;
  bool started_ = false;
  bool close_confirmed_ = false;
  bool waiting_for_proof_ = false;
  bool question_shown_ = false;
  bool closed_ = false;
};

}  // namespace wn6::app::ui
