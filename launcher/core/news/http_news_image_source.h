#pragma once

// News pictures over HTTP for the reader. Only addresses the picture rule allows are
// fetched, over http or https, and redirects are never followed: the allowed address is the
// only one asked. A picture is kept only when it is an image that fits the reader; every
// answer, a failure included, is cached so a broken picture is not fetched again on each
// opening; the answers for the last kMaxKept addresses asked, as many as one status document
// can name, so a window left open for weeks does not keep every picture it ever showed.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "launcher/core/launcher_http_client.h"
#include "launcher/core/news/news_image_source.h"
#include "launcher/core/news/news_logic.h"

namespace wn6::launcher {

class HttpNewsImageSource final : public INewsImageSource {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10'000};
  static constexpr std::int64_t kMaxBytes = 2'097'152;
  static constexpr std::size_t kMaxKept = NewsLogic::kMaxPosts;

  using AddressRule = std::function<bool(const QString& address)>;
  // The news picture rule: the built-in download host over https.
  static bool IsAllowedPicture(const QString& address);

  // `client` must outlive the source. The rule decides which addresses are asked at all.
  explicit HttpNewsImageSource(LauncherHttpClient& client,
                               std::chrono::milliseconds timeout = kTimeout,
                               std::int64_t max_bytes = kMaxBytes,
                               AddressRule allowed = IsAllowedPicture);

  QCoro::Task<std::optional<QByteArray>> GetAsync(QString address, std::stop_token token) override;

 private:
  std::optional<QByteArray> Judge(const HttpTextResponse& response) const;

  LauncherHttpClient& client_;
  std::chrono::milliseconds timeout_;
  std::int64_t max_bytes_;
  AddressRule allowed_;
  std::mutex mutex_;  // guards cache_ and cached_order_, never held across a download
  QHash<QString, std::optional<QByteArray>> cache_;
  std::deque<QString> cached_order_;  // cache_'s addresses, the oldest first
};

}  // namespace wn6::launcher
