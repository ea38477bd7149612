#pragma once

// Unix-domain stream sockets in the runtime folder, the stand-ins for named events: a
// listener is the event, a connection sets it, and the connection's peer credentials tell
// who set it.

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "update/base/unique_fd.h"

namespace wn6::app {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  bool operator==(const PeerCredentials&) const = default;
};

// A non-blocking listening socket at `path`; whatever is at `path` is replaced, so callers
// hold what makes the name theirs (the single-instance lock, their own pid in the name).
// LocalFileException naming the path on failure.
update::UniqueFd ListenAt(const std::filesystem::path& path);

// Connects to `path` and sends one byte without waiting; false when no connection could be
// made (nobody listens there, or its queue is full).
bool SendByteTo(const std::filesystem::path& path);

// Accepts one waiting connection and answers who made it, closing it; none when no
// connection could be taken, and then, when `error` is given, why: EAGAIN when none is
// waiting, another errno (no descriptor free, say) when one stays queued.
std::optional<PeerCredentials> AcceptPeer(int listen_fd, int* error = nullptr);

}  // namespace wn6::app
