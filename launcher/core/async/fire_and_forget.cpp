/*
 * Hands the failure of a flow that nobody awaits to the error log.
 */
#include "launcher/core/async/fire_and_forget.h"

#include "launcher/core/log.h"

namespace wn6::launcher::async::detail {

void LogForgottenFailure(const QString& what, const std::exception_ptr& error) {
  Log::Error(what, error);
}

}  // namespace wn6::launcher::async::detail
