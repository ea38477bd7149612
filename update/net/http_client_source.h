#pragma once

// The byte source for http and https mirrors, over the program's HttpClient.
//
// A range is asked for with a Range header and accepted only when the answer is exactly
// those bytes: a 206 whose Content-Range names them, or a 200 for a range that starts at 0
// and whose Content-Length equals the range (a server that ignores ranges, serving a file
// that is the range). Bodies stream: the request completes at the headers and each read
// takes what has arrived. The stall time-out bounds every wait on the server: once
// connected, the headers fail with "<host>: timed out" when no line of them arrives for
// that long, and a read fails with "download stalled" when no byte does. So a download may
// take as long as it needs as long as it keeps moving at a real link's pace: a body that
// merely trickles (a mirror sending a byte a second would hold an update for hours and
// keep the good mirrors after it from being tried) fails with "download stalled" too, once
// it delivers less than the slow-body limit asks within its window.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/net/http_client.h"
#include "update/net/http_source.h"

namespace wn6::update::net {

// The slowest body that is not cut off. The window counts only time spent waiting for the
// server (inside reads), so a reader that is slow itself (a full disk queue, the launcher's
// own speed limit) never makes a mirror look slow.
struct SlowBodyLimit {
  std::int64_t min_bytes = 1024;
  std::chrono::milliseconds window = std::chrono::seconds(60);
};

class HttpClientSource final : public IHttpSource {
 public:
  static constexpr std::chrono::milliseconds kDefaultStallTimeout = std::chrono::seconds(60);

  // The settings of the client a source builds for itself: 16 connections per server, a
  // pooled connection retired after 5 minutes, a 15 second connect time-out, no content
  // decoding, no time-out on the request as a whole, 64 KiB of read-ahead per response;
  // `user_agent` as default User-Agent.
  static HttpClientOptions OwnClientOptions(std::string user_agent);

  // Builds and owns its client. Throws ArgumentException when `user_agent` is not a valid
  // User-Agent value (product tokens and comments).
  explicit HttpClientSource(std::string_view user_agent,
                            std::chrono::milliseconds stall_timeout = kDefaultStallTimeout,
                            SlowBodyLimit slow_body = {});
  // Uses `client` unchanged (no header added); the client must outlive the source and stays
  // usable after it.
  explicit HttpClientSource(HttpClient& client,
                            std::chrono::milliseconds stall_timeout = kDefaultStallTimeout,
                            SlowBodyLimit slow_body = {});

  // Throws ArgumentOutOfRangeException for a range with a negative offset, a length below
  // 1, or an end beyond the 64-bit range.
  std::unique_ptr<ReadStream> OpenRead(const Uri& uri, std::optional<ByteRange> range,
                                       std::stop_token token) override;

  // The body of one accepted answer. Each read fails with "download stalled" when no byte
  // arrives within the stall time-out, or when the body has delivered fewer than the slow
  // limit's bytes in a window of waiting for it; with the transport's message when the
  // connection breaks; and, after the range's bytes, with "the body is longer than <length>
  // bytes" when a range's body runs on past the range. Dropping it mid-body ends the transfer and
  // frees its connection. Pushed to a sink instead, the same limits count the time the transfer
  // waited for the server while the sink had room.
  class ResponseStream final : public ReadStream, public PushingStream {
   public:
    ResponseStream(std::unique_ptr<HttpResponse> response, std::chrono::milliseconds stall_timeout,
                   SlowBodyLimit slow_body);
    std::size_t Read(std::span<char> buffer, std::stop_token token) override;
    bool Pushes() const override { return true; }
    void PushTo(ByteSink& sink, std::stop_token token) override;

   private:
    // A window of waiting has passed: fails unless it brought enough bytes, then starts the
    // next one.
    void CloseWindow();

    std::unique_ptr<HttpResponse> response_;
    std::chrono::milliseconds stall_timeout_;
    SlowBodyLimit slow_body_;
    std::chrono::steady_clock::duration window_waited_{0};
    std::int64_t window_bytes_ = 0;
  };

 private:
  static std::unique_ptr<HttpClient> MakeOwnClient(std::string_view user_agent);

  std::unique_ptr<HttpClient> own_client_;
  HttpClient& client_;
  std::chrono::milliseconds stall_timeout_;
  SlowBodyLimit slow_body_;
};

// True for a User-Agent value made of product tokens ("name/1.0") and comments ("(x)")
// separated by blanks.
bool IsValidUserAgent(std::string_view text);

}  // namespace wn6::update::net
