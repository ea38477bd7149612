#pragma once

// The HTTP client of the launcher's own small requests (status document, launch sessions,
// news pictures), over the update library's HttpClient with content decoding on. Each
// request runs on a worker thread and is awaited from the calling coroutine; it reads the
// whole body, but never more than its cap, and has a time-out of its own that is kept apart
// from the caller's cancellation: the time-out fails with HttpTimeoutException (a
// wn6::update::TimeoutException), the caller's stop with wn6::update::OperationCanceled.
//
//   HttpTextResponse r = co_await client.GetAsync(url, {8s, 1 << 20}, token);
//   const std::string& body = r.SuccessBody();  // HttpRequestException unless 2xx and whole

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/stop_timer.h"
#include "update/base/errors.h"
#include "update/base/uri.h"
#include "update/net/http_client.h"

namespace wn6::launcher {

// A request that reached the server but gave no usable answer: a status outside 2xx, or a
// body over its cap. Transport failures stay update::net::HttpTransportException (with the
// status when they broke the body).
class HttpRequestException : public update::IOException {
 public:
  HttpRequestException(std::string message, std::optional<int> status_code = std::nullopt)
      : update::IOException(std::move(message)), status_code_(status_code) {}
  std::optional<int> StatusCode() const noexcept { return status_code_; }
  std::string_view TypeName() const noexcept override { return "HttpRequestException"; }

 private:
  std::optional<int> status_code_;
};

// The request's own time-out (never the caller's cancellation). When the answer's headers
// had arrived before it, it carries their status: that server was reachable, only slow.
// Its type name stays "TimeoutException": a time-out with a status added.
class HttpTimeoutException : public update::TimeoutException {
 public:
  explicit HttpTimeoutException(std::string message, std::optional<int> status_code = std::nullopt)
      : update::TimeoutException(std::move(message)), status_code_(status_code) {}
  std::optional<int> StatusCode() const noexcept { return status_code_; }

 private:
  std::optional<int> status_code_;
};

struct HttpLimits {
  // The whole request, from sending to the body's last byte.
  std::chrono::milliseconds timeout{30'000};
  // Bytes of the (decoded) body kept; more than that is not read.
  std::int64_t max_body_bytes = 1024 * 1024;
};

struct HttpTextResponse {
  int status_code = 0;
  std::vector<update::net::HttpHeader> headers;
  std::string body;  // empty when the body was over the cap
  bool body_over_cap = false;

  bool IsSuccess() const { return status_code >= 200 && status_code <= 299; }
  // The body of a 2xx answer read whole; otherwise HttpRequestException.
  const std::string& SuccessBody() const;
};

class LauncherHttpClient {
 public:
  // Content decoding on; the rest as given.
  static update::net::HttpClientOptions DefaultOptions(std::string user_agent = {});

  explicit LauncherHttpClient(update::net::HttpClientOptions options = DefaultOptions());
  // Waits for requests still running on workers.
  ~LauncherHttpClient();
  LauncherHttpClient(const LauncherHttpClient&) = delete;
  LauncherHttpClient& operator=(const LauncherHttpClient&) = delete;

  QCoro::Task<HttpTextResponse> GetAsync(update::Uri uri, HttpLimits limits, std::stop_token token);
  // Sends `json` as "application/json; charset=utf-8". A redirect is the answer: never followed.
  QCoro::Task<HttpTextResponse> PostJsonAsync(update::Uri uri, std::string json, HttpLimits limits,
                                              std::stop_token token);

  // Any request, for callers that set more of it than those two do (no redirects followed).
  QCoro::Task<HttpTextResponse> SendAsync(update::net::HttpRequest request, HttpLimits limits,
                                          std::stop_token token);

  // The blocking form all use, for callers already on a worker thread.
  HttpTextResponse Send(const update::net::HttpRequest& request, const HttpLimits& limits,
                        std::stop_token token);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace wn6::launcher
