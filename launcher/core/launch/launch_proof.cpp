#include "launcher/core/launch/launch_proof.h"

#include <openssl/rand.h>

#include <array>
#include <limits>
#include <string>

#include "update/base/errors.h"
#include "update/base/hex.h"
#include "update/crypto/openssl_init.h"

namespace wn6::launcher::launch {
namespace {

constexpr char kHeader[] = "WN6_LAUNCH_PROOF_V1";
constexpr int kLineCount = 5;
constexpr char kCr = '\r';
constexpr char kLf = '\n';

bool IsPrintableAscii(char c) { return c >= 0x20 && c <= 0x7E; }

// Decimal digits only (no sign, no blanks), at least one, within [0, max].
template <typename Int>
std::optional<Int> ParseDigits(QByteArrayView text) {
  if (text.isEmpty()) return std::nullopt;
  constexpr Int kMax = std::numeric_limits<Int>::max();
  Int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const Int digit = c - '0';
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = static_cast<Int>(value * 10 + digit);
  }
  return value;
}

// Fails on the first malformed byte; fills `lines` with up to five lines (without CR LF).
std::optional<QString> SplitLines(QByteArrayView proof,
                                  std::array<QByteArrayView, kLineCount>& lines, int& count) {
  count = 0;
  qsizetype line_start = 0;
  qsizetype held = 0;  // bytes of the current line kept so far, its CR included
  for (qsizetype i = 0; i < proof.size(); ++i) {
    const char c = proof[i];
    if (c == kLf) {
      if (held == 0 || proof[i - 1] != kCr)
        return QStringLiteral("proof lines must use CRLF endings");
      const QByteArrayView line = proof.sliced(line_start, held - 1);
      for (char b : line) {
        if (!IsPrintableAscii(b)) {
          return QStringLiteral("proof contains a non-ASCII or control character");
        }
      }
      lines[count++] = line;
      held = 0;
      line_start = i + 1;
      if (count == kLineCount) {
        if (i + 1 < proof.size())
          return QStringLiteral("proof contains extra bytes after its fifth line");
        return std::nullopt;
      }
    } else if (c == kCr || IsPrintableAscii(c)) {
      if (held == LaunchProof::kMaxLineBytes + 1) {
        return QStringLiteral("proof line exceeds the line byte limit");
      }
      ++held;
    } else {
      return QStringLiteral("proof contains a non-ASCII or control character");
    }
  }
  return std::nullopt;
}

std::optional<QString> Check(QByteArrayView proof, std::int32_t expected_pid, std::int64_t now) {
  if (proof.size() > LaunchProof::kMaxBytes)
    return QStringLiteral("proof exceeds the total byte limit");

  std::array<QByteArrayView, kLineCount> lines;
  int count = 0;
  if (auto error = SplitLines(proof, lines, count)) return error;
  if (count < kLineCount) {
    return QStringLiteral("proof pipe read timed out or closed before five lines arrived");
  }

  if (lines[0] != QByteArrayView(kHeader)) return QStringLiteral("proof header is invalid");

  const auto pid = ParseDigits<std::int32_t>(lines[1]);
  if (!pid) return QStringLiteral("proof process id is invalid");
  if (*pid != expected_pid) return QStringLiteral("proof process id does not match this process");

  const auto issued = ParseDigits<std::int64_t>(lines[2]);
  const auto expires = ParseDigits<std::int64_t>(lines[3]);
  if (!issued || !expires) return QStringLiteral("proof timestamps are invalid");

  // Both times are non-negative, so their difference cannot overflow; `now` comes from the
  // caller and may be anything, so it is only compared, never subtracted.
  if (*expires <= *issued || *expires - *issued > LaunchProof::kLifetimeSeconds) {
    return QStringLiteral("proof lifetime must be between one and thirty seconds");
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const bool too_far_ahead = now <= kMax - LaunchProof::kAllowedClockLeadSeconds &&
                             *issued > now + LaunchProof::kAllowedClockLeadSeconds;
  if (too_far_ahead)
    return QStringLiteral("proof issue time is more than five seconds in the future");
  if (now >= *expires) return QStringLiteral("proof has expired");

  const QByteArrayView nonce = lines[4];
  const bool nonce_ok =
      nonce.size() == 64 && update::IsLowerHex(std::string_view(nonce.data(), nonce.size()));
  if (!nonce_ok) return QStringLiteral("proof nonce must be 64 lowercase hexadecimal characters");
  return std::nullopt;
}

}  // namespace

QByteArray LaunchProof::Compose(std::int32_t pid, std::int64_t issued, QByteArrayView nonce) {
  if (issued > std::numeric_limits<std::int64_t>::max() - kLifetimeSeconds) {
    throw update::ArgumentOutOfRangeException("launch proof issue time is out of range");
  }
  QByteArray out;
  out.reserve(128);
  out.append(kHeader).append("\r\n");
  out.append(QByteArray::number(pid)).append("\r\n");
  out.append(QByteArray::number(static_cast<qlonglong>(issued))).append("\r\n");
  out.append(QByteArray::number(static_cast<qlonglong>(issued + kLifetimeSeconds))).append("\r\n");
  out.append(nonce).append("\r\n");
  return out;
}

bool LaunchProof::TryValidate(QByteArrayView proof, std::int32_t expected_pid, std::int64_t now,
                              std::optional<QString>& error) {
  error = Check(proof, expected_pid, now);
  return !error.has_value();
}

LaunchProof::Written LaunchProof::Write(IProofChannel& channel, std::int32_t pid,
                                        const async::IClock& clock) {
  const QDateTime now = clock.UtcNow();
  const QByteArray proof = Compose(pid, now.toSecsSinceEpoch(), NewNonce());
  channel.Write(proof);
  return {static_cast<std::int32_t>(proof.size()), now};
}

QByteArray LaunchProof::NewNonce() {
  std::array<unsigned char, 32> bytes{};
  update::UseOpenSsl();
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw update::CryptographicException("the random generator failed");
  }
  const std::string hex = update::ToHexLower(bytes.data(), bytes.size());
  return QByteArray(hex.data(), static_cast<qsizetype>(hex.size()));
}

}  // namespace wn6::launcher::launch
