#pragma once

// The message boxes of the one-shot modes (the uninstaller's questions), behind a seam: the
// product shows them with the UI toolkit's message box (ui_dialogs.h), tests answer them.
// Box types keep the Windows flags, so both builds read alike.

#include <QString>

#include <cstdint>

namespace wn6::app {

enum DialogType : std::uint32_t {
  kDialogYesNoQuestion = 0x24,  // MB_YESNO | MB_ICONQUESTION
  kDialogOkWarning = 0x30,      // MB_OK | MB_ICONEXCLAMATION
  kDialogOkInformation = 0x40,  // MB_OK | MB_ICONINFORMATION
};

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // A modal box without an owner window. True for Yes (and for OK); false for No or when the
  // box was closed.
  virtual bool Show(const QString& caption, const QString& text, DialogType type) = 0;
};

}  // namespace wn6::app
