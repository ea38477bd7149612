/*
 * Reads a child's two output pipes in one poll loop and hands back the text of the first standard
 * output line that carries the marker. ReadAnswer feeds what it reads to a LineSplitter, whose
 * callback tests complete lines with MarkedAnswer; once the pipe reports its end, Finish is asked
 * for a last line without a line end. The splitter keeps its partial line between calls, so one
 * splitter belongs to one stream. A stop reaches the loop through an eventfd, which also wakes a
 * poll that is already waiting.
 */
#include "app/os/posix/probe_output.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "launcher/core/addons/dxvk_probe.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"

namespace wn6::app {

bool LineSplitter::Feed(std::string_view bytes,
                        const std::function<bool(std::string_view line)>& on_line) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    // One byte more than the cap may be the CR of a CR LF.
    if (!overlong_ && pending_.size() + piece.size() > max_line_bytes_ + 1) {
      // What was gathered is dropped now, and the flag skips the rest up to the LF. With a cap of
      // 8, the chunks "1234", "5678", "9abc" bring 4, then 8, then 12 bytes, and 12 is over 9.
      overlong_ = true;
      pending_.clear();
    }
    if (!overlong_) pending_.append(piece);
    if (end == std::string_view::npos) return false;

    const bool kept = !overlong_;
    overlong_ = false;
    std::string line = std::move(pending_);
    pending_.clear();
    // The CR is taken off only once the LF is seen, so a CR LF split between two chunks still ends
    // one line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Nine plain bytes pass the check above under a cap of 8 and are refused here. When the
    // callback answers true, the rest of the chunk is not looked at.
    if (kept && line.size() <= max_line_bytes_ && on_line(line)) return true;
  }
  return false;
}

std::optional<std::string> LineSplitter::Finish() {
  // Without an LF a final CR belongs to the line and counts to its length.
  const bool kept = !overlong_ && !pending_.empty() && pending_.size() <= max_line_bytes_;
  overlong_ = false;
  std::string line = std::move(pending_);
  pending_.clear();
  if (!kept) return std::nullopt;
  return line;
}

namespace {

using Clock = std::chrono::steady_clock;

// Wakes the poll below when the caller stops.
class StopWake {
 public:
  explicit StopWake(const std::stop_token& token)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wake_(token, [this] {
          // An eventfd takes an 8-byte number. Nobody reads it back, so the descriptor stays
          // readable after the stop.
          const std::uint64_t one = 1;
          [[maybe_unused]] const ssize_t written = ::write(fd_.Get(), &one, sizeof one);
        }) {
    if (!fd_) throw update::ErrnoError(errno, "eventfd");
  }

  int Fd() const { return fd_.Get(); }

 private:
  update::UniqueFd fd_;  // before wake_: the callback may run in the constructor
  std::stop_callback<std::function<void()>> wake_;
};

int PollTimeout(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up: a poll that wakes a little early would only go round once more.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

std::optional<QString> MarkedAnswer(std::string_view line) {
  return launcher::addons::DxvkProbeResult::StripPrefix(
      QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

}  // namespace

AnswerRead ReadAnswer(AnswerPipes pipes, Clock::time_point deadline, std::size_t max_line_bytes,
                      std::stop_token token) {
  const StopWake stop(token);
  LineSplitter lines(max_line_bytes);
  std::optional<QString> answer;
  const auto take_answer = [&answer](std::string_view line) {
    answer = MarkedAnswer(line);
    return answer.has_value();
  };
  std::array<char, 64 * 1024> buffer;
  bool err_open = pipes.err >= 0;
  for (;;) {
    if (token.stop_requested()) throw update::OperationCanceled();
    // Checked before every poll: a child that writes without pause would keep one ready.
    if (Clock::now() >= deadline) return {.end = AnswerEnd::TimedOut};
    // poll skips a negative descriptor, so the slots keep their indexes after standard error has
    // closed.
    std::array<pollfd, 3> watched{{
        {.fd = stop.Fd(), .events = POLLIN, .revents = 0},
        {.fd = pipes.out, .events = POLLIN, .revents = 0},
        {.fd = err_open ? pipes.err : -1, .events = POLLIN, .revents = 0},
    }};
    const int ready = ::poll(watched.data(), watched.size(), PollTimeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw update::ErrnoError(errno, "poll");
    }
    if (token.stop_requested()) throw update::OperationCanceled();
    if (ready == 0) return {.end = AnswerEnd::TimedOut};
    if (err_open && watched[2].revents != 0) {
      const ssize_t got = ::read(pipes.err, buffer.data(), buffer.size());
      // A closed pipe left in the set would make each later poll return at once.
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) err_open = false;
    }
    // A hang-up sets revents too, so the end of the output reaches the read below, which then gets
    // 0.
    if (watched[1].revents == 0) continue;
    const ssize_t got = ::read(pipes.out, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw update::ErrnoError(errno, "read");
    }
    if (got == 0) {
      const std::optional<std::string> last = lines.Finish();
      if (last && take_answer(*last)) return {.end = AnswerEnd::Answered, .answer = answer};
      return {.end = AnswerEnd::OutputEnded};
    }
    if (lines.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), take_answer)) {
      return {.end = AnswerEnd::Answered, .answer = answer};
    }
  }
}

}  // namespace wn6::app
