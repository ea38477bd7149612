#include "app/ui/window/question_dialog.h"

#include <QMessageBox>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>

#include <memory>

#include <qcoro/qcorosignal.h>

#include "update/base/errors.h"

namespace wn6::app::ui {

// The first answer of a question; later ones (the dialog closing after its answer, the
// object going away) are dropped.
class QuestionAnswer final : public QObject {
  Q_OBJECT
 public slots:
  void Take(bool yes) {
    if (taken_) return;
    taken_ = true;
    emit Answered(yes);
  }

 signals:
  void Answered(bool yes);

 private:
  bool taken_ = false;
};

namespace {

bool ShowsOnScreen(const QQuickWindow* window) {
  return window && window->isVisible() && !(window->windowStates() & Qt::WindowMinimized);
}

QCoro::Task<bool> AwaitAnswer(QuestionAnswer& answer) {
  const std::optional<bool> yes = co_await qCoro(&answer, &QuestionAnswer::Answered);
  co_return yes.value_or(false);
}

QCoro::Task<bool> AskInWindow(QQuickWindow& window, QString title, QString text) {
  // A window built from QML has its engine; one made in C++ gets one for the question.
  std::unique_ptr<QQmlEngine> own_engine;
  QQmlEngine* engine = qmlEngine(&window);
  if (!engine) {
    own_engine = std::make_unique<QQmlEngine>();
    engine = own_engine.get();
  }
  QQmlComponent component(engine, QuestionDialog::DialogUrl());
  QQuickItem* content = window.contentItem();
  const QVariantMap properties{{QStringLiteral("parent"), QVariant::fromValue(content)},
                               {QStringLiteral("title"), title},
                               {QStringLiteral("text"), text}};
  QPointer<QObject> dialog = component.createWithInitialProperties(properties);
  if (!dialog) {
    throw update::InvalidOperationException("question dialog: " +
                                            component.errorString().toStdString());
  }
  // Owned by the window's content: a window that goes away takes the dialog along, and the
  // question is answered No.
  dialog->setParent(content);
  QuestionAnswer answer;
  QObject::connect(dialog, SIGNAL(answered(bool)), &answer, SLOT(Take(bool)));
  QObject::connect(dialog, &QObject::destroyed, &answer, [&answer] { answer.Take(false); });
  QMetaObject::invokeMethod(dialog, "open");
  const bool yes = co_await AwaitAnswer(answer);
  if (dialog) dialog->deleteLater();
  co_return yes;
}

QCoro::Task<bool> AskInBox(QString title, QString text) {
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
  box->setObjectName(QString::fromLatin1(QuestionDialog::kBoxName));
  box->setTextFormat(Qt::PlainText);
  // The box may be the only window on screen while the main window hides in the tray;
  // closing it must not end the launcher.
  box->setAttribute(Qt::WA_QuitOnClose, false);
  QuestionAnswer answer;
  QObject::connect(box, &QMessageBox::finished, &answer,
                   [&answer](int result) { answer.Take(result == QMessageBox::Yes); });
  QObject::connect(box, &QObject::destroyed, &answer, [&answer] { answer.Take(false); });
  box->open();
  const bool yes = co_await AwaitAnswer(answer);
  if (box) box->deleteLater();
  co_return yes;
}

}  // namespace

QCoro::Task<bool> QuestionDialog::AskAsync(QQuickWindow* window, QString title, QString text) {
  if (ShowsOnScreen(window)) co_return co_await AskInWindow(*window, title, text);
  co_return co_await AskInBox(title, text);
}

QUrl QuestionDialog::DialogUrl() {
  return QUrl(QStringLiteral("qrc:/qt/qml/WN6/Launcher/Window/QuestionDialog.qml"));
}

}  // namespace wn6::app::ui

#include "question_dialog.moc"
