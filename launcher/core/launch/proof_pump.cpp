#include "launcher/core/launch/proof_pump.h"

#include "launcher/core/launch/launch_proof.h"
#include "update/base/errors.h"

namespace wn6::launcher::launch {
namespace {

void Emit(const LogSink& log, const char* line) {
  if (log) log(QString::fromLatin1(line));
}

using AgeClock = std::function<std::chrono::steady_clock::time_point()>;

AgeClock AgesFrom(const async::IClock& clock, AgeClock given) {
  if (given) return given;
  if (dynamic_cast<const async::SystemClock*>(&clock)) return &std::chrono::steady_clock::now;
  return [&clock] {
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(clock.UtcNow().toMSecsSinceEpoch()));
  };
}

}  // namespace

QString ToString(ProofOutcome outcome) {
  switch (outcome) {
    case ProofOutcome::Consumed:
      return QStringLiteral("Consumed");
    case ProofOutcome::GameExited:
      return QStringLiteral("GameExited");
    case ProofOutcome::GaveUp:
      return QStringLiteral("GaveUp");
    case ProofOutcome::PipeBroken:
      return QStringLiteral("PipeBroken");
  }
  return QString::number(static_cast<int>(outcome));
}

QCoro::Task<ProofOutcome> ProofPump::RunAsync(IProofChannel& channel, std::int32_t pid,
                                              std::function<bool()> has_exited,
                                              async::IClock& clock, LogSink log,
                                              std::stop_token token, ProofPumpOptions options) {
  const AgeClock now_of = AgesFrom(clock, std::move(options.monotonic_now));
  const auto start = now_of();
  std::int32_t written = LaunchProof::Write(channel, pid, clock).bytes;
  auto last_write = now_of();
  Emit(log, "launch proof written");

  for (;;) {
    co_await clock.Delay(options.poll, token);

    // Whether the game had ended is taken before the count: a game that reads the proof and
    // ends between the two would otherwise count as one that ended with it unread.
    const bool exited = has_exited();
    std::int32_t unread = 0;
    try {
      unread = channel.Available();
    } catch (const update::IOException&) {
      co_return has_exited() ? ProofOutcome::GameExited : ProofOutcome::PipeBroken;
    }
    // An empty pipe wins over an exit: the game took the proof before it ended.
    if (unread > 0 && exited) co_return ProofOutcome::GameExited;
    if (unread == 0) {
      Emit(log, "launch proof read by the game");
      co_await clock.Delay(options.grace_after_read, token);
      co_return ProofOutcome::Consumed;
    }

    const auto now = now_of();
    if (now - start > options.give_up_after) {
      Emit(log, "launch proof still unread after 600 s, giving up");
      co_return ProofOutcome::GaveUp;
    }
    // A proof the game has begun to read is never replaced: it is waiting for the rest.
    if (unread != written || now - last_write <= options.refresh_after) continue;

    QByteArray taken;
    try {
      taken = channel.Drain(unread);
    } catch (const update::IOException&) {
      co_return ProofOutcome::PipeBroken;
    }
    if (taken.size() == written) {
      written = LaunchProof::Write(channel, pid, clock).bytes;
      last_write = now_of();
      Emit(log, "launch proof unread for 20 s, refreshed");
    } else if (!taken.isEmpty()) {
      // The game started reading between the count and the drain: hand it back the rest of
      // the proof it is in the middle of, so it reads that proof whole.
      channel.Write(taken);
    }
  }
}

}  // namespace wn6::launcher::launch
