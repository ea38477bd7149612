#pragma once

// Where the game writes its player log: "<anything>_P<pid>_Player.log" in its "Logs" folder.
// Used by everything that reads what the client said about itself (graphics report, start
// failures).

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace wn6::launcher::launch {

// The newest regular file directly in `logs_folder` named "*_P<pid>_Player.log" whose last
// write is no earlier than 5 s before `started` (any such file when `started` is nullopt);
// nullopt when there is none. Links and other non-regular entries are passed over.
std::optional<QString> FindPlayerLog(const QString& logs_folder, std::int32_t pid,
                                     const std::optional<QDateTime>& started);

}  // namespace wn6::launcher::launch
