#pragma once

// What every mode needs before anything else runs. A write to a closed pipe must end in
// EPIPE, not in the death of the launcher. A standard descriptor 0-2 that the starter left
// closed is opened on /dev/null: otherwise the next file the launcher opens would get that
// number, and a stray write to standard error would land in the settings file or a game file.

namespace wn6::app {

struct ProcessEntry {
  // Standard error was closed at start (a start from a desktop without a terminal): the
  // crash guard then makes the log file standard error.
  bool stderr_was_closed = false;

  // Ignores SIGPIPE and fills the closed standard descriptors. Call first in main.
  static ProcessEntry Prepare();
};

}  // namespace wn6::app
