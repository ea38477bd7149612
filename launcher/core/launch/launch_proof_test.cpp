/*
 * Checks the launch proof from both ends: composing it, writing it to a channel under a manual
 * clock, and refusing damaged or untimely ones. Most inputs are built as plain text by Proof and
 * Lines, so a test can spoil one field or line ending and leave the rest valid. Validate then runs
 * the real check and returns its error text, where no text means the proof was accepted. The table
 * in ValidationTexts fixes the exact text for each refusal and thereby which check answers first.
 */
#include "launcher/core/launch/launch_proof.h"

#include <gtest/gtest.h>

#include "testing/qt/manual_launcher_clock.h"
#include "update/base/errors.h"
#include "update/base/hex.h"

#include <limits>
#include <string>
#include <vector>

namespace wn6::launcher::launch {
namespace {

constexpr std::int32_t kPid = 4242;
constexpr std::int64_t kIssued = 1'767'225'600;  // 2026-01-01T00:00:00Z
// 64 characters fill a line exactly, so one more breaks the line limit before the nonce check can
// answer.
const std::string kNonce(64, 'a');

// The ending follows the last line too, because a fifth line without its terminator counts as not
// yet arrived.
std::string Lines(const std::vector<std::string>& lines, const std::string& ending = "\r\n") {
  std::string out;
  for (const auto& line : lines) out += line + ending;
  return out;
}

// The width must be at least the number of digits, since the unsigned subtraction would wrap
// otherwise. Pad(4242, 64) gives 60 zeros and then 4242.
std::string Pad(std::int64_t value, std::size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(width - digits.size(), '0') + digits;
}

// Fields are text so that a test can pass malformed numbers. The expiry does not follow a changed
// issue time: a test that moves one must pass both to keep the lifetime valid.
std::string Proof(const std::string& pid = std::to_string(kPid),
                  const std::string& issued = std::to_string(kIssued),
                  const std::string& expires = std::to_string(kIssued + 30),
                  const std::string& nonce = kNonce) {
  return Lines({"WN6_LAUNCH_PROOF_V1", pid, issued, expires, nonce});
}

std::optional<QString> Validate(const std::string& proof, std::int64_t now = kIssued,
                                std::int32_t pid = kPid) {
  // The starting text shows up in the result if an accepted proof fails to clear the error.
  std::optional<QString> error = QStringLiteral("not touched");
  const bool ok =
      LaunchProof::TryValidate(QByteArrayView(proof.data(), proof.size()), pid, now, error);
  // Holds the result and the error together: true must come with no error, false with one.
  EXPECT_EQ(ok, !error.has_value());
  return error;
}

TEST(LaunchProofTest, ComposeWritesFiveCrLfLinesWithExpiryThirtySecondsLater) {
  const QByteArray nonce(64, 'f');
  const QByteArray proof = LaunchProof::Compose(kPid, kIssued, nonce);
  EXPECT_EQ(proof.toStdString(), "WN6_LAUNCH_PROOF_V1\r\n4242\r\n1767225600\r\n1767225630\r\n" +
                                     std::string(64, 'f') + "\r\n");
  // The composed bytes must also pass the game's own check, so both sides agree on the format.
  EXPECT_FALSE(Validate(proof.toStdString()).has_value());
}

class RecordingChannel final : public IProofChannel {
 public:
  void Write(QByteArrayView bytes) override {
    if (fail) throw update::IOException("pipe closed");
    written.append(bytes);
  }
  // Nothing ever reads from this channel, so all the bytes written so far count as unread.
  std::int32_t Available() override { return static_cast<std::int32_t>(written.size()); }
  QByteArray Drain(std::int32_t) override { return {}; }
  QByteArray written;
  bool fail = false;
};

TEST(LaunchProofTest, WriteIssuesAProofForTheClocksSecond) {
  // The extra 900 ms show that the proof takes the whole second and does not round up: rounding
  // would move the expiry to kIssued + 31, and the check at kIssued + 30 below would still accept
  // it.
  async::ManualLauncherClock clock(QDateTime::fromSecsSinceEpoch(kIssued, Qt::UTC).addMSecs(900));
  RecordingChannel channel;
  const LaunchProof::Written written = LaunchProof::Write(channel, kPid, clock);
  EXPECT_EQ(written.bytes, channel.written.size());
  // The returned time keeps the milliseconds that the proof's text drops.
  EXPECT_EQ(written.issued, clock.UtcNow());
  EXPECT_FALSE(Validate(channel.written.toStdString(), kIssued + 29).has_value());
  EXPECT_EQ(Validate(channel.written.toStdString(), kIssued + 30), "proof has expired");

  channel.fail = true;
  EXPECT_THROW(LaunchProof::Write(channel, kPid, clock), update::IOException);
}

TEST(LaunchProofTest, NonceIsFreshLowerCaseHex) {
  const QByteArray a = LaunchProof::NewNonce();
  const QByteArray b = LaunchProof::NewNonce();
  ASSERT_EQ(a.size(), 64);
  EXPECT_TRUE(update::IsLowerHex(a.toStdString())) << a.toStdString();
  // Two draws of 32 random bytes practically never match, so equal values mean the generator is
  // not being used.
  EXPECT_NE(a, b);
}

TEST(LaunchProofTest, ValidationTexts) {
  const std::string lf_only = Lines({"WN6_LAUNCH_PROOF_V1", "4242", std::to_string(kIssued),
                                     std::to_string(kIssued + 30), kNonce},
                                    "\n");
  // Valid at kIssued. Its header line takes 19 characters plus CR LF, which is why substr(21)
  // below cuts off exactly that line.
  const std::string ok = Proof();
  // Leading zeros are digits too: the longest acceptable proof.
  const std::string longest =
      Proof(Pad(kPid, 64), Pad(kIssued, 64), Pad(kIssued + 30, 163 - 64 - 64));
  // The lines take 21 + 66 + 66 + 37 + 66 = 256 bytes with their endings; the expiry is padded to
  // 163 - 64 - 64 = 35 digits to land on the limit.
  ASSERT_EQ(longest.size(), 256u);
  struct Case {
    const char* name;
    std::string proof;
    std::int64_t now;
    std::optional<QString> error;
  };
  // Rows sit on both sides of each limit, and some fix the order of checks: 257 bytes without a
  // line end report the total limit rather than the line limit, and a doubled CR reports the
  // control character rather than a bad header. The extreme values of now and the largest times
  // catch overflow in the time arithmetic. The 0x80 literal is split because the digits after it
  // would otherwise join the hexadecimal escape.
  const std::vector<Case> cases = {
      {"valid at issue", ok, kIssued, std::nullopt},
      {"valid at issue + 29", ok, kIssued + 29, std::nullopt},
      {"expired at issue + 30", ok, kIssued + 30, "proof has expired"},
      {"clock 5 s behind", ok, kIssued - 5, std::nullopt},
      {"clock 6 s behind", ok, kIssued - 6,
       "proof issue time is more than five seconds in the future"},
      {"now far in the past", ok, std::numeric_limits<std::int64_t>::min(),
       "proof issue time is more than five seconds in the future"},
      {"now far in the future", ok, std::numeric_limits<std::int64_t>::max(), "proof has expired"},
      {"other pid", Proof("4243"), kIssued, "proof process id does not match this process"},
      {"LF endings", lf_only, kIssued, "proof lines must use CRLF endings"},
      {"CR CR LF", "WN6_LAUNCH_PROOF_V1\r\r\n" + ok.substr(21), kIssued,
       "proof contains a non-ASCII or control character"},
      {"sixth line", ok + "x\r\n", kIssued, "proof contains extra bytes after its fifth line"},
      {"one trailing byte", ok + "x", kIssued, "proof contains extra bytes after its fifth line"},
      {"64-byte line", Proof(std::string(60, '0') + "4242"), kIssued, std::nullopt},
      {"65-byte line", Proof(std::string(61, '0') + "4242"), kIssued,
       "proof line exceeds the line byte limit"},
      {"65-byte nonce",
       Proof("4242", std::to_string(kIssued), std::to_string(kIssued + 30), kNonce + "a"), kIssued,
       "proof line exceeds the line byte limit"},
      {"256 bytes", longest, kIssued, std::nullopt},
      {"257 bytes", longest + "x", kIssued, "proof exceeds the total byte limit"},
      {"257 printable bytes", std::string(257, 'A'), kIssued, "proof exceeds the total byte limit"},
      {"empty", "", kIssued, "proof pipe read timed out or closed before five lines arrived"},
      {"four lines",
       Lines(
           {"WN6_LAUNCH_PROOF_V1", "4242", std::to_string(kIssued), std::to_string(kIssued + 30)}),
       kIssued, "proof pipe read timed out or closed before five lines arrived"},
      {"last line without LF", ok.substr(0, ok.size() - 1), kIssued,
       "proof pipe read timed out or closed before five lines arrived"},
      {"header",
       Lines({"WN6_LAUNCH_PROOF_V2", "4242", std::to_string(kIssued), std::to_string(kIssued + 30),
              kNonce}),
       kIssued, "proof header is invalid"},
      {"pid with plus", Proof("+4242"), kIssued, "proof process id is invalid"},
      {"pid with leading space", Proof(" 4242"), kIssued, "proof process id is invalid"},
      {"pid with trailing space", Proof("4242 "), kIssued, "proof process id is invalid"},
      {"pid empty", Proof(""), kIssued, "proof process id is invalid"},
      {"pid 2^31", Proof("2147483648"), kIssued, "proof process id is invalid"},
      {"pid far too large", Proof(std::string(40, '9')), kIssued, "proof process id is invalid"},
      {"issue not digits", Proof("4242", "17672256OO"), kIssued, "proof timestamps are invalid"},
      {"expiry 2^63", Proof("4242", std::to_string(kIssued), "9223372036854775808"), kIssued,
       "proof timestamps are invalid"},
      {"expiry equal to issue", Proof("4242", std::to_string(kIssued), std::to_string(kIssued)),
       kIssued, "proof lifetime must be between one and thirty seconds"},
      {"expiry issue + 31", Proof("4242", std::to_string(kIssued), std::to_string(kIssued + 31)),
       kIssued, "proof lifetime must be between one and thirty seconds"},
      {"largest times", Proof("4242", "9223372036854775806", "9223372036854775807"),
       std::numeric_limits<std::int64_t>::max() - 1, std::nullopt},
      {"upper-case nonce",
       Proof("4242", std::to_string(kIssued), std::to_string(kIssued + 30), std::string(64, 'A')),
       kIssued, "proof nonce must be 64 lowercase hexadecimal characters"},
      {"63-character nonce",
       Proof("4242", std::to_string(kIssued), std::to_string(kIssued + 30), std::string(63, 'a')),
       kIssued, "proof nonce must be 64 lowercase hexadecimal characters"},
      {"byte 0x80",
       Proof("42\x80"
             "42"),
       kIssued, "proof contains a non-ASCII or control character"},
      {"TAB", Proof("42\t42"), kIssued, "proof contains a non-ASCII or control character"},
  };
  for (const auto& c : cases) {
    // Comparing the optionals covers acceptance as well: a row without a text demands that the
    // proof passes.
    EXPECT_EQ(Validate(c.proof, c.now), c.error) << c.name;
  }
}

}  // namespace
}  // namespace wn6::launcher::launch
