/*
 * Completes session calls without waiting on anything: opening reports no session granted instead
 * of throwing, and a heartbeat finds its session gone.
 */
#include "launcher/core/launch/launch_session_source.h"

namespace wn6::launcher::launch {

QCoro::Task<std::optional<LaunchSessionInfo>> NoLaunchSessions::OpenAsync(
    std::optional<LaunchGraphics>, std::stop_token) {
  co_return std::nullopt;
}

QCoro::Task<HeartbeatReply> NoLaunchSessions::HeartbeatAsync(QString, Heartbeat, std::stop_token) {
  co_return HeartbeatReply::Gone;
}

QCoro::Task<void> NoLaunchSessions::EndAsync(QString, std::stop_token) { co_return; }

}  // namespace wn6::launcher::launch
