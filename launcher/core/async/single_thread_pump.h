#pragma once

// Runs a flow to its end on the calling thread by spinning a QEventLoop there: the headless
// modes have no window loop of their own, and every continuation of the flow (timers,
// results of worker threads) must still arrive on this one thread. The flow's error, a
// cancellation included, is rethrown to the caller.
//
//   int code = SingleThreadPump::Run([&] { return Headless::RunAsync(options, ...); });

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include <qcoro/qcorotask.h>

namespace wn6::launcher::async {

class SingleThreadPump {
 public:
  template <typename F>
  static auto Run(F&& start) {
    using Task = std::invoke_result_t<F&>;
    using T = typename Task::value_type;
    Outcome<T> outcome;
    Spin([&](std::function<void()> done) { Drive<T>(start(), outcome, std::move(done)); });
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
  }

 private:
  template <typename T>
  struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
  };

  // Runs `begin` (which starts the flow and calls `done` at its end) and spins a QEventLoop
  // on this thread until `done` was called.
  static void Spin(const std::function<void(std::function<void()> done)>& begin);

  template <typename T>
  static QCoro::Task<void> Drive(QCoro::Task<T> task, Outcome<T>& outcome,
                                 std::function<void()> done) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        outcome.value = true;
      } else {
        outcome.value.emplace(co_await std::move(task));
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    done();
  }
};

}  // namespace wn6::launcher::async
