#pragma once

// The one HTTP client of the program, over libcurl. One multi handle, driven by one I/O
// thread, carries every request: connections are pooled per server (HTTP/1.1 only, so the
// per-server limit counts real connections) and reused across requests.
//
// Send completes as soon as the final response headers are in; the body streams through
// the response as the caller reads it. Each response buffers at most a bounded amount
// ahead of its reader and pauses its transfer when that is full, so a slow reader slows
// the server down instead of filling memory. Dropping a response in the middle of its body
// cancels the transfer at once and frees its connection slot.
//
// Redirects are followed only for https requests that allow it and only to https targets;
// any other request answered with a redirect returns that answer as it is. A request whose address
// curl reads as another server than its Uri names is refused before it is sent.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "update/base/errors.h"
#include "update/base/stream.h"
#include "update/base/uri.h"

namespace wn6::update::net {

// A failure below HTTP: connecting, name resolution, TLS, the protocol, a connection that
// ended inside a body. Its message is curl's description. Time-outs inside the client (the
// connect time-out) are TimeoutException instead, so callers can tell them apart.
class HttpTransportException : public IOException {
 public:
  explicit HttpTransportException(std::string message,
                                  std::optional<int> status_code = std::nullopt)
      : IOException(std::move(message)), status_code_(status_code) {}

  // The status of the answer whose body the failure broke; absent when it came before the
  // headers. A server that answered was reachable, whatever happened to the body.
  std::optional<int> StatusCode() const noexcept { return status_code_; }
  std::string_view TypeName() const noexcept override { return "HttpTransportException"; }

 private:
  std::optional<int> status_code_;
};

struct HttpClientOptions {
  int max_connections_per_server = 16;
  // A pooled connection is not reused once it is this old.
  std::chrono::seconds connection_lifetime{300};
  std::chrono::milliseconds connect_timeout{15000};
  // Idle connections kept for reuse, over all servers.
  int max_pooled_connections = 64;
  // Ask for every content coding curl can decode (gzip, deflate, br, zstd) and hand out the
  // decoded bytes. Off, the body is exactly the bytes the server sent.
  bool decode_content = false;
  // Sent with every request that does not set its own; empty sends none.
  std::string user_agent;
  // How far one response may read ahead of its reader.
  std::size_t max_buffered_body = 1024 * 1024;
  // curl's receive buffer per transfer.
  std::size_t receive_buffer = 256 * 1024;
  // Threads that receive, each with its own connections and its share of
  // max_connections_per_server (so at most that many loops). One is enough for documents;
  // several downloads at once from a fast server outrun one.
  int io_threads = 1;
  int max_redirects = 10;
  // A PEM file of the certificate authorities that https servers are checked against, in
  // place of the system's; empty: the system's.
  std::string ca_file;
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

enum class HttpMethod { Get, Post };

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  Uri uri;
  // Extra request headers (Range, Cache-Control, Content-Type, ...).
  std::vector<HttpHeader> headers;
  std::string body;  // POST only
  // Once the connection stands (after the connect time-out's share: name resolution, TCP,
  // TLS), the longest the answer may go without a line of its headers; then Send fails with
  // TimeoutException. Each line that arrives starts the wait anew, so a slow but moving
  // answer is never cut off. The body of a redirect that is followed counts as headers: curl
  // reads it to its end, unseen, before it asks the next place. Absent: Send waits for the headers
  // as long as the token lets it.
  std::optional<std::chrono::milliseconds> header_stall_timeout;
  // An https request follows redirects (to https only); off, the redirect is the answer, for
  // callers that may ask only the address they judged. Plain http never follows.
  bool follow_redirects = true;
  // The most body bytes the answer may bring. A body that runs on past it (one without a
  // Content-Length, which curl cannot hold to a length) fails the transfer with
  // HttpTransportException "the body is longer than <n> bytes", after its reader got the
  // first <n> bytes. Absent: the body ends where the server ends it.
  std::optional<std::int64_t> max_body_bytes;

  static HttpRequest Get(Uri uri) { return {HttpMethod::Get, std::move(uri), {}, {}}; }
  static HttpRequest Post(Uri uri, std::string body, std::string content_type) {
    return {HttpMethod::Post,
            std::move(uri),
            {{"Content-Type", std::move(content_type)}},
            std::move(body)};
  }
};

class HttpTransfer;
class HttpLoopSet;
class HttpLoopLease;

// A response whose headers have arrived; its body is read from it. One reader at a time.
class HttpResponse : public ReadStream {
 public:
  ~HttpResponse() override;
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int StatusCode() const;
  // The final response's headers in the order received (redirects and interim answers
  // left out).
  const std::vector<HttpHeader>& Headers() const;
  // The first header of that name (compared ignoring ASCII case).
  std::optional<std::string_view> Header(std::string_view name) const;
  // The Content-Length header when it is present and a plain decimal number.
  std::optional<std::int64_t> ContentLength() const;

  // Waits without limit for body bytes.
  std::size_t Read(std::span<char> buffer, std::stop_token token) override;
  // Waits for body bytes until `deadline`: returns how many were copied (0 only at the end
  // of the body, or for an empty buffer). Throws TimeoutException when nothing arrived by
  // the deadline, OperationCanceled when the token stops, HttpTransportException when the
  // transfer failed (after every byte received before the failure was read).
  std::size_t ReadUntil(std::span<char> buffer, std::stop_token token,
                        std::chrono::steady_clock::time_point deadline);

  // Instead of reads: hands the body to `sink` on the I/O thread as it arrives (after what
  // is buffered already), so no thread of the reader's wakes for it. Returns once the body
  // has ended and the sink took all of it, or the time spent waiting for the server (the
  // sink having room) reaches `wait_limit`, or `idle_limit` of it passes without a byte; it
  // says which, with the bytes taken and the time waited. Throws as ReadUntil does. The sink
  // stays attached between calls (no byte is read meanwhile) until StopPushing.
  struct PushProgress {
    std::int64_t bytes = 0;                        // taken by the sink in this call
    std::chrono::steady_clock::duration waited{};  // for the server, the sink having room
    bool ended = false;                            // the body ended and the sink has all of it
    bool idle = false;                             // idle_limit of waiting brought no byte
  };
  PushProgress PushUntil(ByteSink& sink, std::stop_token token,
                         std::chrono::steady_clock::duration idle_limit,
                         std::chrono::steady_clock::duration wait_limit);
  // The sink is called no more once this returns.
  void StopPushing();

 private:
  friend class HttpClient;
  HttpResponse(std::unique_ptr<HttpLoopLease> lease, std::shared_ptr<HttpTransfer> transfer);

  // The loop that runs the transfer; the request counts against it while this lives.
  std::unique_ptr<HttpLoopLease> lease_;
  std::shared_ptr<HttpTransfer> transfer_;
  // What a sink calls once it has room again: the I/O thread feeds it and resumes.
  std::function<void()> room_;
  bool pushing_ = false;
};

class HttpClient {
 public:
  // Gets the process's curl ready; throws HttpTransportException naming the library when it
  // cannot be loaded.
  using CurlLoader = void (*)();

  // Throws ArgumentException for a user agent that holds a line break. Nothing of curl is
  // touched yet: the first request loads it and starts the I/O threads, on the thread that
  // sends it, so a program that makes its clients at start-up (before a window shows) pays
  // for curl only when it first speaks HTTP.
  explicit HttpClient(HttpClientOptions options = {});
  // As above, with `load_curl` in place of loading the process's libcurl (tests fail it).
  HttpClient(HttpClientOptions options, CurlLoader load_curl);
  // Ends every transfer still running (their readers get HttpTransportException) and joins
  // the I/O threads.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Safe to call from any number of threads at once. Blocks until the final response
  // headers arrive. The first request loads curl; when that fails it throws the loader's
  // HttpTransportException, and the next request tries again. Throws OperationCanceled when
  // the token stops, TimeoutException when connecting times out or the headers stall past the
  // request's header_stall_timeout, HttpTransportException for other transport failures and
  // for an address that curl would read as another server than the request's Uri names
  // (nothing is sent then), and ArgumentException for a request header that holds a line
  // break. A request waiting for a free connection (the per-server limit) is not connected
  // yet, so that wait never counts as a stall.
  std::unique_ptr<HttpResponse> Send(const HttpRequest& request, std::stop_token token);

  const HttpClientOptions& Options() const { return options_; }

 private:
  // The I/O loops, made by the first request that finds curl loaded.
  HttpLoopSet& Loops();

  HttpClientOptions options_;
  CurlLoader load_curl_;
  // Guards loops_, which stays set once made until the client goes.
  std::mutex loops_mutex_;
  std::shared_ptr<HttpLoopSet> loops_;
};

}  // namespace wn6::update::net
