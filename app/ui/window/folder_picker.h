#pragma once

// The folder choice of the main window and of the setup window: the desktop's folder
// dialog, opened over the window and awaited through the event loop.

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class QWindow;

namespace wn6::app::ui {

class FolderPicker final {
 public:
  FolderPicker() = delete;

  // Where the dialog starts: `start_path` when it is a folder, else its nearest parent that
  // is one; none for an empty path, or when the walk leaves the path without finding one
  // (past a root, or out of a relative path).
  static std::optional<QString> StartFolder(const QString& start_path);

  // The chosen folder's local path; none when the dialog was cancelled, and at once when
  // there is no window yet.
  static QCoro::Task<std::optional<QString>> PickAsync(QWindow* window, QString title,
                                                       QString start_path);

  // The dialog's object name, by which tests find it.
  static constexpr char kDialogName[] = "folderDialog";
};

}  // namespace wn6::app::ui
