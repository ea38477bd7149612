#pragma once

// The update client's transport with the launcher's speed limit: every stream it opens
// charges the shared bucket for each read, after the read, so the limit applies to the sum
// of all parallel downloads (documents, signatures and pack ranges alike). A stream whose
// inner stream pushes pushes too, and is charged for what its sink takes.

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
  //
  // Pushed (when the inner stream pushes): the sink's takes are charged as they happen, and
  // while the bucket is owed a delay the sink refuses the next bytes, so the inner transfer
  // pauses; a timer thread, started only the first time a delay is owed, hands the room back
  // once it has passed. PushTo returns once the debt of the last bytes is paid too, as the
  // last read would have.
  class Throttled final : public update::ReadStream, public update::PushingStream {
   public:
    Throttled(std::unique_ptr<update::ReadStream> inner, std::shared_ptr<TokenBucket> bucket);
    std::size_t Read(std::span<char> buffer, std::stop_token token) override;
    bool Pushes() const override;
    void PushTo(update::ByteSink& sink, std::stop_token token) override;

   private:
    std::unique_ptr<update::ReadStream> inner_;
    std::shared_ptr<TokenBucket> bucket_;
  };

 private:
  update::net::IHttpSource& inner_;
  std::shared_ptr<TokenBucket> bucket_;
};

}  // namespace wn6::launcher::updater
