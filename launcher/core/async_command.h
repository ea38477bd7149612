#pragma once

// The command behind a button of the launcher's windows: it runs an asynchronous function,
// refuses a second run while one is in progress (unless built to allow it) and never lets a
// failure escape. QML binds `canExecute` (re-read whenever RaiseCanExecuteChanged is called,
// which the view model does after every state change and every finished run) and calls
// `execute(parameter)`.
//
// A run may outlive its command (a window closing mid-run), so an execute function should
// hand back the task of a member coroutine (`[this] { return CheckAsync(); }`) rather than be
// a capturing lambda coroutine, whose captures live in the command.

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <qcoro/qcorotask.h>

namespace wn6::launcher {

class AsyncCommand : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canExecute READ CanExecute NOTIFY canExecuteChanged)

 public:
  using ExecuteFunction = std::function<QCoro::Task<void>()>;
  using CanExecuteFunction = std::function<bool()>;

  explicit AsyncCommand(ExecuteFunction execute, CanExecuteFunction can_execute = {},
                        bool allow_while_running = false, QObject* parent = nullptr);

  // False while running (unless allowed while running); otherwise the can-execute
  // function's answer, or true without one. The parameter is not consulted.
  bool CanExecute(const QVariant& parameter = {}) const;

  // Starts a run and returns at its first wait. Nothing happens when CanExecute is false.
  // A failure of the run is logged as ERROR "command failed"; when the run ends, however it
  // ends, the command is idle again and RaiseCanExecuteChanged is called.
  Q_INVOKABLE void execute(const QVariant& parameter = {}) { Execute(parameter); }
  void Execute(const QVariant& parameter = {});

  bool IsRunning() const { return running_; }

  // Every command of the process emits canExecuteChanged (on its own thread).
  static void RaiseCanExecuteChanged();

 signals:
  void canExecuteChanged();

 protected:
  // What a run does; the base runs the execute function and ignores the parameter.
  virtual QCoro::Task<void> InvokeAsync(const QVariant& parameter);

 private:
  static QCoro::Task<void> Run(QPointer<AsyncCommand> self, QVariant parameter);

  ExecuteFunction execute_;
  CanExecuteFunction can_execute_;
  const bool allow_while_running_;
  bool running_ = false;
};

namespace detail {

// What a typed command's function receives: the object itself for QObject pointer types
// (null when the parameter is no such object), else the value when the parameter holds one.
template <typename T>
struct CommandParameter {
  using Type = std::optional<T>;
  static Type From(const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<T>()) return std::nullopt;
    return value.value<T>();
  }
};

template <typename T>
requires std::is_base_of_v<QObject, T>
struct CommandParameter<T*> {
  using Type = T*;
  static Type From(const QVariant& value) {
    if (!(value.metaType().flags() & QMetaType::PointerToQObject)) return nullptr;
    return qobject_cast<T*>(value.value<QObject*>());
  }
};

}  // namespace detail

// A command whose function takes the command parameter as a T: `NewsItem*`, `NewsTab*`,
// `CommunityLinkItem` or `QString` (the last two arrive as std::optional).
template <typename T>
class AsyncCommandOf final : public AsyncCommand {
 public:
  using Parameter = typename detail::CommandParameter<T>::Type;
  using TypedFunction = std::function<QCoro::Task<void>(Parameter)>;

  explicit AsyncCommandOf(TypedFunction typed, QObject* parent = nullptr)
      : AsyncCommand(&Nothing, {}, false, parent), typed_(std::move(typed)) {}

 protected:
  QCoro::Task<void> InvokeAsync(const QVariant& parameter) override {
    return typed_(detail::CommandParameter<T>::From(parameter));
  }

 private:
  static QCoro::Task<void> Nothing() { co_return; }

  TypedFunction typed_;
};

}  // namespace wn6::launcher
