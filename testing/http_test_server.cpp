#include "testing/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "testing/loopback_socket.h"
#include "update/base/ascii.h"
#include "update/base/errno_text.h"
#include "update/base/percent_decode.h"

namespace wn6::testing {
namespace {

constexpr std::size_t kSendPiece = 64 * 1024;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

using update::EqualsIgnoreCaseAscii;

[[noreturn]] void ThrowErrno(const char* what) { throw update::ErrnoError(errno, what); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> ParseNumber(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix" range against a body of `size`.
// nullopt: not a single byte range (served whole, as servers do); {-1, -1}: unsatisfiable.
std::optional<std::pair<std::int64_t, std::int64_t>> ParseRange(std::string_view header,
                                                                std::int64_t size) {
  header = Trim(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  header.remove_prefix(6);
  if (header.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = header.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first_text = Trim(header.substr(0, dash));
  const auto last_text = Trim(header.substr(dash + 1));
  const std::pair<std::int64_t, std::int64_t> unsatisfiable{-1, -1};
  if (first_text.empty()) {
    auto suffix = ParseNumber(last_text);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    return std::pair{std::max<std::int64_t>(0, size - *suffix), size - 1};
  }
  auto first = ParseNumber(first_text);
  if (!first) return std::nullopt;
  std::int64_t last = size - 1;
  if (!last_text.empty()) {
    auto parsed = ParseNumber(last_text);
    if (!parsed || *parsed < *first) return std::nullopt;
    last = std::min(*parsed, size - 1);
  }
  if (*first >= size) return unsatisfiable;
  return std::pair{*first, last};
}

// Reads one request from the connection; nullopt when the peer closed it, sent something
// that is not HTTP, or the server is stopping.
std::optional<HttpRecordedRequest> ReadRequest(int fd, int wake_fd, std::string& pending) {
  auto fill = [&]() -> bool {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    if (fds[1].revents != 0) return false;
    char buffer[16 * 1024];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(got));
    return true;
  };
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMaxHeaderBytes || !fill()) return std::nullopt;
  }
  const std::string head = pending.substr(0, end);
  pending.erase(0, end + 4);

  HttpRecordedRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = std::string_view(head).substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    return std::nullopt;
  }
  request.method = std::string(request_line.substr(0, first_space));
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = std::string_view(head).substr(
        start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                 std::string(Trim(line.substr(colon + 1))));
  }
  if (auto length_text = request.Header("Content-Length")) {
    auto length = ParseNumber(*length_text);
    if (!length) return std::nullopt;
    while (pending.size() < static_cast<std::size_t>(*length)) {
      if (!fill()) return std::nullopt;
    }
    request.body = pending.substr(0, static_cast<std::size_t>(*length));
    pending.erase(0, static_cast<std::size_t>(*length));
  }
  return request;
}

}  // namespace

struct HttpTestServer::Content {
  enum class Kind { Memory, Pattern, File } kind = Kind::Memory;
  std::string bytes;
  std::int64_t size = 0;
  std::filesystem::path file;
  std::string content_type = "application/octet-stream";
};

struct HttpTestServer::Connection {
  update::UniqueFd fd;  // guarded by the server's mutex; closed when the connection ends
  std::thread thread;
};

char PatternByte(std::int64_t offset) {
  const auto i = static_cast<std::uint64_t>(offset);
  return static_cast<char>((i * 7 + (i >> 8) * 13 + (i >> 16) * 17 + (i >> 24) * 19) & 0xff);
}

std::string PatternBytes(std::int64_t offset, std::int64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  for (std::int64_t i = 0; i < length; ++i)
    bytes[static_cast<std::size_t>(i)] = PatternByte(offset + i);
  return bytes;
}

std::optional<std::string> HttpRecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCaseAscii(key, name)) return value;
  }
  return std::nullopt;
}

HttpTestServer::HttpTestServer() {
  LoopbackSocket bound = BindLoopback(/*reuse_address=*/true);
  listen_fd_ = std::move(bound.fd);
  port_ = bound.port;
  if (listen(listen_fd_.Get(), 128) != 0) ThrowErrno("listen");
  wake_fd_.Reset(eventfd(0, EFD_CLOEXEC));
  if (!wake_fd_) ThrowErrno("eventfd");
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = write(wake_fd_.Get(), &one, sizeof one);
  accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) {
      if (connection->fd) shutdown(connection->fd.Get(), SHUT_RDWR);
    }
  }
  // The accept thread has ended, so the list no longer grows.
  for (auto& connection : connections_) connection->thread.join();
}

update::Uri HttpTestServer::BaseUrl() const { return Url("/"); }

update::Uri HttpTestServer::Url(std::string_view path) const {
  return update::Uri::Parse("http://127.0.0.1:" + std::to_string(port_) + std::string(path));
}

void HttpTestServer::ServeFolder(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(root);
}

void HttpTestServer::SetBody(std::string path, std::string bytes, std::string content_type) {
  auto content = std::make_shared<Content>();
  content->kind = Content::Kind::Memory;
  content->size = static_cast<std::int64_t>(bytes.size());
  content->bytes = std::move(bytes);
  content->content_type = std::move(content_type);
  std::lock_guard lock(mutex_);
  contents_[std::move(path)] = std::move(content);
}

void HttpTestServer::SetPatternBody(std::string path, std::int64_t size) {
  auto content = std::make_shared<Content>();
  content->kind = Content::Kind::Pattern;
  content->size = size;
  std::lock_guard lock(mutex_);
  contents_[std::move(path)] = std::move(content);
}

void HttpTestServer::SetHandler(std::string path, HttpHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(path)] = std::move(handler);
}

void HttpTestServer::SetFault(std::string path, HttpFault fault) {
  std::lock_guard lock(mutex_);
  faults_[std::move(path)] = std::move(fault);
}

void HttpTestServer::ClearFault(const std::string& path) {
  std::lock_guard lock(mutex_);
  faults_.erase(path);
}

std::vector<HttpRecordedRequest> HttpTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpTestServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void HttpTestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_.Get(), POLLIN, 0}, {wake_fd_.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    update::UniqueFd accepted(accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!accepted) continue;
    const int fd = accepted.Get();
    // Headers and body go out in separate writes; without this, Nagle's algorithm and the
    // client's delayed acknowledgement hold every small answer back by 40 ms.
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ++connections_accepted_;
    ++open_connections_;
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(accepted);
    Connection& served = *connection;
    connection->thread = std::thread([this, &served, fd] { Serve(served, fd); });
    connections_.push_back(std::move(connection));
  }
}

void HttpTestServer::Serve(Connection& connection, int fd) {
  std::string pending;
  while (auto request = ReadRequest(fd, wake_fd_.Get(), pending)) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    const auto connection_header = request->Header("Connection");
    if (!Respond(fd, *request)) break;
    if (connection_header && EqualsIgnoreCaseAscii(*connection_header, "close")) break;
  }
  {
    std::lock_guard lock(mutex_);
    shutdown(fd, SHUT_RDWR);
    connection.fd.Reset();
  }
  --open_connections_;
}

std::shared_ptr<const HttpTestServer::Content> HttpTestServer::FindContent(
    const std::string& path) const {
  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard lock(mutex_);
    if (auto found = contents_.find(path); found != contents_.end()) return found->second;
    folder = folder_;
  }
  if (!folder) return nullptr;
  const std::string relative = update::PercentDecode(path).substr(1);
  std::filesystem::path file = *folder;
  for (const auto& segment : std::filesystem::path(relative)) {
    if (segment == ".." || segment == ".") return nullptr;
    file /= segment;
  }
  struct stat info {};
  if (stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  auto content = std::make_shared<Content>();
  content->kind = Content::Kind::File;
  content->file = file;
  content->size = static_cast<std::int64_t>(info.st_size);
  return content;
}

bool HttpTestServer::Respond(int fd, const HttpRecordedRequest& request) {
  const std::string path = request.target.substr(0, request.target.find('?'));
  HttpHandler handler;
  HttpFault fault;
  {
    std::lock_guard lock(mutex_);
    if (auto found = handlers_.find(path); found != handlers_.end()) handler = found->second;
    if (auto found = faults_.find(path); found != faults_.end()) fault = found->second;
  }
  // Faults do not apply to a handler's answers.
  if (handler) fault = {};
  auto head = [&](int status, const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (int i = 0; i < fault.header_filler_lines; ++i) {
      text += "X-Filler-" + std::to_string(i) + ": " + std::string(32, 'f') + "\r\n";
    }
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    for (const auto& [name, value] : fault.extra_headers) text += name + ": " + value + "\r\n";
    return text + "\r\n";
  };
  auto reply = [&](const HttpReply& answer) {
    auto headers = answer.headers;
    if (answer.close_delimited) {
      headers.emplace_back("Connection", "close");
      if (SendHead(fd, head(answer.status, headers), fault) && request.method != "HEAD") {
        SendAll(fd, answer.body, true);
      }
      return false;  // the close ends the body
    }
    headers.emplace_back("Content-Length", std::to_string(answer.body.size()));
    return SendHead(fd, head(answer.status, headers), fault) &&
           (request.method == "HEAD" || SendAll(fd, answer.body, true));
  };

  if (handler) return reply(handler(request));
  if (fault.header_delay.count() > 0 && !Pause(fd, fault.header_delay)) return false;
  if (fault.status) {
    const bool bodiless = *fault.status == 204 || *fault.status == 304;
    if (bodiless) return SendHead(fd, head(*fault.status, {}), fault);
    Content text;
    text.bytes = "status " + std::to_string(*fault.status);
    text.size = static_cast<std::int64_t>(text.bytes.size());
    if (!SendHead(fd, head(*fault.status, {{"Content-Length", std::to_string(text.size)}}),
                  fault)) {
      return false;
    }
    return request.method == "HEAD" || SendBody(fd, text, 0, text.size, fault);
  }
  auto content = FindContent(path);
  if (!content) return reply({404, {}, "not found"});

  int status = 200;
  std::int64_t offset = 0;
  std::int64_t length = content->size;
  std::string content_range;
  const auto range_header = request.Range();
  if (range_header && !fault.ignore_range) {
    if (auto range = ParseRange(*range_header, content->size)) {
      if (range->first < 0) {
        return reply({416, {{"Content-Range", "bytes */" + std::to_string(content->size)}}, ""});
      }
      status = 206;
      offset = range->first;
      length = range->second - range->first + 1;
      content_range = "bytes " + std::to_string(range->first) + "-" +
                      std::to_string(range->second) + "/" + std::to_string(content->size);
      if (fault.content_range) content_range = *fault.content_range;
    }
  }
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", content->content_type}, {"Accept-Ranges", "bytes"}};
  if (fault.overrun > 0) {
    headers.emplace_back("Connection", "close");
  } else {
    headers.emplace_back("Content-Length", std::to_string(length));
  }
  if (!content_range.empty()) headers.emplace_back("Content-Range", content_range);
  if (!SendHead(fd, head(status, headers), fault)) return false;
  if (request.method == "HEAD") return true;
  if (!SendBody(fd, *content, offset, length, fault)) return false;
  if (fault.overrun == 0) return true;
  for (std::int64_t sent = 0; sent < fault.overrun;) {
    const auto count = std::min<std::int64_t>(kSendPiece, fault.overrun - sent);
    if (!SendAll(fd, PatternBytes(offset + length + sent, count), true)) break;
    sent += count;
  }
  return false;  // the close ends the body
}

bool HttpTestServer::SendBody(int fd, const Content& content, std::int64_t offset,
                              std::int64_t length, const HttpFault& fault) {
  std::int64_t limit = length;
  if (fault.stall_after) limit = std::min(limit, *fault.stall_after);
  if (fault.drop_after) limit = std::min(limit, *fault.drop_after);
  const bool drip = fault.drip_interval.count() > 0;
  const std::size_t piece = drip ? std::max<std::size_t>(fault.drip_bytes, 1) : kSendPiece;

  update::UniqueFd file;
  if (content.kind == Content::Kind::File) {
    file.Reset(open(content.file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return false;
  }
  std::string buffer;
  bool ok = true;
  for (std::int64_t sent = 0; ok && sent < limit;) {
    const auto count = static_cast<std::size_t>(std::min<std::int64_t>(piece, limit - sent));
    const std::int64_t at = offset + sent;
    switch (content.kind) {
      case Content::Kind::Memory:
        buffer.assign(content.bytes, static_cast<std::size_t>(at), count);
        break;
      case Content::Kind::Pattern:
        buffer = PatternBytes(at, static_cast<std::int64_t>(count));
        break;
      case Content::Kind::File: {
        buffer.resize(count);
        const ssize_t got = pread(file.Get(), buffer.data(), count, at);
        if (got <= 0) {
          ok = false;
          continue;
        }
        buffer.resize(static_cast<std::size_t>(got));
        break;
      }
    }
    ok = SendAll(fd, buffer, true);
    sent += static_cast<std::int64_t>(buffer.size());
    if (ok && drip && sent < limit) ok = Pause(fd, fault.drip_interval);
  }
  file.Reset();  // not held open while a stalled answer waits for its peer
  if (!ok) return false;
  if (limit < length) {
    if (fault.stall_after && limit == *fault.stall_after) WaitForPeerClose(fd);
    return false;
  }
  return true;
}

bool HttpTestServer::SendAll(int fd, std::string_view bytes, bool body) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (body) body_bytes_sent_ += sent;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool HttpTestServer::SendHead(int fd, std::string_view head, const HttpFault& fault) {
  if (fault.header_line_interval.count() <= 0) return SendAll(fd, head, false);
  for (bool first = true; !head.empty(); first = false) {
    if (!first && !Pause(fd, fault.header_line_interval)) return false;
    const std::size_t end = head.find("\r\n") + 2;
    if (!SendAll(fd, head.substr(0, end), false)) return false;
    head.remove_prefix(end);
  }
  return true;
}

bool HttpTestServer::Pause(int fd, std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd fds[2] = {{fd, POLLRDHUP, 0}, {wake_fd_.Get(), POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) return false;  // the peer went away or the server is stopping
  }
}

void HttpTestServer::WaitForPeerClose(int fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {wake_fd_.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
    char discard[4096];
    if (recv(fd, discard, sizeof discard, 0) <= 0) return;
  }
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace wn6::testing
