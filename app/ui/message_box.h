#pragma once

// The one-shot modes' message box (the uninstaller's questions): a modal QMessageBox without
// an owner window, for the Windows box flags of app/dialogs.h.

#include <QString>

namespace wn6::app::ui {

// `type` holds the Windows flags: 0x04 in the low nibble asks Yes/No (Yes the default), else
// one OK button; the icon from the next nibble (0x20 question, 0x30 warning, 0x40
// information). 1 for Yes or OK, 0 for No (a question closed without an answer is a No). Needs the
// application of the UI module; runs a nested event loop until answered.
int ShowMessageBox(unsigned type, const QString& caption, const QString& text);

}  // namespace wn6::app::ui
