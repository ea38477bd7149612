/*
 * Fetches a news picture by address and gives back its bytes, or nothing when it is refused or
 * fails. GetAsync checks the address, looks in the cache, downloads without the lock, lets Judge
 * decide on the response and then stores the outcome. Concurrent calls share the cache under one
 * mutex.
 */
#include "launcher/core/news/http_news_image_source.h"

#include "launcher/core/log.h"
#include "launcher/core/news/news_links.h"
#include "update/base/errors.h"

namespace wn6::launcher {

namespace {

// Header names are compared without regard to case, and the first match wins.
std::optional<std::string> HeaderOf(const HttpTextResponse& response, std::string_view name) {
  for (const auto& header : response.headers) {
    if (QString::fromStdString(header.name)
            .compare(QLatin1String(name.data(), name.size()), Qt::CaseInsensitive) == 0) {
      return header.value;
    }
  }
  return std::nullopt;
}

}  // namespace

bool HttpNewsImageSource::IsAllowedPicture(const QString& address) {
  return NewsLinks::IsAllowed(address, NewsLinks::BuiltInHosts(), true);
}

HttpNewsImageSource::HttpNewsImageSource(LauncherHttpClient& client,
                                         std::chrono::milliseconds timeout, std::int64_t max_bytes,
                                         AddressRule allowed)
    : client_(client), timeout_(timeout), max_bytes_(max_bytes), allowed_(std::move(allowed)) {}

QCoro::Task<std::optional<QByteArray>> HttpNewsImageSource::GetAsync(QString address,
                                                                     std::stop_token token) {
  const auto uri = update::Uri::TryParse(address.toStdString());
  // A refused address returns before the cache is touched, so it takes up none of the kept places.
  if (!uri || (uri->Scheme() != "http" && uri->Scheme() != "https") || !allowed_(address)) {
    co_return std::optional<QByteArray>();
  }
  {
    // The inner block releases the lock before the download; a coroutine may resume on another
    // thread, and a mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(mutex_);
    if (const auto found = cache_.constFind(address); found != cache_.constEnd()) {
      // The stored value may itself be empty: a remembered failure is returned without asking
      // again.
      co_return *found;
    }
  }
  std::optional<QByteArray> result;
  try {
    // The body is never kept beyond the cap: a larger picture arrives as "over the cap".
    // A redirect would lead the client to an address the rule never saw.
    update::net::HttpRequest request = update::net::HttpRequest::Get(*uri);
    request.follow_redirects = false;
    // Made before the co_await: GCC 12 mishandles temporaries with destructors inside one.
    auto sending = client_.SendAsync(std::move(request), HttpLimits{timeout_, max_bytes_}, token);
    const HttpTextResponse response = co_await std::move(sending);
    result = Judge(response);
  } catch (const update::OperationCanceled&) {
    // When the caller asked to stop, the exception leaves before the cache is written, so giving
    // up does not mark the picture as broken. Other cancellations count as a failure and are
    // remembered.
    if (token.stop_requested()) throw;
    Log::Info(
        QStringLiteral("news picture %1: not loaded (OperationCanceledException)").arg(address));
  } catch (const update::Exception& e) {
    if (token.stop_requested()) throw;
    Log::Info(QStringLiteral("news picture %1: not loaded (%2)")
                  .arg(address, QString::fromStdString(std::string(e.TypeName()))));
  }
  std::lock_guard lock(mutex_);
  // Two calls for one address can both miss the cache and download. The second replaces the answer
  // but must not queue the address twice, or the queue and the cache would no longer match.
  if (!cache_.contains(address)) cached_order_.push_back(address);
  cache_.insert(address, result);
  while (cache_.size() > static_cast<qsizetype>(kMaxKept)) {
    cache_.remove(cached_order_.front());
    cached_order_.pop_front();
  }
  co_return result;
}

std::optional<QByteArray> HttpNewsImageSource::Judge(const HttpTextResponse& response) const {
  // A 3xx is a refusal like any other non-2xx: only the allowed address may be asked.
  if (!response.IsSuccess() || response.body_over_cap) return std::nullopt;
  // The header may be absent, in which case the body's size below decides; one that is not a
  // number is refused.
  if (const auto length = HeaderOf(response, "Content-Length")) {
    bool ok = false;
    const qint64 declared = QString::fromStdString(*length).trimmed().toLongLong(&ok);
    if (!ok || declared > max_bytes_) return std::nullopt;
  }
  const QString type = QString::fromStdString(HeaderOf(response, "Content-Type").value_or(""));
  if (type.size() < 6 || !type.startsWith(QStringLiteral("image/"), Qt::CaseInsensitive)) {
    return std::nullopt;
  }
  if (response.body.empty() || static_cast<std::int64_t>(response.body.size()) > max_bytes_) {
    return std::nullopt;
  }
  const QByteArray bytes = QByteArray::fromStdString(response.body);
  if (!NewsLinks::IsAcceptableImage(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace wn6::launcher
