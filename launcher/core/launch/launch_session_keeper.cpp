/*
 * Opens a launch session, keeps it alive with heartbeats and ends it. OpenAsync builds a State
 * that the keeper and its loop share; Start launches the loop, and StopAsync stops it, waits for
 * it and then sends the end request. The report travels through State: the owner puts it into
 * pending, and the loop clears it after an answered beat. Failed beats are logged and counted but
 * do not end the loop.
 */
#include "launcher/core/launch/launch_session_keeper.h"

#include <exception>
#include <string>

#include "update/base/errors.h"

namespace wn6::launcher::launch {

// The source and the clock are held by reference, so they must outlive the loop as well as the
// keeper.
struct LaunchSessionKeeper::State {
  ILaunchSessionSource& source;
  LogSink log;
  async::IClock& clock;
  std::chrono::milliseconds end_limit;
  LaunchSessionInfo session;
  std::stop_source stop;
  std::optional<ClientGfxReport> pending;
  bool delivered = false;
  std::int64_t seq = 0;

  void Log(const QString& line) const {
    if (log) log(line);
  }
};

namespace {

QString KindOf(const std::exception& error) {
  return QString::fromStdString(update::TypeNameOf(error));
}

// After the 20th miss in a row the log stays quiet until a beat succeeds and the count restarts.
bool IsMissLogged(int misses) { return misses == 1 || misses == 5 || misses == 20; }

// Requests `limit` after `duration` unless `cancel` comes first.
QCoro::Task<void> FireAfter(async::IClock& clock, std::chrono::milliseconds duration,
                            std::stop_source& limit, std::stop_token cancel) {
  try {
    // The coroutine keeps references to clock and limit across this wait, so the caller must await
    // the task before either goes away.
    co_await clock.Delay(duration, cancel);
  } catch (const update::OperationCanceled&) {
    co_return;
  }
  limit.request_stop();
}

}  // namespace

QCoro::Task<std::unique_ptr<LaunchSessionKeeper>> LaunchSessionKeeper::OpenAsync(
    ILaunchSessionSource& source, std::optional<LaunchGraphics> graphics, LogSink log,
    std::stop_token token, LaunchSessionKeeperOptions options) {
  // Reads the log parameter by reference, so it must not be called after log has moved into the
  // state.
  const auto say = [&log](const QString& line) {
    if (log) log(line);
  };
  std::optional<LaunchSessionInfo> info;
  try {
    info = co_await source.OpenAsync(std::move(graphics), token);
  } catch (const LaunchSessionUnreachableException& error) {
    // This handler has to precede the one for std::exception, which would turn a retryable failure
    // into a start without a ticket.
    say(QStringLiteral("launch session: server unreachable (%1); retryable")
            .arg(QString::fromStdString(error.Message())));
    throw;
  } catch (const update::OperationCanceled&) {
    throw;
  } catch (const std::exception& error) {
    say(QStringLiteral("launch session: open failed (%1)").arg(KindOf(error)));
    co_return std::unique_ptr<LaunchSessionKeeper>();
  }
  if (!info) {
    say(QStringLiteral(
        "launch session: none (server unreachable or refused); the game starts without a ticket"));
    co_return std::unique_ptr<LaunchSessionKeeper>();
  }
  say(QStringLiteral("launch session opened (heartbeat %1 s)").arg(info->heartbeat.count()));
  async::IClock& clock = options.clock ? *options.clock : async::SystemClock::Instance();
  auto state = std::shared_ptr<State>(
      new State{source, std::move(log), clock, options.end_limit, std::move(*info)});
  co_return std::unique_ptr<LaunchSessionKeeper>(new LaunchSessionKeeper(std::move(state)));
}

LaunchSessionKeeper::LaunchSessionKeeper(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Nothing is awaited here, so the loop may finish later on its own share of the state.
LaunchSessionKeeper::~LaunchSessionKeeper() { state_->stop.request_stop(); }

const LaunchSessionInfo& LaunchSessionKeeper::Session() const { return state_->session; }

const std::optional<ClientGfxReport>& LaunchSessionKeeper::PendingClientGfx() const {
  owner_thread_.Check();
  return state_->pending;
}

void LaunchSessionKeeper::SetPendingClientGfx(std::optional<ClientGfxReport> report) {
  owner_thread_.Check();
  state_->pending = std::move(report);
}

bool LaunchSessionKeeper::ClientGfxDelivered() const {
  owner_thread_.Check();
  return state_->delivered;
}

void LaunchSessionKeeper::Start() {
  owner_thread_.Check();
  // A first start after StopAsync sends nothing either: its token is already stopped, so the loop
  // exits before waiting.
  if (loop_) return;
  loop_.emplace(RunAsync(state_, state_->stop.get_token()));
}

QCoro::Task<void> LaunchSessionKeeper::RunAsync(std::shared_ptr<State> state,
                                                std::stop_token token) {
  int misses = 0;
  while (!token.stop_requested()) {
    try {
      // The wait comes first, and the time a beat takes adds to it: with 30 s and a 5 s answer,
      // beats go out at 30 s and 65 s.
      co_await state->clock.Delay(state->session.heartbeat, token);
    } catch (const update::OperationCanceled&) {
      co_return;
    }

    // A copy, because the owner may replace the pending report while the request is awaited.
    const std::optional<ClientGfxReport> report = state->pending;
    // The number rises for each attempt, so a missed beat uses one up too.
    const Heartbeat beat{++state->seq, report};
    // Stays in force when the request throws, which makes an exception count as a miss.
    HeartbeatReply reply = HeartbeatReply::Unreachable;
    try {
      reply = co_await state->source.HeartbeatAsync(state->session.ticket, beat, token);
      // The report goes to the service once per session: after an answered beat carried one,
      // nothing stays pending, not even a report offered while that beat was under way.
      if (report && reply != HeartbeatReply::Unreachable) {
        // Gone is an answer too and settles the report; an unreachable service or an exception
        // leaves it pending for the next beat.
        state->pending.reset();
        state->delivered = true;
      }
    } catch (const update::OperationCanceled&) {
      // A cancellation from our own stop ends the loop silently; one from elsewhere is logged and
      // counted as a miss.
      if (token.stop_requested()) co_return;
      state->Log(QStringLiteral("launch session: heartbeat failed (%1)")
                     .arg(QString::fromUtf8(update::OperationCanceled::TypeName())));
    } catch (const std::exception& error) {
      state->Log(QStringLiteral("launch session: heartbeat failed (%1)").arg(KindOf(error)));
    }

    switch (reply) {
      case HeartbeatReply::Gone:
        state->Log(QStringLiteral("launch session: the server ended it (expired or unknown)"));
        co_return;
      case HeartbeatReply::Unreachable:
        ++misses;
        if (IsMissLogged(misses)) {
          state->Log(QStringLiteral("launch session: server unreachable (%1 heartbeats missed)")
                         .arg(misses));
        }
        break;
      case HeartbeatReply::Ok:
        if (misses > 0) {
          state->Log(
              QStringLiteral("launch session: server reachable again after %1 missed heartbeats")
                  .arg(misses));
          misses = 0;
        }
        break;
    }
  }
}

QCoro::Task<void> LaunchSessionKeeper::StopAsync() {
  owner_thread_.Check();
  if (stopped_) co_return;
  // Set before the first suspension, so a second call made meanwhile returns at once, without
  // waiting for the end request.
  stopped_ = true;
  // From here on only locals are used, so nothing after a suspension reads the keeper itself.
  const std::shared_ptr<State> state = state_;
  std::optional<QCoro::Task<void>> loop = std::move(loop_);
  // Must precede the await below, which would otherwise sit through further heartbeats.
  state->stop.request_stop();
  if (loop) {
    try {
      co_await *loop;
    } catch (...) {
      // How the loop ended does not matter any more.
    }
  }

  std::stop_source limit;
  std::stop_source limit_timer;
  // A QCoro task starts running when called, so the limit is already counting when the end request
  // goes out.
  QCoro::Task<void> timer =
      FireAfter(state->clock, state->end_limit, limit, limit_timer.get_token());
  std::optional<QString> failure;
  try {
    co_await state->source.EndAsync(state->session.ticket, limit.get_token());
  } catch (const update::OperationCanceled&) {
    // Only the limit cancels the end request.
    failure = QStringLiteral("TimeoutException");
  } catch (const std::exception& error) {
    failure = KindOf(error);
  } catch (...) {
    failure = QStringLiteral("Exception");
  }
  // Without this an answer after 1 s would still wait out the full limit. The timer is awaited
  // because it refers to limit, a local of this coroutine.
  limit_timer.request_stop();
  co_await timer;

  if (failure) {
    state->Log(
        QStringLiteral("launch session: end failed (%1); it expires on its own").arg(*failure));
  } else {
    state->Log(QStringLiteral("launch session ended"));
  }
}

}  // namespace wn6::launcher::launch
