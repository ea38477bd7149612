#pragma once

// An HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests. It serves files from a
// folder, bodies held in memory and generated bodies of any size, answers byte ranges the
// way a real server does, keeps connections alive, and misbehaves on request: a fixed
// status, ranges ignored, a wrong Content-Range, a stall, a dropped connection, a slow
// drip. It counts the connections it accepted and records every request, so tests can
// assert which bytes a client asked for and over how many connections.
//
// A small socket server of its own rather than a library one: the faults need control over
// every header and every byte on the wire.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "update/base/unique_fd.h"
#include "update/base/uri.h"

namespace wn6::testing {

// Misbehaviour for one path. Everything off by default.
struct HttpFault {
  // Answer every request with this status and a short text body (none for 204 and 304);
  // the body faults below apply to that text.
  std::optional<int> status;
  // Answer ranged requests with 200 and the whole body.
  bool ignore_range = false;
  // A 206 answer carries this Content-Range value instead of the right one ("": none).
  std::optional<std::string> content_range;
  // Send this many body bytes, then nothing more while the connection stays open.
  std::optional<std::int64_t> stall_after;
  // Send this many body bytes, then close the connection.
  std::optional<std::int64_t> drop_after;
  // > 0: send the body `drip_bytes` at a time with this pause between pieces.
  std::chrono::milliseconds drip_interval{0};
  std::size_t drip_bytes = 1;
  // Wait this long before sending the headers (a long delay: a server that takes the
  // request and stays silent).
  std::chrono::milliseconds header_delay{0};
  // > 0: send the headers one line at a time with this pause between lines, after
  // `header_filler_lines` extra "X-Filler-<n>" headers: headers that take long as a whole
  // but keep moving.
  std::chrono::milliseconds header_line_interval{0};
  int header_filler_lines = 0;
  // > 0: the answer has no Content-Length and its body runs on for this many PatternBytes
  // past its end, then the connection closes: a mirror that sends more than it names, or
  // (a huge count) a body that never ends.
  std::int64_t overrun = 0;
  // Sent with the answer after its own headers ("Location" for a redirect that stalls).
  std::vector<std::pair<std::string, std::string>> extra_headers;
};

struct HttpRecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, ignoring ASCII case.
  std::optional<std::string> Header(std::string_view name) const;
  std::optional<std::string> Range() const { return Header("Range"); }
};

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // No Content-Length: the body ends when the server closes the connection.
  bool close_delimited = false;
};

using HttpHandler = std::function<HttpReply(const HttpRecordedRequest&)>;

// Byte `offset` of the generated bodies: not periodic over short distances, so a body read
// from the wrong offset does not compare equal by chance.
char PatternByte(std::int64_t offset);
std::string PatternBytes(std::int64_t offset, std::int64_t length);

class HttpTestServer {
 public:
  HttpTestServer();
  // Stops accepting, breaks every open connection (stalled ones too) and joins all threads.
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  update::Uri BaseUrl() const;
  // The URL of an absolute path ("/packs/a.pack").
  update::Uri Url(std::string_view path) const;

  // Paths not set below are looked up in this folder (their URL path relative to it).
  void ServeFolder(std::filesystem::path root);
  void SetBody(std::string path, std::string bytes,
               std::string content_type = "application/octet-stream");
  // A body of `size` PatternBytes, generated as it is sent.
  void SetPatternBody(std::string path, std::int64_t size);
  // Full control over the answer; ranges and faults do not apply.
  void SetHandler(std::string path, HttpHandler handler);
  void SetFault(std::string path, HttpFault fault);
  void ClearFault(const std::string& path);

  int ConnectionsAccepted() const { return connections_accepted_.load(); }
  int OpenConnections() const { return open_connections_.load(); }
  std::int64_t BodyBytesSent() const { return body_bytes_sent_.load(); }
  std::vector<HttpRecordedRequest> Requests() const;
  std::size_t RequestCount() const;

 private:
  struct Content;
  struct Connection;

  void AcceptLoop();
  void Serve(Connection& connection, int fd);
  // Answers one request; false when the connection must close afterwards.
  bool Respond(int fd, const HttpRecordedRequest& request);
  bool SendBody(int fd, const Content& content, std::int64_t offset, std::int64_t length,
                const HttpFault& fault);
  bool SendAll(int fd, std::string_view bytes, bool body);
  // Sends a response head, one line at a time when the fault drips it.
  bool SendHead(int fd, std::string_view head, const HttpFault& fault);
  // Sleeps for `duration`; false when the peer closed the connection or the server began
  // to stop first.
  bool Pause(int fd, std::chrono::milliseconds duration);
  // Waits until the peer closes the connection or the server stops.
  void WaitForPeerClose(int fd);
  std::shared_ptr<const Content> FindContent(const std::string& path) const;

  update::UniqueFd listen_fd_;
  update::UniqueFd wake_fd_;  // an eventfd that becomes readable for good when the server stops
  std::uint16_t port_ = 0;

  // Guards the members from stopping_ to connections_ (and each connection's fd), which
  // the test thread, the accept thread and the connection threads share.
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::optional<std::filesystem::path> folder_;
  std::map<std::string, std::shared_ptr<const Content>> contents_;
  std::map<std::string, HttpHandler> handlers_;
  std::map<std::string, HttpFault> faults_;
  std::vector<HttpRecordedRequest> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;

  std::atomic<int> connections_accepted_ = 0;
  std::atomic<int> open_connections_ = 0;
  std::atomic<std::int64_t> body_bytes_sent_ = 0;

  std::thread accept_thread_;
};

// Polls `condition` until it holds or `timeout` passes; the last answer of `condition`.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace wn6::testing
