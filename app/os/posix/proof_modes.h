#pragma once

// The launcher playing the game's part on the proof pipe, and the self-test that starts it
// so through the real game start.
//
// Proof child exit codes: 0 a valid proof for this process now; 70 bytes read that are no
// valid proof; 71 "WN6_LAUNCH_PIPE_HANDLE" missing, empty or not a number; 72 no inherited
// pipe there, or it cannot be peeked; 73 nothing within the wait, or more than 256 bytes
// waiting; 74 the read failed or got fewer bytes than were waiting.

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>

namespace wn6::app {

struct ProofChildOptions {
  bool slow = false;
  std::chrono::milliseconds slow_sleep{25'000};
  std::chrono::milliseconds wait{1'000};
};

// Reads the proof from the pipe named by the environment, as the game does, and validates
// it. Writes nothing anywhere.
int ProofChild(const ProofChildOptions& options);

// Starts `exe` with "--proof-child" (and "--slow") in its own folder through the game start,
// waits for the pump and up to 60 s for the child, and writes "proof self-test: starting
// child[ (reads after 25 s)]" and "proof self-test: pump <outcome>, child exit <code>"
// (-1 for a child still running). 0 when the proof was consumed and the child ended with 0,
// else 1. Runs on a pump of the calling thread, which needs an application object.
int ProofSelfTest(bool slow, const std::filesystem::path& exe,
                  const std::function<void(const QString&)>& write_line);

}  // namespace wn6::app
