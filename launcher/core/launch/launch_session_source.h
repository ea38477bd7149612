#pragma once

// The session service as the launcher sees it. Tasks resume on the thread that awaits them.

#include <QString>

#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/launch/launch_session.h"

namespace wn6::launcher::launch {

class ILaunchSessionSource {
 public:
  virtual ~ILaunchSessionSource() = default;

  // A granted session, or nullopt when none was granted (refused, or no service).
  // LaunchSessionUnreachableException when the service should have answered and did not.
  virtual QCoro::Task<std::optional<LaunchSessionInfo>> OpenAsync(
      std::optional<LaunchGraphics> graphics, std::stop_token token) = 0;

  virtual QCoro::Task<HeartbeatReply> HeartbeatAsync(QString ticket, Heartbeat beat,
                                                     std::stop_token token) = 0;

  virtual QCoro::Task<void> EndAsync(QString ticket, std::stop_token token) = 0;
};

// No session service: used with the simulated update engine and as the default source.
class NoLaunchSessions final : public ILaunchSessionSource {
 public:
  QCoro::Task<std::optional<LaunchSessionInfo>> OpenAsync(std::optional<LaunchGraphics> graphics,
                                                          std::stop_token token) override;
  QCoro::Task<HeartbeatReply> HeartbeatAsync(QString ticket, Heartbeat beat,
                                             std::stop_token token) override;
  QCoro::Task<void> EndAsync(QString ticket, std::stop_token token) override;
};

}  // namespace wn6::launcher::launch
