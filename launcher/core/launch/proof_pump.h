#pragma once

// Keeps a launch proof available in the game's pipe until the game has read it: an untouched
// proof is replaced before it grows stale, and the pump gives up after ten minutes. The
// outcome tells the play flow whether the game really started. The pump runs on the thread
// that starts it (its clock's delays resume there); every channel call returns at once.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/clock.h"
#include "launcher/core/launch/log_sink.h"
#include "launcher/core/launch/proof_channel.h"

namespace wn6::launcher::launch {

enum class ProofOutcome : std::int32_t {
  Consumed = 0,    // the game read the proof
  GameExited = 1,  // the game ended with the proof unread, or the pipe failed after it ended
  GaveUp = 2,      // still unread after the give-up age
  PipeBroken = 3,  // the pipe failed while the game ran
};

// "Consumed", "GameExited", "GaveUp" or "PipeBroken".
QString ToString(ProofOutcome outcome);

struct ProofPumpOptions {
  std::chrono::milliseconds poll{250};
  std::chrono::milliseconds grace_after_read{3'000};
  std::chrono::milliseconds refresh_after{20'000};
  std::chrono::milliseconds give_up_after{600'000};
  // Where the proof's ages are read. Empty: from the pump's clock, except that a SystemClock's
  // are read from the monotonic clock, so a wall-clock step can neither cut a proof's wait
  // short nor stretch it.
  std::function<std::chrono::steady_clock::time_point()> monotonic_now;
};

struct ProofPump {
  // `channel` and `clock` must outlive the task; the caller releases the channel when the task
  // has ended in any way. `has_exited` tells whether the game process has ended. A failure
  // of a proof write ends the task with that error; a cancellation ends it with
  // OperationCanceled.
  static QCoro::Task<ProofOutcome> RunAsync(IProofChannel& channel, std::int32_t pid,
                                            std::function<bool()> has_exited, async::IClock& clock,
                                            LogSink log, std::stop_token token,
                                            ProofPumpOptions options = {});
};

}  // namespace wn6::launcher::launch
