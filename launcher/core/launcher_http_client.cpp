#include "launcher/core/launcher_http_client.h"

#include <condition_variable>
#include <mutex>

#include "launcher/core/async/run_blocking.h"
#include "update/base/ignore_case.h"

namespace wn6::launcher {

using update::net::HttpClient;
using update::net::HttpRequest;

// What a running request needs: kept alive by every request, and waited for by the
// client's destructor so no worker uses a client that is gone.
struct LauncherHttpClient::Shared {
  explicit Shared(update::net::HttpClientOptions options) : client(std::move(options)) {}

  HttpClient client;
  async::StopTimer timer;
  // Guards running; idle waits on it.
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

namespace {

// Counts a request from its creation to the end of its job, wherever the job ends (on a
// worker, or unstarted on the owner), and keeps what it uses alive meanwhile.
class RunningGuard {
 public:
  explicit RunningGuard(std::shared_ptr<LauncherHttpClient::Shared> shared)
      : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->running;
  }
  ~RunningGuard() {
    std::lock_guard lock(shared_->mutex);
    if (--shared_->running == 0) shared_->idle.notify_all();
  }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  std::shared_ptr<LauncherHttpClient::Shared> shared_;
};

HttpTextResponse SendOn(LauncherHttpClient::Shared& shared, const HttpRequest& request,
                        const HttpLimits& limits, std::stop_token token);

}  // namespace

const std::string& HttpTextResponse::SuccessBody() const {
  if (!IsSuccess()) {
    throw HttpRequestException("http " + std::to_string(status_code), status_code);
  }
  if (body_over_cap) {
    throw HttpRequestException("the response body is larger than its limit", status_code);
  }
  return body;
}

update::net::HttpClientOptions LauncherHttpClient::DefaultOptions(std::string user_agent) {
  update::net::HttpClientOptions options;
  options.decode_content = true;
  options.user_agent = std::move(user_agent);
  return options;
}

LauncherHttpClient::LauncherHttpClient(update::net::HttpClientOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

LauncherHttpClient::~LauncherHttpClient() {
  std::unique_lock lock(shared_->mutex);
  shared_->idle.wait(lock, [&] { return shared_->running == 0; });
}

HttpTextResponse LauncherHttpClient::Send(const HttpRequest& request, const HttpLimits& limits,
                                          std::stop_token token) {
  RunningGuard running(shared_);
  return SendOn(*shared_, request, limits, std::move(token));
}

namespace {

HttpTextResponse SendOn(LauncherHttpClient::Shared& shared, const HttpRequest& request,
                        const HttpLimits& limits, std::stop_token token) {
  // One stop for the request: the caller's or the time-out's. Which of them it was decides
  // the error.
  std::stop_source stop;
  std::stop_callback follow_caller(token, [&stop] { stop.request_stop(); });
  auto scheduled = shared.timer.StopAt(async::StopTimer::Clock::now() + limits.timeout, stop);
  std::optional<int> status;
  try {
    auto response = shared.client.Send(request, stop.get_token());
    status = response->StatusCode();
    HttpTextResponse result;
    result.status_code = *status;
    result.headers = response->Headers();
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(0, limits.max_body_bytes));
    // An encoded body's length says nothing exact about the decoded one; otherwise a body
    // announced over the cap is not read at all (dropping the response ends the transfer).
    const auto encoding = response->Header("Content-Encoding");
    const bool encoded = encoding && !update::EqualsIgnoreCaseOrdinal(*encoding, "identity");
    if (const auto length = response->ContentLength();
        !encoded && length && *length > limits.max_body_bytes) {
      result.body_over_cap = true;
      return result;
    }
    char buffer[16384];
    for (;;) {
      const std::size_t got = response->Read(buffer, stop.get_token());
      if (got == 0) break;
      if (result.body.size() + got > cap) {
        result.body.clear();
        result.body_over_cap = true;
        break;
      }
      result.body.append(buffer, got);
    }
    return result;
  } catch (const update::OperationCanceled&) {
    if (token.stop_requested()) throw;
    throw HttpTimeoutException("the request to " + request.uri.Host() + " timed out after " +
                                   std::to_string(limits.timeout.count()) + " ms",
                               status);
  }
}

}  // namespace

QCoro::Task<HttpTextResponse> LauncherHttpClient::GetAsync(update::Uri uri, HttpLimits limits,
                                                           std::stop_token token) {
  return SendAsync(HttpRequest::Get(std::move(uri)), limits, std::move(token));
}

// The job is built before the co_await: GCC 12 mishandles temporaries with destructors
// inside a co_await expression.
QCoro::Task<HttpTextResponse> LauncherHttpClient::SendAsync(HttpRequest request, HttpLimits limits,
                                                            std::stop_token token) {
  auto job = [shared = shared_, running = std::make_shared<RunningGuard>(shared_),
              request = std::move(request),
              limits](std::stop_token t) { return SendOn(*shared, request, limits, t); };
  co_return co_await async::RunBlocking(std::move(token), std::move(job));
}

QCoro::Task<HttpTextResponse> LauncherHttpClient::PostJsonAsync(update::Uri uri, std::string json,
                                                                HttpLimits limits,
                                                                std::stop_token token) {
  // What a POST says (a session's ticket) is for the server asked: a 307 or 308 would have
  // it sent on to wherever the redirect points, so the redirect is the answer.
  HttpRequest request =
      HttpRequest::Post(std::move(uri), std::move(json), "application/json; charset=utf-8");
  request.follow_redirects = false;
  return SendAsync(std::move(request), limits, std::move(token));
}

}  // namespace wn6::launcher
