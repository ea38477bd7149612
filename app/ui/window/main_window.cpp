#include "app/ui/window/main_window.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "app/ui/window/question_dialog.h"
#include "app/ui/window/ui_detach.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"

namespace wn6::app::ui {

using launcher::Log;
using launcher::Strings;

MainWindow::MainWindow(launcher::LauncherViewModel& view_model, QQuickWindow& window,
                       bool simulated, Options options)
    : view_model_(view_model), window_(&window), options_(options) {
  if (simulated) window.setTitle(Strings::Get(QStringLiteral("WindowTitleSimulated")));
  window.installEventFilter(this);
  connect(&window, &QWindow::visibleChanged, this, [this](bool visible) {
    if (visible) OnShown();
  });
  connect(&window, &QWindow::windowStateChanged, this, &MainWindow::OnWindowStateChanged);
  // A layout that shows itself as soon as it is built was open before the controller came.
  if (window.isVisible())
    QMetaObject::invokeMethod(this, &MainWindow::OnOpened, Qt::QueuedConnection);
}

MainWindow::~MainWindow() {
  if (window_) window_->removeEventFilter(this);
  window_cancellation_.request_stop();
}

void MainWindow::ShowFromTray() {
  if (!window_) return;
  if (!window_->isVisible()) window_->show();
  if (window_->windowStates() & Qt::WindowMinimized) {
    window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
  }
  // In front of the other windows, without staying on top of them.
  window_->raise();
  window_->requestActivate();
}

QCoro::Task<bool> MainWindow::AskAsync(QString title, QString text) {
  return QuestionDialog::AskAsync(window_.data(), std::move(title), std::move(text));
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.data()) return false;
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto& key = static_cast<QKeyEvent&>(*event);
      return key.key() == Qt::Key_Escape && OnEscape(key);
    }
    case QEvent::Close:
      return OnClose(static_cast<QCloseEvent&>(*event));
    default:
      return false;
  }
}

// The work of the first opening waits for the window's first frame: the status loop and the
// start flow each do a little synchronous work before their first wait, and the player should
// see the window before that. Queued, so the start runs outside the frame's delivery.
void MainWindow::OnShown() {
  if (started_ || awaiting_first_frame_) return;
  awaiting_first_frame_ = true;
  connect(window_, &QQuickWindow::frameSwapped, this, &MainWindow::OnOpened,
          static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

// Opened again after the tray (the window shown anew) starts nothing: the status loop and
// the start flow run once per window. The Windows build asks for a dark title bar here; the
// desktops of this build draw their own.
void MainWindow::OnOpened() {
  if (started_) return;
  started_ = true;
  DetachUi(StartAsync());
}

QCoro::Task<void> MainWindow::StartAsync() {
  DetachUi(
      view_model_.RunStatusLoopAsync(options_.status_interval, window_cancellation_.get_token()));
  co_await view_model_.StartAsync(true);
}

bool MainWindow::OnEscape(QKeyEvent& event) {
  // The scene first: a control that uses Escape (the question dialog, an open list) keeps
  // it, and the window's rules apply only to an Escape nobody took.
  event.ignore();
  static_cast<QObject*>(window_.data())->event(&event);
  if (event.isAccepted()) return true;
  if (view_model_.SettingsOpen()) {
    view_model_.SetSettingsOpen(false);
  } else if (view_model_.Reader() && !view_model_.Popup()) {
    view_model_.CloseReader();
  }
  return true;
}

void MainWindow::OnWindowStateChanged(Qt::WindowState state) {
  if (state == Qt::WindowMinimized) view_model_.TryHideWhilePlaying();
}

bool MainWindow::OnClose(QCloseEvent& event) {
  // The question is up already: this close is answered by it.
  if (question_shown_) {
    event.ignore();
    return true;
  }
  const std::shared_ptr<launcher::IRunningGame> game = view_model_.CurrentGame();
  const bool restarting = view_model_.Restarting();
  if (!close_confirmed_ && !restarting && game) {
    event.ignore();
    DetachUi(AskBeforeClosingAsync());
    return true;
  }
  if (const auto& running = view_model_.OperationCancellation()) {
    std::stop_source(*running).request_stop();
  }
  // Asked again while it waits (the tray's Exit, or the window shown again by a second
  // start), it goes on waiting: only the proof's end lets the window close.
  if (!restarting && game && !game->ProofTask().IsDone()) {
    event.ignore();
    window_->hide();
    if (!waiting_for_proof_) {
      waiting_for_proof_ = true;
      DetachUi(CloseAfterProofAsync(game));
    }
    return true;
  }
  // The scene has its say (a layout's own closing handler), then the window is gone.
  static_cast<QObject*>(window_.data())->event(&event);
  if (event.isAccepted() && !closed_) {
    closed_ = true;
    window_cancellation_.request_stop();
    emit Closed();
  }
  return true;
}

QCoro::Task<void> MainWindow::AskBeforeClosingAsync() {
  QPointer<MainWindow> self(this);
  question_shown_ = true;
  bool yes = false;
  try {
    yes = co_await AskAsync(Strings::Get(QStringLiteral("CloseWhilePlayingTitle")),
                            Strings::Get(QStringLiteral("CloseWhilePlaying")));
  } catch (...) {
    if (self) question_shown_ = false;
    throw;
  }
  if (!self) co_return;
  question_shown_ = false;
  if (!yes) co_return;
  close_confirmed_ = true;
  Log::Info(
      QStringLiteral("launcher closed while the game runs (confirmed); ending the launch session"));
  co_await view_model_.EndSessionAsync();
  if (self) CloseLater();
}

QCoro::Task<void> MainWindow::CloseAfterProofAsync(std::shared_ptr<launcher::IRunningGame> game) {
  QPointer<MainWindow> self(this);
  try {
    co_await game->ProofTask().Get();
  } catch (...) {
    // However the hand-over of the proof ended, the launcher is no longer needed.
  }
  if (self) CloseLater();
}

void MainWindow::CloseLater() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (window_) window_->close();
      },
      Qt::QueuedConnection);
}

}  // namespace wn6::app::ui
