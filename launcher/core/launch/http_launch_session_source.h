#pragma once

// The session service over HTTP: three small JSON POSTs under one base address. The base
// must be https (plain http only to a loopback host, for local tests): the requests carry the
// ticket and the machine id.
//
//   "session"      -> {"ok":true,"ticket":"...","heartbeat_seconds":20}
//   "heartbeat"    -> {"ok":true}   (anything else: the session is gone)
//   "session/end"  -> ignored
//
// Each request has its own outcome; nothing of one failed request is kept for the next.

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/launch/launch_session_source.h"
#include "launcher/core/launch/machine_id.h"
#include "launcher/core/launcher_http_client.h"
#include "update/base/uri.h"
#include "update/format/json_document.h"
#include "update/format/json_writer.h"

namespace wn6::launcher::launch {

struct HttpLaunchSessionSourceOptions {
  // Sending the request and reading the whole reply.
  std::chrono::milliseconds request_limit{10'000};
  // A longer reply is not read, and not parsed.
  std::int64_t max_reply_bytes = 65'536;
};

class HttpLaunchSessionSource final : public ILaunchSessionSource {
 public:
  // `client` must outlive the source. ArgumentException when `base` is neither https nor
  // http to a loopback host.
  HttpLaunchSessionSource(LauncherHttpClient& client, update::Uri base, QString launcher_version,
                          std::optional<QString> machine_id,
                          HttpLaunchSessionSourceOptions options = {});

  static std::optional<QString> MachineId(const std::optional<QString>& raw) {
    return launch::MachineId(raw);
  }

  QCoro::Task<std::optional<LaunchSessionInfo>> OpenAsync(std::optional<LaunchGraphics> graphics,
                                                          std::stop_token token) override;
  QCoro::Task<HeartbeatReply> HeartbeatAsync(QString ticket, Heartbeat beat,
                                             std::stop_token token) override;
  // LaunchSessionUnreachableException when the end request did not reach the service, so the
  // caller can tell an ended session from one left to expire.
  QCoro::Task<void> EndAsync(QString ticket, std::stop_token token) override;

  // The outcome of one request.
  struct Reply {
    std::optional<update::JsonDocument> document;  // the parsed reply, when there is one
    std::optional<QString> error;                  // "http <status>" or the failure's type name
    bool unreachable = false;                      // no status, or a status of 500 and above
  };

  using BodyWriter = std::function<void(update::JsonWriter&)>;

  // POSTs "{" + the members `write_body` writes + "}" to the base joined with `path`.
  // Transport failures, the time limit and unparsable replies become a Reply without a
  // document; the caller's cancellation and other errors pass on.
  QCoro::Task<Reply> PostAsync(QString path, BodyWriter write_body, std::stop_token token);

  const update::Uri& Base() const { return base_; }

 private:
  LauncherHttpClient& client_;
  update::Uri base_;
  QString launcher_version_;
  std::optional<QString> machine_id_;
  HttpLaunchSessionSourceOptions options_;
};

}  // namespace wn6::launcher::launch
