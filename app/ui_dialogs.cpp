/*
 * Resolves the message box entry once, at construction; every later Show goes through that stored
 * pointer.
 */
#include "app/ui_dialogs.h"

#include "app/ui_module.h"
#include "app/ui_start.h"
#include "launcher/core/log.h"

namespace wn6::app {

UiDialogs::UiDialogs(const QString& exe_path) {
  QString reason;
  show_ =
      reinterpret_cast<ShowFunction>(ResolveUiModuleEntry(exe_path, kUiMessageBoxEntry, reason));
  if (!show_) launcher::Log::Warn(QStringLiteral("message boxes unavailable: ") + reason);
}

bool UiDialogs::Show(const QString& caption, const QString& text, DialogType type) {
  // A null entry is never called, and only the result 1 becomes true.
  return show_ && show_(type, &caption, &text) == 1;
}

}  // namespace wn6::app
