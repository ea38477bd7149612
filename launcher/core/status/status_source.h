#pragma once

// Fetches the server status document. Every network, time-out or format failure gives an
// absent status and one INFO line "status: <host> unreachable (<error type>)"; the caller
// shows the server as offline and asks again later. The caller's own cancellation is not
// such a failure: it reaches the caller as wn6::update::OperationCanceled.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/launcher_http_client.h"
#include "launcher/core/status/server_status.h"
#include "update/base/uri.h"

namespace wn6::launcher {

class IStatusSource {
 public:
  virtual ~IStatusSource() = default;
  // None when the document was not obtained (or is the JSON null).
  virtual QCoro::Task<std::optional<ServerStatus>> GetAsync(std::stop_token token) = 0;
};

class HttpStatusSource final : public IStatusSource {
 public:
  static constexpr std::chrono::milliseconds kTimeout{8'000};
  // The document is a few kilobytes; a larger body is refused instead of buffered.
  static constexpr std::int64_t kMaxBodyBytes = 1024 * 1024;

  // The client must outlive the source.
  HttpStatusSource(LauncherHttpClient& client, update::Uri status_url,
                   std::chrono::milliseconds timeout = kTimeout);

  QCoro::Task<std::optional<ServerStatus>> GetAsync(std::stop_token token) override;

 private:
  LauncherHttpClient& client_;
  update::Uri status_url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace wn6::launcher
