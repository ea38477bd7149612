#pragma once

// The one failure the view model reads by category: the updater's boundary turns the update
// library's error kinds into these, and the simulated engine raises them directly.

#include <QString>

#include <exception>
#include <string_view>

#include "launcher/core/updater/updater_records.h"
#include "update/base/errors.h"

namespace wn6::launcher::updater {

class UpdaterException : public update::Exception {
 public:
  UpdaterException(const QString& message, UpdaterError error, std::exception_ptr inner = nullptr)
      : update::Exception(message.toStdString(), std::move(inner)), error_(error) {}

  UpdaterError Error() const noexcept { return error_; }
  std::string_view TypeName() const noexcept override { return "UpdaterException"; }

 private:
  UpdaterError error_;
};

}  // namespace wn6::launcher::updater
