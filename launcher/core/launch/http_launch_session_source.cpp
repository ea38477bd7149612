#include "launcher/core/launch/http_launch_session_source.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "launcher/core/config/launcher_config.h"
#include "launcher/core/launch/session_requests.h"
#include "update/base/errors.h"
#include "update/base/folder_uri.h"
#include "update/net/http_client.h"

namespace wn6::launcher::launch {
namespace {

constexpr qsizetype kMaxTicketLength = 200;
constexpr std::chrono::seconds kDefaultHeartbeat{20};
constexpr std::int64_t kMinHeartbeatSeconds = 5;
constexpr std::int64_t kMaxHeartbeatSeconds = 300;

update::Uri CheckedBase(update::Uri base) {
  const bool allowed =
      base.Scheme() == "https" || (base.Scheme() == "http" && IsLoopbackHost(base.Host()));
  if (!allowed) {
    throw update::ArgumentException("the launch session address must use https: '" +
                                    base.ToDisplayString() + "'");
  }
  // Request paths are appended to the base, so it has to name a folder.
  std::optional<update::Uri> folder = update::TryFolderUri(base);
  if (!folder) {
    throw update::ArgumentException("the launch session address cannot have a query: '" +
                                    base.ToDisplayString() + "'");
  }
  return std::move(*folder);
}

HttpLaunchSessionSource::Reply Failure(std::optional<int> status, std::string_view kind) {
  HttpLaunchSessionSource::Reply reply;
  reply.unreachable = !status || *status >= 500;
  reply.error = status ? QStringLiteral("http %1").arg(*status) : QString::fromUtf8(kind);
  return reply;
}

bool IsOkTrue(const update::JsonObject& root) {
  const auto ok = root.Find("ok");
  return ok && ok->Kind() == update::JsonKind::Bool && ok->AsBool();
}

// A whole number in the 32-bit range is clamped; an absent or other number gives the default;
// anything else is a malformed reply.
std::chrono::seconds HeartbeatOf(const update::JsonObject& root) {
  const auto value = root.Find("heartbeat_seconds");
  if (!value) return kDefaultHeartbeat;
  switch (value->Kind()) {
    case update::JsonKind::Integer: {
      // The size is judged as a double first: an integer past 64 bits has no exact value.
      const double size = value->AsDouble();
      if (size < std::numeric_limits<std::int32_t>::min() ||
          size > std::numeric_limits<std::int32_t>::max()) {
        return kDefaultHeartbeat;
      }
      return std::chrono::seconds(
          std::clamp(value->AsInt64(), kMinHeartbeatSeconds, kMaxHeartbeatSeconds));
    }
    case update::JsonKind::Float:
      return kDefaultHeartbeat;
    default:
      throw update::JsonException("launch session reply: heartbeat_seconds is not a number at " +
                                  value->Path());
  }
}

std::optional<LaunchSessionInfo> SessionOf(const update::JsonDocument& document) {
  const update::JsonValue root = document.Root();
  if (root.Kind() != update::JsonKind::Object) return std::nullopt;
  const update::JsonObject object = root.AsObject();
  if (!IsOkTrue(object)) return std::nullopt;
  const auto ticket_value = object.Find("ticket");
  if (!ticket_value || ticket_value->Kind() != update::JsonKind::String) return std::nullopt;
  const QString ticket = QString::fromStdString(ticket_value->AsText().value_or(""));
  if (ticket.isEmpty() || ticket.size() > kMaxTicketLength) return std::nullopt;
  return LaunchSessionInfo{ticket, HeartbeatOf(object)};
}

HeartbeatReply HeartbeatReplyOf(const std::optional<update::JsonDocument>& document) {
  if (!document) return HeartbeatReply::Unreachable;
  try {
    const update::JsonValue root = document->Root();
    if (root.Kind() == update::JsonKind::Object && IsOkTrue(root.AsObject())) {
      return HeartbeatReply::Ok;
    }
  } catch (const update::JsonException&) {
    // A reply that names "ok" twice is no acceptance.
  }
  return HeartbeatReply::Gone;
}

}  // namespace

HttpLaunchSessionSource::HttpLaunchSessionSource(LauncherHttpClient& client, update::Uri base,
                                                 QString launcher_version,
                                                 std::optional<QString> machine_id,
                                                 HttpLaunchSessionSourceOptions options)
    : client_(client),
      base_(CheckedBase(std::move(base))),
      launcher_version_(std::move(launcher_version)),
      machine_id_(std::move(machine_id)),
      options_(options) {}

QCoro::Task<HttpLaunchSessionSource::Reply> HttpLaunchSessionSource::PostAsync(
    QString path, BodyWriter write_body, std::stop_token token) {
  update::JsonWriter json;
  json.BeginObject();
  write_body(json);
  json.EndObject();
  const update::Uri uri = base_.Resolve(path.toStdString());
  const HttpLimits limits{options_.request_limit, options_.max_reply_bytes};

  // The status once the answer's headers are in; a failure after them carries it too.
  std::optional<int> status;
  auto or_carried = [&](std::optional<int> carried) { return status ? status : carried; };
  try {
    const HttpTextResponse response =
        co_await client_.PostJsonAsync(uri, json.Take(), limits, token);
    status = response.status_code;
    // An oversized reply is simply no answer; it does not count as a failure.
    if (response.body_over_cap) co_return Reply{};
    Reply reply;
    reply.document = update::JsonDocument::Parse(response.body);
    co_return reply;
  } catch (const update::JsonException& error) {
    co_return Failure(status, error.TypeName());
  } catch (const HttpRequestException& error) {
    co_return Failure(or_carried(error.StatusCode()), error.TypeName());
  } catch (const update::net::HttpTransportException& error) {
    co_return Failure(or_carried(error.StatusCode()), error.TypeName());
  } catch (const update::IOException& error) {
    co_return Failure(status, error.TypeName());
  } catch (const HttpTimeoutException& error) {
    co_return Failure(or_carried(error.StatusCode()), error.TypeName());
  } catch (const update::TimeoutException& error) {
    co_return Failure(status, error.TypeName());
  } catch (const update::OperationCanceled&) {
    if (token.stop_requested()) throw;
    co_return Failure(status, update::OperationCanceled::TypeName());
  }
}

QCoro::Task<std::optional<LaunchSessionInfo>> HttpLaunchSessionSource::OpenAsync(
    std::optional<LaunchGraphics> graphics, std::stop_token token) {
  const Reply reply = co_await PostAsync(
      QStringLiteral("session"),
      [&](update::JsonWriter& json) {
        SessionRequests::WriteOpen(json, launcher_version_, machine_id_, graphics);
      },
      token);
  if (!reply.document) {
    if (reply.unreachable) {
      throw LaunchSessionUnreachableException(reply.error.value_or(QStringLiteral("no answer")));
    }
    co_return std::nullopt;
  }
  co_return SessionOf(*reply.document);
}

QCoro::Task<HeartbeatReply> HttpLaunchSessionSource::HeartbeatAsync(QString ticket, Heartbeat beat,
                                                                    std::stop_token token) {
  const Reply reply = co_await PostAsync(
      QStringLiteral("heartbeat"),
      [&](update::JsonWriter& json) {
        SessionRequests::WriteHeartbeat(json, ticket, launcher_version_, beat);
      },
      token);
  co_return HeartbeatReplyOf(reply.document);
}

QCoro::Task<void> HttpLaunchSessionSource::EndAsync(QString ticket, std::stop_token token) {
  const Reply reply = co_await PostAsync(
      QStringLiteral("session/end"),
      [&](update::JsonWriter& json) { SessionRequests::WriteEnd(json, ticket); }, token);
  if (reply.unreachable) {
    throw LaunchSessionUnreachableException(reply.error.value_or(QStringLiteral("no answer")));
  }
}

}  // namespace wn6::launcher::launch
