#pragma once

// The product's dialogs: the UI module's message box (ui_module.h). Usable once the UI
// toolkit has started (StartUiToolkit); without the module every box counts as answered No.

#include <QString>

#include "app/dialogs.h"

namespace wn6::app {

class UiDialogs final : public IDialogs {
 public:
  explicit UiDialogs(const QString& exe_path);

  bool Show(const QString& caption, const QString& text, DialogType type) override;

 private:
  using ShowFunction = int (*)(unsigned, const QString*, const QString*);
  ShowFunction show_ = nullptr;
};

}  // namespace wn6::app
