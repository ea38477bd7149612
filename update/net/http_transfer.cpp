#include "update/net/http_transfer.h"

#include <algorithm>
#include <cstring>

#include "update/base/ascii.h"
#include "update/base/errors.h"
#include "update/base/stop_wake.h"
#include "update/net/curl_library.h"

namespace wn6::update::net {
namespace {

// The first ring allocation; it doubles up to the response's read-ahead bound as the body
// outruns its reader, so small documents never take the whole bound.
constexpr std::size_t kInitialRing = 64 * 1024;

// What curl follows: any 3xx answer that names a place to go (it ignores an empty Location).
bool IsFollowedRedirect(int status, const std::vector<HttpHeader>& headers) {
  return status >= 300 && status <= 399 &&
         std::any_of(headers.begin(), headers.end(), [](const HttpHeader& h) {
           return EqualsIgnoreCaseAscii(h.name, "Location") && !h.value.empty();
         });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

ByteRing::ByteRing(std::size_t capacity)
    : data_(std::make_unique<char[]>(capacity)), capacity_(capacity) {}

void ByteRing::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  auto data = std::make_unique<char[]>(capacity);
  const std::size_t size = size_;
  Read({data.get(), size});
  data_ = std::move(data);
  capacity_ = capacity;
  head_ = 0;
  size_ = size;
}

void ByteRing::Write(std::span<const char> bytes) {
  std::size_t tail = (head_ + size_) % capacity_;
  const std::size_t first = std::min(bytes.size(), capacity_ - tail);
  std::memcpy(data_.get() + tail, bytes.data(), first);
  std::memcpy(data_.get(), bytes.data() + first, bytes.size() - first);
  size_ += bytes.size();
}

std::size_t ByteRing::Read(std::span<char> out) {
  const std::size_t count = std::min(out.size(), size_);
  const std::size_t first = std::min(count, capacity_ - head_);
  std::memcpy(out.data(), data_.get() + head_, first);
  std::memcpy(out.data() + first, data_.get(), count - first);
  head_ = (head_ + count) % capacity_;
  size_ -= count;
  if (size_ == 0) head_ = 0;
  return count;
}

std::span<const char> ByteRing::Front() const {
  return {data_.get() + head_, std::min(size_, capacity_ - head_)};
}

void ByteRing::Drop(std::size_t count) {
  count = std::min(count, size_);
  head_ = (head_ + count) % capacity_;
  size_ -= count;
  if (size_ == 0) head_ = 0;
}

HttpTransfer::HttpTransfer(const HttpClientOptions& options, bool follow_redirects,
                           std::optional<std::int64_t> max_body)
    : follow_redirects_(follow_redirects),
      max_buffer_(std::max<std::size_t>(options.max_buffered_body, 1)),
      max_body_(max_body),
      body_(std::min(kInitialRing, max_buffer_)) {
  io_thread_.Detach();
}

HttpTransfer::~HttpTransfer() {
  if (easy != nullptr) Curl().easy_cleanup(easy);
  Curl().slist_free_all(request_headers);
}

std::size_t HttpTransfer::OnHeaderLine(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  static_cast<HttpTransfer*>(self)->HeaderLine({data, size * count});
  return size * count;
}

std::size_t HttpTransfer::OnBodyBytes(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<HttpTransfer*>(self)->BodyBytes({data, size * count});
}

int HttpTransfer::OnConnected(void* self, char*, char*, int, int) {
  static_cast<HttpTransfer*>(self)->Connected();
  return CURL_PREREQFUNC_OK;
}

int HttpTransfer::OnSocketOpened(void* self, curl_socket_t, curlsocktype) {
  static_cast<HttpTransfer*>(self)->Connecting();
  return CURL_SOCKOPT_OK;
}

void HttpTransfer::Connecting() {
  io_thread_.Check();
  std::lock_guard lock(mutex_);
  connected_ = false;
}

void HttpTransfer::Connected() {
  io_thread_.Check();
  std::lock_guard lock(mutex_);
  connected_ = true;
  last_head_progress_ = std::chrono::steady_clock::now();
  changed_.notify_all();
}

void HttpTransfer::HeaderLine(std::string_view line) {
  io_thread_.Check();
  std::lock_guard lock(mutex_);
  // Trailers of a chunked body come through here too; they are not response headers.
  if (headers_complete_) return;
  last_head_progress_ = std::chrono::steady_clock::now();
  if (line.starts_with("HTTP/")) {
    pending_headers_.clear();
    return;
  }
  const std::string_view content = TrimBlanks(line);
  if (content.empty()) {
    // The end of one header block. Interim answers (1xx) and redirects that curl follows
    // are followed by another block; any other ends the waiting.
    const int status = ResponseCode();
    const bool interim = status >= 100 && status < 200;
    const bool redirect = follow_redirects_ && IsFollowedRedirect(status, pending_headers_);
    if (interim || redirect) {
      pending_headers_.clear();
    } else {
      CompleteHeaders(status);
    }
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !pending_headers_.empty()) {
    // An obsolete folded line continues the previous header's value.
    pending_headers_.back().value += ' ';
    pending_headers_.back().value += content;
    return;
  }
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return;
  pending_headers_.push_back({std::string(TrimBlanks(content.substr(0, colon))),
                              std::string(TrimBlanks(content.substr(colon + 1)))});
}

void HttpTransfer::CompleteHeaders(int status) {
  status_ = status;
  headers_ = std::move(pending_headers_);
  pending_headers_.clear();
  headers_complete_ = true;
  changed_.notify_all();
}

std::size_t HttpTransfer::BodyBytes(std::span<const char> bytes) {
  io_thread_.Check();
  // Of a body that runs on past its bound only the bytes up to it are taken: answering curl
  // with fewer bytes than it gave ends the transfer, which Finish names.
  std::span<const char> allowed = bytes;
  if (max_body_ && static_cast<std::uint64_t>(*max_body_ - body_received_) < bytes.size()) {
    allowed = bytes.first(static_cast<std::size_t>(*max_body_ - body_received_));
  }
  bool wake = false;
  std::size_t taken = 0;
  {
    std::lock_guard lock(mutex_);
    if (!allowed.empty()) {
      taken = StoreBody(allowed, wake);
    } else if (!headers_complete_) {
      CompleteHeaders(ResponseCode());
    }
  }
  // Outside the lock: a reader woken while it is held would only wait for it.
  if (wake) changed_.notify_all();
  // A paused chunk comes again whole.
  if (taken == CURL_WRITEFUNC_PAUSE) return taken;
  body_received_ += static_cast<std::int64_t>(taken);
  if (allowed.size() < bytes.size()) body_overran_ = true;
  return taken;
}

std::size_t HttpTransfer::StoreBody(std::span<const char> bytes, bool& wake) {
  if (!headers_complete_) CompleteHeaders(ResponseCode());
  if (sink_ != nullptr) return SinkBody(bytes);
  const std::size_t total = bytes.size();
  if (direct_open_ && body_.Empty()) {
    bytes = bytes.subspan(FillDirect(bytes, wake));
    if (bytes.empty()) return total;
    // Part of this chunk is taken, so the transfer cannot pause on it: the rest goes to
    // the ring (empty now) whatever its bound.
    body_.Reserve(bytes.size());
  } else if (!MakeRoom(bytes.size())) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // The reader is woken once per round of the I/O loop (WakeReader), not once per chunk:
  // a wake-up for every 16 KiB would cost more than the bytes.
  if (body_.Empty()) wake_reader_ = true;
  body_.Write(bytes);
  return total;
}

std::size_t HttpTransfer::FillDirect(std::span<const char> bytes, bool& wake) {
  const std::size_t count = std::min(bytes.size(), direct_.size() - direct_filled_);
  if (direct_filled_ == 0) direct_since_ = std::chrono::steady_clock::now();
  std::memcpy(direct_.data() + direct_filled_, bytes.data(), count);
  direct_filled_ += count;
  wake_reader_ = true;
  if (direct_filled_ == direct_.size()) {
    // A full buffer is worth a wake-up now: the reader works on it while this thread goes
    // on receiving into the ring.
    direct_open_ = false;
    wake_reader_ = false;
    wake = true;
  }
  return count;
}

std::size_t HttpTransfer::SinkBody(std::span<const char> bytes) {
  if (sink_full_ || !body_.Empty()) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const std::size_t taken = Offer(bytes);
  if (taken < bytes.size()) {
    // Part of this chunk is taken, so the transfer cannot pause on it: the rest waits in the
    // ring (empty now) whatever its bound.
    const std::span<const char> rest = bytes.subspan(taken);
    body_.Reserve(rest.size());
    body_.Write(rest);
  }
  return bytes.size();
}

std::size_t HttpTransfer::Offer(std::span<const char> bytes) {
  const std::size_t taken = sink_->Take(bytes, *room_);
  const auto now = std::chrono::steady_clock::now();
  sink_bytes_ += static_cast<std::int64_t>(taken);
  if (taken > 0) wait_at_last_byte_ = WaitClock(now);
  if (taken < bytes.size()) {
    // Waiting for the sink is not waiting for the server.
    sink_full_ = true;
    wait_total_ = WaitClock(now);
    wait_running_ = false;
  }
  return taken;
}

void HttpTransfer::OfferRing() {
  while (!body_.Empty() && !sink_full_) body_.Drop(Offer(body_.Front()));
}

std::chrono::steady_clock::duration HttpTransfer::WaitClock(
    std::chrono::steady_clock::time_point now) const {
  return wait_running_ ? wait_total_ + (now - wait_since_) : wait_total_;
}

bool HttpTransfer::StartPushing(ByteSink& sink, const std::function<void()>& room) {
  std::lock_guard lock(mutex_);
  sink_ = &sink;
  room_ = &room;
  sink_full_ = false;
  wait_since_ = std::chrono::steady_clock::now();
  wait_running_ = true;
  wait_at_last_byte_ = WaitClock(wait_since_);
  OfferRing();
  if (paused_ && !sink_full_ && !resume_requested_) {
    resume_requested_ = true;
    return true;
  }
  return false;
}

HttpTransfer::PushProgress HttpTransfer::PushWait(const std::stop_token& token,
                                                  std::chrono::steady_clock::duration idle_limit,
                                                  std::chrono::steady_clock::duration wait_limit) {
  const StopWake wake(token, mutex_, changed_);
  std::unique_lock lock(mutex_);
  const std::int64_t bytes_before = sink_bytes_;
  const auto waited_before = WaitClock(std::chrono::steady_clock::now());
  PushProgress progress;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto clock = WaitClock(now);
    progress.bytes = sink_bytes_ - bytes_before;
    progress.waited = clock - waited_before;
    if (token.stop_requested()) throw OperationCanceled();
    if (finished_ && body_.Empty()) {
      if (result_ != CURLE_OK) ThrowFailure();
      progress.ended = true;
      return progress;
    }
    const auto idle = clock - wait_at_last_byte_;
    if (idle >= idle_limit) {
      progress.idle = true;
      return progress;
    }
    if (progress.waited >= wait_limit) return progress;
    // Bytes do not wake this thread: only the end of the body, a stop, or the limits (the
    // clock may have stopped meanwhile, while the sink was full; then this waits again).
    changed_.wait_until(lock, now + std::min(idle_limit - idle, wait_limit - progress.waited));
  }
}

void HttpTransfer::StopPushing() {
  std::lock_guard lock(mutex_);
  sink_ = nullptr;
  room_ = nullptr;
  sink_full_ = false;
  wait_running_ = false;
}

bool HttpTransfer::FeedSink() {
  std::unique_lock lock(mutex_);
  if (sink_ == nullptr) return true;
  if (sink_full_) {
    sink_full_ = false;
    wait_since_ = std::chrono::steady_clock::now();
    wait_running_ = true;
  }
  OfferRing();
  const bool drained = !sink_full_ && body_.Empty();
  // A reader whose body ended waits only for the sink to take the last bytes.
  if (finished_ && drained) {
    lock.unlock();
    changed_.notify_all();
  }
  return drained;
}

bool HttpTransfer::MakeRoom(std::size_t count) {
  if (count <= body_.Free()) return true;
  if (body_.Capacity() < max_buffer_) {
    body_.Reserve(std::min(max_buffer_, std::max(body_.Capacity() * 2, body_.Size() + count)));
  }
  // A single chunk larger than the whole bound is taken anyway once the reader has caught
  // up: refusing it would stall the transfer for good.
  if (count > body_.Free() && body_.Empty()) body_.Reserve(count);
  return count <= body_.Free();
}

int HttpTransfer::ResponseCode() const {
  io_thread_.Check();
  long status = 0;
  Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int>(status);
}

void HttpTransfer::Finish(CURLcode code, std::string message) {
  io_thread_.Check();
  std::lock_guard lock(mutex_);
  if (finished_) return;
  if (code == CURLE_OK && !headers_complete_) CompleteHeaders(ResponseCode());
  if (code != CURLE_OK) {
    if (body_overran_) message = "the body is longer than " + std::to_string(*max_body_) + " bytes";
    if (message.empty()) message = error_buffer;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    if (message.empty()) message = Curl().easy_strerror(code);
  }
  result_ = code;
  failure_ = std::move(message);
  finished_ = true;
  changed_.notify_all();
}

std::optional<std::chrono::steady_clock::time_point> HttpTransfer::WakeReader(
    std::chrono::steady_clock::time_point now) {
  io_thread_.Check();
  // Only this thread sets the flag, so it is read here without the lock: most rounds have
  // nothing for most transfers.
  if (!wake_reader_) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (direct_open_ && direct_filled_ > 0 && now < direct_since_ + kGatherLinger) {
      return direct_since_ + kGatherLinger;
    }
    wake_reader_ = false;
  }
  changed_.notify_all();
  return std::nullopt;
}

void HttpTransfer::ClearPause() {
  io_thread_.Check();
  std::lock_guard lock(mutex_);
  paused_ = false;
  resume_requested_ = false;
}

bool HttpTransfer::Finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void HttpTransfer::WaitForHeaders(const std::stop_token& token,
                                  std::optional<std::chrono::milliseconds> stall_limit) {
  const StopWake wake(token, mutex_, changed_);
  std::unique_lock lock(mutex_);
  auto done = [&] { return headers_complete_ || finished_ || token.stop_requested(); };
  for (;;) {
    // Until the connection stands, connecting is bounded by curl's connect time-out (and a
    // request queued for a free connection is not waiting on the server at all).
    if (stall_limit && connected_) {
      changed_.wait_until(lock, last_head_progress_ + *stall_limit, done);
    } else {
      changed_.wait(lock, [&] { return done() || (stall_limit && connected_); });
    }
    if (token.stop_requested()) throw OperationCanceled();
    if (headers_complete_) return;
    if (finished_) ThrowFailure();
    if (stall_limit && connected_ &&
        std::chrono::steady_clock::now() >= last_head_progress_ + *stall_limit) {
      throw TimeoutException("no response headers arrived for " +
                             std::to_string(stall_limit->count()) + " ms");
    }
  }
}

std::size_t HttpTransfer::Read(std::span<char> out, const std::stop_token& token,
                               std::chrono::steady_clock::time_point deadline, bool& resume) {
  resume = false;
  ThrowIfStopRequested(token);
  if (out.empty()) return 0;
  const StopWake wake(token, mutex_, changed_);
  std::unique_lock lock(mutex_);
  if (body_.Empty() && !finished_) {
    direct_ = out;
    direct_filled_ = 0;
    direct_open_ = true;
  }
  auto arrived = [&] {
    return direct_filled_ > 0 || !body_.Empty() || finished_ || token.stop_requested();
  };
  bool ready = true;
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    changed_.wait(lock, arrived);
  } else {
    ready = changed_.wait_until(lock, deadline, arrived);
  }
  // The I/O thread must not touch `out` once this read returns.
  const std::size_t direct = direct_filled_;
  direct_open_ = false;
  direct_ = {};
  direct_filled_ = 0;
  // Bytes already copied into `out` are delivered even when the token stopped meanwhile;
  // they are gone from the transfer.
  if (direct > 0) return direct;
  if (token.stop_requested()) throw OperationCanceled();
  if (!ready) throw TimeoutException("no body bytes arrived in time");
  if (body_.Empty()) {
    if (result_ != CURLE_OK) ThrowFailure();
    return 0;
  }
  const std::size_t count = body_.Read(out);
  if (paused_ && !resume_requested_ && body_.Free() >= body_.Capacity() / 2) {
    resume_requested_ = true;
    resume = true;
  }
  return count;
}

void HttpTransfer::ThrowFailure() const {
  if (result_ == CURLE_OPERATION_TIMEDOUT) throw TimeoutException(failure_);
  throw HttpTransportException(failure_,
                               headers_complete_ ? std::optional<int>(status_) : std::nullopt);
}

}  // namespace wn6::update::net
