#pragma once

// How the game servers stand, as the status line shows it.

namespace wn6::launcher {

enum class ServerStatusKind { Unknown = 0, Online = 1, Maintenance = 2, Offline = 3 };

}  // namespace wn6::launcher
