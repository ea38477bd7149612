#pragma once

// Starts a flow nobody waits for (the status loop, a background picture load). A failure is
// written to the log as an ERROR line "<what>: <error>" instead of vanishing with the task;
// a cancellation is an ordinary end and is not logged. A flow started without a text of its
// own is logged as an "unobserved task exception", the crash guard's line for a failure that
// nobody looked at.

#include <QString>

#include <exception>

#include <qcoro/qcorotask.h>

#include "update/base/errors.h"

namespace wn6::launcher::async {
namespace detail {
void LogForgottenFailure(const QString& what, const std::exception_ptr& error);
}

template <typename T>
void FireAndForget(QCoro::Task<T> task, QString what) {
  [](QCoro::Task<T> task, QString what) -> QCoro::Task<void> {
    try {
      co_await std::move(task);
    } catch (const update::OperationCanceled&) {
    } catch (...) {
      detail::LogForgottenFailure(what, std::current_exception());
    }
  }(std::move(task), std::move(what));
}

template <typename T>
void FireAndForget(QCoro::Task<T> task) {
  FireAndForget(std::move(task), QStringLiteral("unobserved task exception"));
}

}  // namespace wn6::launcher::async
