#include "update/net/http_client_source.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "update/base/ascii.h"

namespace wn6::update::net {
namespace {

bool IsTokenChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Consumes a token at the front of `text`; false when there is none.
bool TakeToken(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && IsTokenChar(text[length])) ++length;
  text.remove_prefix(length);
  return length > 0;
}

// Consumes a comment "( ... )" with nested comments and quoted pairs.
bool TakeComment(std::string_view& text) {
  if (text.empty() || text.front() != '(') return false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      if (++i == text.size()) return false;
      const auto quoted = static_cast<unsigned char>(text[i]);
      if (quoted < 0x20 && quoted != '\t') return false;
      if (quoted == 0x7f) return false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) {
        text.remove_prefix(i + 1);
        return true;
      }
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return false;
    }
  }
  return false;
}

std::int64_t ParseDecimal(std::string_view text, bool& ok) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  ok = !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
  return value;
}

// "bytes <first>-<last>/<total or *>" naming exactly first .. last.
bool ContentRangeNames(std::optional<std::string_view> header, std::int64_t first,
                       std::int64_t last) {
  if (!header) return false;
  std::string_view text = *header;
  constexpr std::string_view kUnit = "bytes ";
  if (!StartsWithIgnoreCaseAscii(text, kUnit)) return false;
  text.remove_prefix(kUnit.size());
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return false;
  }
  bool first_ok = false;
  bool last_ok = false;
  bool total_ok = true;
  const std::int64_t named_first = ParseDecimal(text.substr(0, dash), first_ok);
  const std::int64_t named_last = ParseDecimal(text.substr(dash + 1, slash - dash - 1), last_ok);
  const std::string_view total = text.substr(slash + 1);
  if (total != "*") ParseDecimal(total, total_ok);
  return first_ok && last_ok && total_ok && named_first == first && named_last == last;
}

void CheckRange(const ByteRange& range) {
  if (range.offset < 0 || range.length < 1 ||
      range.length - 1 > std::numeric_limits<std::int64_t>::max() - range.offset) {
    throw ArgumentOutOfRangeException("byte range " + std::to_string(range.offset) + "+" +
                                      std::to_string(range.length) + " is not a valid range");
  }
}

}  // namespace

bool IsValidUserAgent(std::string_view text) {
  bool expect_element = true;
  while (!text.empty()) {
    if (text.front() == ' ' || text.front() == '\t') {
      if (expect_element) return false;  // leading or doubled separators
      while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
      }
      if (text.empty()) return false;  // trailing separator
      expect_element = true;
      continue;
    }
    if (!expect_element) return false;
    if (text.front() == '(') {
      if (!TakeComment(text)) return false;
    } else {
      if (!TakeToken(text)) return false;
      if (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
        if (!TakeToken(text)) return false;
      }
    }
    expect_element = false;
  }
  return !expect_element;
}

HttpClientOptions HttpClientSource::OwnClientOptions(std::string user_agent) {
  HttpClientOptions options;
  options.max_connections_per_server = 16;
  options.connection_lifetime = std::chrono::minutes(5);
  options.connect_timeout = std::chrono::seconds(15);
  options.decode_content = false;
  // A range's bytes leave the response as fast as they come, for the decoders (or wait for
  // them with the transfer paused; a waiting reader is filled directly): a small read-ahead
  // per connection is enough, and with 16 connections a large one would be most of the
  // install's memory.
  options.max_buffered_body = 64 * 1024;
  options.receive_buffer = 32 * 1024;
  // Six downloads from a fast mirror outrun one receiving thread (on loopback it ran 83% of
  // an install, busy or waiting for a core, while the decoders starved): four share them,
  // each with 4 of the 16 connections.
  options.io_threads = 4;
  options.user_agent = std::move(user_agent);
  return options;
}

std::unique_ptr<HttpClient> HttpClientSource::MakeOwnClient(std::string_view user_agent) {
  if (!IsValidUserAgent(user_agent)) {
    throw ArgumentException("invalid User-Agent '" + std::string(user_agent) + "'");
  }
  return std::make_unique<HttpClient>(OwnClientOptions(std::string(user_agent)));
}

HttpClientSource::HttpClientSource(std::string_view user_agent,
                                   std::chrono::milliseconds stall_timeout, SlowBodyLimit slow_body)
    : own_client_(MakeOwnClient(user_agent)),
      client_(*own_client_),
      stall_timeout_(stall_timeout),
      slow_body_(slow_body) {}

HttpClientSource::HttpClientSource(HttpClient& client, std::chrono::milliseconds stall_timeout,
                                   SlowBodyLimit slow_body)
    : client_(client), stall_timeout_(stall_timeout), slow_body_(slow_body) {}

std::unique_ptr<ReadStream> HttpClientSource::OpenRead(const Uri& uri,
                                                       std::optional<ByteRange> range,
                                                       std::stop_token token) {
  if (range) CheckRange(*range);
  HttpRequest request = HttpRequest::Get(uri);
  if (range) {
    request.headers.push_back({"Range", "bytes=" + std::to_string(range->offset) + "-" +
                                            std::to_string(range->offset + range->length - 1)});
    request.headers.push_back({"Cache-Control", "no-transform"});
    // A 206 without a Content-Length has no end but the server's: one that runs on past the
    // range would be downloaded (and pushed to a sink that wants none of it) for ever.
    request.max_body_bytes = range->length;
  } else {
    request.headers.push_back({"Cache-Control", "no-cache, no-transform"});
  }
  // The client's request as a whole has no time-out, so without this a mirror that takes
  // the connection and never answers would hold the caller until it cancels.
  request.header_stall_timeout = stall_timeout_;

  const std::string& host = uri.Host();
  std::unique_ptr<HttpResponse> response;
  try {
    response = client_.Send(request, token);
  } catch (const HttpTransportException& e) {
    throw HttpSourceException(host + ": " + e.Message(), std::nullopt, std::current_exception());
  } catch (const TimeoutException&) {
    throw HttpSourceException(host + ": timed out", std::nullopt, std::current_exception());
  }

  // Throwing from here on drops the response, which ends its transfer.
  const int status = response->StatusCode();
  if (range) {
    const std::int64_t last = range->offset + range->length - 1;
    if (status == 206) {
      if (!ContentRangeNames(response->Header("Content-Range"), range->offset, last)) {
        throw HttpSourceException(host + ": wrong Content-Range", status);
      }
      // The range's bytes and more (a mirror that sends the whole pack for each range):
      // what follows the range would still be downloaded to the end, for nothing.
      if (const auto length = response->ContentLength(); length && *length != range->length) {
        throw HttpSourceException(host + ": Content-Length does not match the range", status);
      }
    } else if (!(status == 200 && range->offset == 0 &&
                 response->ContentLength() == range->length)) {
      throw HttpSourceException(host + ": range request answered " + std::to_string(status),
                                status);
    }
  } else if (status < 200 || status > 299) {
    throw HttpSourceException(host + ": HTTP " + std::to_string(status), status);
  }
  return std::make_unique<ResponseStream>(std::move(response), stall_timeout_, slow_body_);
}

HttpClientSource::ResponseStream::ResponseStream(std::unique_ptr<HttpResponse> response,
                                                 std::chrono::milliseconds stall_timeout,
                                                 SlowBodyLimit slow_body)
    : response_(std::move(response)), stall_timeout_(stall_timeout), slow_body_(slow_body) {}

std::size_t HttpClientSource::ResponseStream::Read(std::span<char> buffer, std::stop_token token) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point stall_deadline = Clock::now() + stall_timeout_;
  for (;;) {
    const Clock::time_point started = Clock::now();
    const Clock::time_point window_end = started + (slow_body_.window - window_waited_);
    std::size_t got = 0;
    try {
      got = response_->ReadUntil(buffer, token, std::min(stall_deadline, window_end));
    } catch (const TimeoutException&) {
      const Clock::time_point now = Clock::now();
      if (now >= stall_deadline) {
        throw HttpSourceException("download stalled", std::nullopt, std::current_exception());
      }
      window_waited_ += now - started;
      CloseWindow();
      continue;  // the window brought enough: this read may still wait for its first byte
    } catch (const HttpTransportException& e) {
      throw HttpSourceException(e.Message(), std::nullopt, std::current_exception());
    }
    window_waited_ += Clock::now() - started;
    window_bytes_ += static_cast<std::int64_t>(got);
    if (got > 0 && window_waited_ >= slow_body_.window) CloseWindow();
    return got;
  }
}

void HttpClientSource::ResponseStream::PushTo(ByteSink& sink, std::stop_token token) {
  struct Detach {
    HttpResponse& response;
    ~Detach() { response.StopPushing(); }
  } detach{*response_};
  for (;;) {
    HttpResponse::PushProgress progress;
    try {
      progress =
          response_->PushUntil(sink, token, stall_timeout_, slow_body_.window - window_waited_);
    } catch (const TimeoutException&) {
      throw HttpSourceException("download stalled", std::nullopt, std::current_exception());
    } catch (const HttpTransportException& e) {
      throw HttpSourceException(e.Message(), std::nullopt, std::current_exception());
    }
    window_waited_ += progress.waited;
    window_bytes_ += progress.bytes;
    if (progress.ended) return;
    if (progress.idle) {
      throw HttpSourceException(
          "download stalled", std::nullopt,
          std::make_exception_ptr(TimeoutException("no body bytes arrived in time")));
    }
    if (window_waited_ >= slow_body_.window) CloseWindow();
  }
}

void HttpClientSource::ResponseStream::CloseWindow() {
  if (window_bytes_ < slow_body_.min_bytes) throw HttpSourceException("download stalled");
  window_waited_ = std::chrono::steady_clock::duration::zero();
  window_bytes_ = 0;
}

}  // namespace wn6::update::net
