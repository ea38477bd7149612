#include "app/ui/window/ui_detach.h"

#include <QString>

#include <exception>

#include "launcher/core/log.h"
#include "update/base/errors.h"

namespace wn6::app::ui {

namespace {

QCoro::Task<void> Guard(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const update::OperationCanceled&) {
  } catch (...) {
    launcher::Log::Error(QStringLiteral("UI exception (launcher kept running)"),
                         std::current_exception());
  }
}

}  // namespace

void DetachUi(QCoro::Task<void> task) {
  // The guard's own task may go at once: QCoro keeps a started coroutine's frame until it
  // ends.
  Guard(std::move(task));
}

}  // namespace wn6::app::ui
