#pragma once

// The launch proof: five CR LF terminated ASCII lines that tell a freshly started game that
// this launcher started it.
//
//   WN6_LAUNCH_PROOF_V1
//   <game pid>
//   <issue time, Unix seconds>
//   <expiry time = issue + 30>
//   <nonce: 64 lower-case hexadecimal digits from 32 random bytes>
//
// The reader is strict and bounded (256 bytes, 64 bytes a line, exactly five lines) because
// the game runs it on bytes that anything holding the pipe could have written.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

#include "launcher/core/async/clock.h"
#include "launcher/core/launch/proof_channel.h"

namespace wn6::launcher::launch {

struct LaunchProof {
  static constexpr std::int64_t kLifetimeSeconds = 30;
  static constexpr std::int64_t kAllowedClockLeadSeconds = 5;
  static constexpr qsizetype kMaxBytes = 256;
  static constexpr qsizetype kMaxLineBytes = 64;

  // The proof's bytes for the game `pid`, issued at `issued`; `nonce` goes in unchanged.
  // An issue time so late that its expiry overflows is an ArgumentOutOfRangeException.
  static QByteArray Compose(std::int32_t pid, std::int64_t issued, QByteArrayView nonce);

  // Checks a proof as the game does. Never throws: a refused proof gives false and one fixed
  // text in `error`; an accepted one gives true and clears `error`.
  static bool TryValidate(QByteArrayView proof, std::int32_t expected_pid, std::int64_t now,
                          std::optional<QString>& error);

  struct Written {
    std::int32_t bytes;  // the proof's length: unread bytes equal to it mean "untouched"
    QDateTime issued;    // the clock's time the proof was issued for
  };

  // Issues a fresh proof for the clock's current second and writes it into `channel`.
  // The channel's IOException passes unchanged.
  static Written Write(IProofChannel& channel, std::int32_t pid, const async::IClock& clock);

  // 32 bytes from the system's cryptographic generator as 64 lower-case hexadecimal digits.
  // Failure: a CryptographicException.
  static QByteArray NewNonce();
};

}  // namespace wn6::launcher::launch
