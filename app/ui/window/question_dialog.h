#pragma once

// The launcher's yes/no questions (the close question, the core's confirmations). Inside a
// main window that shows on screen the question is a modal dialog of the window's own scene
// (QuestionDialog.qml); without one, hidden to the tray or minimised, it is a message box of
// its own, which the player sees either way. Both return at once and answer through the
// event loop: a nested loop would let the view model's timers and progress run in the middle
// of the flow that asked.

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QQuickWindow;

namespace wn6::app::ui {

class QuestionDialog final {
 public:
  QuestionDialog() = delete;

  // True only for Yes; No, Escape, closing the box, or the window going away answer false.
  static QCoro::Task<bool> AskAsync(QQuickWindow* window, QString title, QString text);

  // The object names tests and automation find the two forms by.
  static constexpr char kDialogName[] = "questionDialog";
  static constexpr char kBoxName[] = "questionBox";

  static QUrl DialogUrl();
};

}  // namespace wn6::app::ui
