/*
 * Lets the player choose a folder in a dialog over a given window, without blocking the event
 * loop. The start path is first walked up to a folder that exists, then the dialog is opened and
 * the coroutine sleeps until it finishes.
 */
#include "app/ui/window/folder_picker.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QWindow>

#include <filesystem>

#include <qcoro/qcorosignal.h>

namespace wn6::app::ui {

namespace {

// The parent folder; none at a root.
std::optional<QString> Parent(const QString& path) {
  const std::filesystem::path native(path.toStdString());
  // The parent of "/" is "/" again, so without this stop the walk in StartFolder could repeat
  // forever.
  if (!native.has_relative_path()) return std::nullopt;
  return QString::fromStdString(native.parent_path().string());
}

}  // namespace

std::optional<QString> FolderPicker::StartFolder(const QString& start_path) {
  std::optional<QString> path = start_path;
  while (path && !path->isEmpty() && !QFileInfo(*path).isDir()) path = Parent(*path);
  // A relative "no/such" shrinks to "no" and then to an empty path, which ends here as none.
  if (!path || path->isEmpty()) return std::nullopt;
  return path;
}

QCoro::Task<std::optional<QString>> FolderPicker::PickAsync(QWindow* window, QString title,
                                                            QString start_path) {
  if (!window) co_return std::nullopt;
  QPointer<QFileDialog> dialog = new QFileDialog(nullptr, title);
  dialog->setObjectName(QString::fromLatin1(kDialogName));
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setAttribute(Qt::WA_QuitOnClose, false);
  if (const std::optional<QString> start = StartFolder(start_path)) dialog->setDirectory(*start);
  // A dialog over the window, modal to it alone: the window has no widget to parent it.
  dialog->winId();
  dialog->windowHandle()->setTransientParent(window);
  dialog->open();
  const std::optional<int> result = co_await qCoro(dialog.data(), &QFileDialog::finished);
  std::optional<QString> chosen;
  // The dialog may be destroyed during the wait; the guarded pointer is then null.
  if (dialog && result == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
    chosen = dialog->selectedFiles().constFirst();
  }
  if (dialog) dialog->deleteLater();
  co_return chosen;
}

}  // namespace wn6::app::ui
