/*
 * Refuses each picture request without reading the address or the token.
 */
#include "launcher/core/news/news_image_source.h"

namespace wn6::launcher {

QCoro::Task<std::optional<QByteArray>> NoNewsImages::GetAsync(QString, std::stop_token) {
  co_return std::nullopt;
}

}  // namespace wn6::launcher
