#pragma once

// The update client's transport with the launcher's speed limit: every stream it opens
// charges the shared bucket for each read, after the read, so the limit applies to the sum
// of all parallel downloads (documents, signatures and pack ranges alike).

#include <memory>
#include <optional>
#include <span>
#include <stop_token>

#include "launcher/core/updater/token_bucket.h"
#include "update/net/http_source.h"

namespace wn6::launcher::updater {

class ThrottledSource final : public update::net::IHttpSource {
 public:
  // `inner` is not owned and must outlive this source and every stream it opened.
  ThrottledSource(update::net::IHttpSource& inner, std::shared_ptr<TokenBucket> bucket);

  // The inner source's stream, throttled. Its errors pass unchanged.
  std::unique_ptr<update::ReadStream> OpenRead(const update::Uri& uri,
                                               std::optional<update::net::ByteRange> range,
                                               std::stop_token token) override;

  TokenBucket& Bucket() { return *bucket_; }

  // Reads from the inner stream, then waits until the bucket has been paid for the bytes
  // that arrived. A stop request ends the wait at once with OperationCanceled.
  class Throttled final : public update::ReadStream {
   public:
    Throttled(std::unique_ptr<update::ReadStream> inner, std::shared_ptr<TokenBucket> bucket);
    std::size_t Read(std::span<char> buffer, std::stop_token token) override;

   private:
    std::unique_ptr<update::ReadStream> inner_;
    std::shared_ptr<TokenBucket> bucket_;
  };

 private:
  update::net::IHttpSource& inner_;
  std::shared_ptr<TokenBucket> bucket_;
};

}  // namespace wn6::launcher::updater
