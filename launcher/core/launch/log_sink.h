#pragma once

#include <QString>

#include <functional>

namespace wn6::launcher::launch {

// Where the launch components write their lines (the play flow passes the launcher log's
// INFO writer). An empty sink drops them.
using LogSink = std::function<void(const QString& line)>;

}  // namespace wn6::launcher::launch
