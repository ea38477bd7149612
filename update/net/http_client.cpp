#include "update/net/http_client.h"

#include <sys/socket.h>

#include <charconv>
#include <new>

#include "update/base/ascii.h"
#include "update/net/curl_address_check.h"
#include "update/net/curl_library.h"
#include "update/net/http_io_loop.h"
#include "update/net/http_loop_set.h"
#include "update/net/http_transfer.h"

namespace wn6::update::net {
namespace {

// A header that could end its line early would let a value smuggle in further headers.
void CheckHeaderText(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw ArgumentException("HTTP header text holds a line break: '" + std::string(text) + "'");
  }
}

void Append(curl_slist*& list, const std::string& line) {
  curl_slist* grown = Curl().slist_append(list, line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  list = grown;
}

template <typename T>
void SetOption(CURL* easy, CURLoption option, T value) {
  if (Curl().easy_setopt(easy, option, value) != CURLE_OK) {
    throw HttpTransportException("curl refused request option " + std::to_string(option));
  }
}

bool FollowsRedirects(const HttpRequest& request) {
  return request.follow_redirects && request.uri.Scheme() == "https";
}

// curl's own socket call (7.88) makes a descriptor that stays open across exec, so a program
// the process starts other than through the launcher's spawns (the browser Qt starts for the
// window) would hold a connection curl keeps for the next request, and keep it open after curl
// closed it. Made here with the flag from the start; curl's own close still fits it, and the
// callback keeps no state, since a kept connection outlives the request that opened it.
curl_socket_t OpenCloseOnExecSocket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Builds the easy handle for one request; the transfer owns it from the first line on.
void Prepare(HttpTransfer& transfer, const HttpRequest& request, const HttpClientOptions& options) {
  transfer.easy = Curl().easy_init();
  if (transfer.easy == nullptr) throw std::bad_alloc();
  CURL* easy = transfer.easy;

  SetOption(easy, CURLOPT_URL, request.uri.ToString().c_str());
  SetOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetOption(easy, CURLOPT_NOSIGNAL, 1L);
  SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) SetOption(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  SetOption(easy, CURLOPT_MAXLIFETIME_CONN, static_cast<long>(options.connection_lifetime.count()));
  SetOption(easy, CURLOPT_BUFFERSIZE, static_cast<long>(options.receive_buffer));
  if (FollowsRedirects(request)) {
    SetOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
    SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    SetOption(easy, CURLOPT_MAXREDIRS, static_cast<long>(options.max_redirects));
  }
  if (options.decode_content) {
    SetOption(easy, CURLOPT_ACCEPT_ENCODING, "");  // every coding this curl decodes
  } else {
    SetOption(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }

  bool has_user_agent = false;
  for (const HttpHeader& header : request.headers) {
    CheckHeaderText(header.name);
    CheckHeaderText(header.value);
    has_user_agent = has_user_agent || EqualsIgnoreCaseAscii(header.name, "User-Agent");
    Append(transfer.request_headers, header.name + ": " + header.value);
  }
  if (!has_user_agent && !options.user_agent.empty()) {
    CheckHeaderText(options.user_agent);
    Append(transfer.request_headers, "User-Agent: " + options.user_agent);
  }
  if (request.method == HttpMethod::Post) {
    // No "Expect: 100-continue" round trip before the body.
    Append(transfer.request_headers, "Expect:");
    transfer.request_body = request.body;
    SetOption(easy, CURLOPT_POST, 1L);
    SetOption(easy, CURLOPT_POSTFIELDS, transfer.request_body.data());
    SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE,
              static_cast<curl_off_t>(transfer.request_body.size()));
  }
  if (transfer.request_headers != nullptr) {
    SetOption(easy, CURLOPT_HTTPHEADER, transfer.request_headers);
  }

  SetOption(easy, CURLOPT_ERRORBUFFER, transfer.error_buffer);
  SetOption(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeaderLine);
  SetOption(easy, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  SetOption(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBodyBytes);
  SetOption(easy, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  SetOption(easy, CURLOPT_PREREQFUNCTION, &HttpTransfer::OnConnected);
  SetOption(easy, CURLOPT_PREREQDATA, static_cast<void*>(&transfer));
  SetOption(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenCloseOnExecSocket);
  SetOption(easy, CURLOPT_SOCKOPTFUNCTION, &HttpTransfer::OnSocketOpened);
  SetOption(easy, CURLOPT_SOCKOPTDATA, static_cast<void*>(&transfer));
}

}  // namespace

HttpClient::HttpClient(HttpClientOptions options)
    : HttpClient(std::move(options), [] { Curl(); }) {}

HttpClient::HttpClient(HttpClientOptions options, CurlLoader load_curl)
    : options_(std::move(options)), load_curl_(load_curl) {
  CheckHeaderText(options_.user_agent);
}

HttpClient::~HttpClient() {
  std::shared_ptr<HttpLoopSet> loops;
  {
    std::lock_guard lock(loops_mutex_);
    loops = loops_;
  }
  if (loops) loops->Stop();
}

HttpLoopSet& HttpClient::Loops() {
  // Requests that come while curl loads wait for it here; a load that throws leaves no loops,
  // so the next request tries again.
  std::lock_guard lock(loops_mutex_);
  if (!loops_) {
    load_curl_();
    loops_ = std::make_shared<HttpLoopSet>(options_);
  }
  return *loops_;
}

std::unique_ptr<HttpResponse> HttpClient::Send(const HttpRequest& request, std::stop_token token) {
  ThrowIfStopRequested(token);
  HttpLoopSet& loops = Loops();
  RequireCurlReadsAlike(request.uri);
  auto transfer =
      std::make_shared<HttpTransfer>(options_, FollowsRedirects(request), request.max_body_bytes);
  Prepare(*transfer, request, options_);
  std::unique_ptr<HttpLoopLease> lease =
      loops.Choose(request.uri.Host() + ":" + std::to_string(request.uri.Port()));
  HttpIoLoop& loop = lease->Loop();
  if (!loop.Start(transfer)) throw HttpTransportException("the HTTP client was disposed");
  try {
    transfer->WaitForHeaders(token, request.header_stall_timeout);
  } catch (...) {
    loop.Abandon(transfer);
    throw;
  }
  return std::unique_ptr<HttpResponse>(new HttpResponse(std::move(lease), std::move(transfer)));
}

HttpResponse::HttpResponse(std::unique_ptr<HttpLoopLease> lease,
                           std::shared_ptr<HttpTransfer> transfer)
    : lease_(std::move(lease)), transfer_(std::move(transfer)) {}

HttpResponse::~HttpResponse() {
  StopPushing();
  if (!transfer_->Finished()) lease_->Loop().Abandon(std::move(transfer_));
}

int HttpResponse::StatusCode() const { return transfer_->StatusCode(); }

const std::vector<HttpHeader>& HttpResponse::Headers() const { return transfer_->Headers(); }

std::optional<std::string_view> HttpResponse::Header(std::string_view name) const {
  for (const HttpHeader& header : transfer_->Headers()) {
    if (EqualsIgnoreCaseAscii(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> HttpResponse::ContentLength() const {
  auto text = Header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::size_t HttpResponse::Read(std::span<char> buffer, std::stop_token token) {
  return ReadUntil(buffer, std::move(token), std::chrono::steady_clock::time_point::max());
}

HttpResponse::PushProgress HttpResponse::PushUntil(ByteSink& sink, std::stop_token token,
                                                   std::chrono::steady_clock::duration idle_limit,
                                                   std::chrono::steady_clock::duration wait_limit) {
  if (!pushing_) {
    if (!room_) {
      // A loop that has stopped has ended the transfer: what its sink did not take yet is
      // handed over here, so the reader still gets it before the failure.
      room_ = [loop = &lease_->Loop(), transfer = transfer_] {
        if (!loop->Resume(transfer)) transfer->FeedSink();
      };
    }
    pushing_ = true;
    if (transfer_->StartPushing(sink, room_)) lease_->Loop().Resume(transfer_);
  }
  return transfer_->PushWait(token, idle_limit, wait_limit);
}

void HttpResponse::StopPushing() {
  if (!pushing_) return;
  transfer_->StopPushing();
  pushing_ = false;
}

std::size_t HttpResponse::ReadUntil(std::span<char> buffer, std::stop_token token,
                                    std::chrono::steady_clock::time_point deadline) {
  bool resume = false;
  const std::size_t count = transfer_->Read(buffer, token, deadline, resume);
  if (resume) lease_->Loop().Resume(transfer_);
  return count;
}

}  // namespace wn6::update::net
