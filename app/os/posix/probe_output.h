#pragma once

// The parent's side of the probe child's output: standard output and standard error are
// read together with poll(2) (an unread pipe would stall a child that writes much to it),
// standard output as lines ended by LF or CR LF, until the first marked answer line, the end
// of the output, the deadline or the caller's stop. A line longer than the cap is dropped
// whole, so a child that writes without end never grows the parent's buffer beyond it.

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace wn6::app {

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

  // Calls `on_line` with each complete line in `bytes` (without its LF or CR LF) until it
  // answers true; answers whether it did.
  bool Feed(std::string_view bytes, const std::function<bool(std::string_view line)>& on_line);
  // The last line when the output ended without a line end; none when nothing is left.
  std::optional<std::string> Finish();

 private:
  const std::size_t max_line_bytes_;
  std::string pending_;
  bool overlong_ = false;  // the line now read passed the cap: skipped up to its end
};

enum class AnswerEnd { Answered, OutputEnded, TimedOut };

struct AnswerRead {
  AnswerEnd end = AnswerEnd::OutputEnded;
  std::optional<QString> answer;  // the text after the marker, when answered
};

struct AnswerPipes {
  int out = -1;  // the child's standard output
  int err = -1;  // its standard error, read and thrown away
};

// Throws update::OperationCanceled when `token` stops first.
AnswerRead ReadAnswer(AnswerPipes pipes, std::chrono::steady_clock::time_point deadline,
                      std::size_t max_line_bytes, std::stop_token token);

}  // namespace wn6::app
