#include "launcher/core/async_command.h"

#include <exception>

#include "launcher/core/log.h"

namespace wn6::launcher {

namespace {

// The one process-wide "can execute changed" announcement. Each command forwards it as its
// own signal; Qt delivers it on the command's thread.
class CommandHub final : public QObject {
  Q_OBJECT

 public:
  static CommandHub& Instance() {
    static CommandHub hub;
    return hub;
  }

 signals:
  void raised();
};

}  // namespace

AsyncCommand::AsyncCommand(ExecuteFunction execute, CanExecuteFunction can_execute,
                           bool allow_while_running, QObject* parent)
    : QObject(parent),
      execute_(std::move(execute)),
      can_execute_(std::move(can_execute)),
      allow_while_running_(allow_while_running) {
  connect(&CommandHub::Instance(), &CommandHub::raised, this, &AsyncCommand::canExecuteChanged);
}

bool AsyncCommand::CanExecute(const QVariant&) const {
  if (running_ && !allow_while_running_) return false;
  return can_execute_ ? can_execute_() : true;
}

void AsyncCommand::Execute(const QVariant& parameter) {
  if (!CanExecute(parameter)) return;
  // Starting raises nothing: the window re-reads canExecute at the next announcement.
  running_ = true;
  Run(QPointer<AsyncCommand>(this), parameter);
}

void AsyncCommand::RaiseCanExecuteChanged() { emit CommandHub::Instance().raised(); }

QCoro::Task<void> AsyncCommand::InvokeAsync(const QVariant&) { return execute_(); }

// Owns its run: nobody awaits it, so it must end every failure itself. The command may be
// gone by the time the run ends (its window closed), hence the guard.
QCoro::Task<void> AsyncCommand::Run(QPointer<AsyncCommand> self, QVariant parameter) {
  try {
    co_await self->InvokeAsync(parameter);
  } catch (...) {
    Log::Error(QStringLiteral("command failed"), std::current_exception());
  }
  if (self) self->running_ = false;
  RaiseCanExecuteChanged();
}

}  // namespace wn6::launcher

#include "async_command.moc"
