#pragma once

// Where the launcher learns of its newest build and fetches it.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "update/base/stream.h"
#include "update/format/release_documents.h"

namespace wn6::launcher::selfupdate {

// Where self-update writes its lines (the start-up passes the launcher log's INFO writer);
// an empty sink drops them.
using LogSink = std::function<void(const QString& line)>;

class ILauncherFeed {
 public:
  virtual ~ILauncherFeed() = default;

  // The current signed launcher information, or none when no server publishes one.
  virtual QCoro::Task<std::optional<update::LauncherInfo>> GetLatestAsync(
      std::stop_token token) = 0;

  // A stream of the executable `info` names; the caller owns it and reads it on any one
  // thread at a time.
  virtual QCoro::Task<std::unique_ptr<update::ReadStream>> OpenExeAsync(update::LauncherInfo info,
                                                                        std::stop_token token) = 0;
};

}  // namespace wn6::launcher::selfupdate
