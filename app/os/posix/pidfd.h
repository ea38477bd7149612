#pragma once

// Process descriptors, through the system calls: this C library's <sys/pidfd.h> declares
// them without C linkage for C++, so they would not link.

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>

#include "update/base/unique_fd.h"

namespace wn6::app {

// A descriptor of process `pid` that becomes readable when it ends, or -1 with errno.
inline int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Signals exactly the process behind `pidfd`, never one that reused its pid.
inline int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The descriptor of a child just started and not reaped yet, so its pid is still its own.
// When none can be had, `kill_target` (the child, or its group as -pid) is killed and the
// child reaped before the ErrnoError is thrown: nothing is left running unwatched.
update::UniqueFd OpenChildPidfd(pid_t pid, pid_t kill_target);

// Waits until the process behind `pidfd` has ended, for `limit` at most (none below zero)
// from the call, however often a signal interrupts the wait. False when the limit passed
// first; an ErrnoError when the wait itself fails.
bool WaitPidfdEnded(int pidfd, std::chrono::milliseconds limit);

}  // namespace wn6::app
