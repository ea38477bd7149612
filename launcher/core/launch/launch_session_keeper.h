#pragma once

// Owns one open launch session: the heartbeats while the game runs, the one delivery of the
// game's graphics report, and the end request. Everything runs on the owner's thread (the
// view model's), which is also where the report is offered, so nothing here needs a lock.
//
//   auto keeper = co_await LaunchSessionKeeper::OpenAsync(source, graphics, log, token);
//   if (keeper) { env["HWN6_LAUNCH_TICKET"] = keeper->Session().ticket; ...; keeper->Start(); }
//   ...
//   co_await keeper->StopAsync();

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/clock.h"
#include "launcher/core/launch/launch_session.h"
#include "launcher/core/launch/launch_session_source.h"
#include "launcher/core/launch/log_sink.h"
#include "update/base/thread_checker.h"

namespace wn6::launcher::launch {

struct LaunchSessionKeeperOptions {
  // Heartbeat waits and the end request's limit run on this clock (the system clock when
  // null); it must outlive the keeper's tasks.
  async::IClock* clock = nullptr;
  std::chrono::milliseconds end_limit{5'000};
};

class LaunchSessionKeeper {
 public:
  // Opens a session through `source`, which must outlive the keeper. nullopt when none was
  // granted (or opening failed unexpectedly: the game then starts without a ticket).
  // LaunchSessionUnreachableException and cancellations pass on.
  static QCoro::Task<std::unique_ptr<LaunchSessionKeeper>> OpenAsync(
      ILaunchSessionSource& source, std::optional<LaunchGraphics> graphics, LogSink log,
      std::stop_token token, LaunchSessionKeeperOptions options = {});

  // Ends the heartbeats if they still run; the end request is StopAsync's job.
  ~LaunchSessionKeeper();
  LaunchSessionKeeper(const LaunchSessionKeeper&) = delete;
  LaunchSessionKeeper& operator=(const LaunchSessionKeeper&) = delete;

  const LaunchSessionInfo& Session() const;

  // Starts the heartbeats (once the game process runs); a second call does nothing.
  void Start();

  // A report waiting to go out with the next heartbeat; offer one only while
  // ClientGfxDelivered() is false. A new offer replaces a pending one.
  const std::optional<ClientGfxReport>& PendingClientGfx() const;
  void SetPendingClientGfx(std::optional<ClientGfxReport> report);
  // A heartbeat carrying the report was answered.
  bool ClientGfxDelivered() const;

  // Stops the heartbeats, waits for them, and sends the end request within the end limit.
  // Never fails; a second call does nothing.
  QCoro::Task<void> StopAsync();

  struct State;

 private:
  explicit LaunchSessionKeeper(std::shared_ptr<State> state);

  // The heartbeat loop. It holds the state itself, so a keeper dropped without StopAsync
  // leaves nothing dangling behind.
  static QCoro::Task<void> RunAsync(std::shared_ptr<State> state, std::stop_token token);

  // The thread the keeper was opened on, which its loop and its callers share lock-free.
  update::ThreadChecker owner_thread_{"LaunchSessionKeeper"};
  std::shared_ptr<State> state_;
  std::optional<QCoro::Task<void>> loop_;
  bool stopped_ = false;
};

}  // namespace wn6::launcher::launch
