#pragma once

// The state of one request that the HTTP client's I/O thread and the reading thread share.
// Internal to the client (http_client.cpp); nothing else includes it.
//
// The I/O thread owns the curl easy handle and runs curl's callbacks, which append the body
// to a bounded ring buffer and ask curl to pause the transfer when it is full. The reader
// takes bytes out and, once half the buffer is free again, asks the I/O thread to resume.
// While a reader waits on an empty ring, the callback copies straight into its buffer, and
// the reader is woken once that buffer is full, or a short while after its first bytes came:
// a wake-up per few kilobytes would cost the reader and the I/O thread more than the bytes.
// A reader may instead hand the transfer a sink (PushWait): the callback then gives every
// byte to the sink on the I/O thread, the ring keeps only what the sink had no room for, and
// the reader sleeps until the body ends or a time limit is due, woken by no byte at all.
// Everything else here is guarded by one mutex, under which the sink is also called.

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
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

#include "update/base/stream.h"
#include "update/base/thread_checker.h"
#include "update/net/http_client.h"

namespace wn6::update::net {

// A byte queue with a fixed capacity that only grows for a chunk larger than itself.
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity);

  std::size_t Size() const { return size_; }
  std::size_t Capacity() const { return capacity_; }
  std::size_t Free() const { return capacity_ - size_; }
  bool Empty() const { return size_ == 0; }

  // Makes room for at least `capacity` bytes, keeping the queued ones.
  void Reserve(std::size_t capacity);
  // Appends all of `bytes`; the caller checked Free().
  void Write(std::span<const char> bytes);
  // Takes up to out.size() bytes from the front.
  std::size_t Read(std::span<char> out);
  // The queued bytes that lie in one piece at the front; Drop takes `count` of them away.
  std::span<const char> Front() const;
  void Drop(std::size_t count);

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class HttpTransfer {
 public:
  // `max_body`: the request's bound on its body (HttpRequest::max_body_bytes).
  HttpTransfer(const HttpClientOptions& options, bool follow_redirects,
               std::optional<std::int64_t> max_body = std::nullopt);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // Set up by the sending thread before the transfer is handed to the I/O thread; from then
  // on only the I/O thread touches the handle.
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  std::string request_body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // curl callbacks (I/O thread).
  static std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* self);
  // The connection stands (TLS included) and the request is about to go out.
  static int OnConnected(void* self, char* remote_ip, char* local_ip, int remote_port,
                         int local_port);
  // A socket for a new connection is made, before it connects.
  static int OnSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose);

  // I/O thread: the transfer ended with `code` (the easy handle is still valid). A code
  // other than CURLE_OK with an empty `message` takes curl's error text.
  void Finish(CURLcode code, std::string message = {});
  // How long the bytes copied straight into a waiting reader's buffer may wait for more
  // before the reader is woken with what it has.
  static constexpr std::chrono::milliseconds kGatherLinger{2};
  // I/O thread, after each round of curl's work: wakes the reader if body bytes arrived
  // for it since the last round, unless they wait in its buffer for more (less than
  // kGatherLinger so far). Returns when those are due, so the loop wakes up for them.
  std::optional<std::chrono::steady_clock::time_point> WakeReader(
      std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // I/O thread, before resuming: clears the paused state so a callback that runs inside
  // curl_easy_pause can pause again.
  void ClearPause();

  // Reader: waits for the final response headers. With a stall limit, once connected, fails
  // when no header line arrived for that long. Throws OperationCanceled, TimeoutException
  // (curl's connect time-out or the stall limit) or HttpTransportException.
  void WaitForHeaders(const std::stop_token& token,
                      std::optional<std::chrono::milliseconds> stall_limit);
  // Reader: the body, as HttpResponse::ReadUntil describes. `resume` is set when the I/O
  // thread must be asked to resume the paused transfer.
  std::size_t Read(std::span<char> out, const std::stop_token& token,
                   std::chrono::steady_clock::time_point deadline, bool& resume);

  // What a reader's PushWait saw, as its response's PushUntil says it.
  using PushProgress = HttpResponse::PushProgress;
  // Reader: from now on the body goes to `sink`, bytes already queued first; `room` is what
  // the sink calls when it has room again (it must bring the I/O thread to FeedSink). True
  // when the paused transfer must be resumed. Until StopPushing, Read is not called.
  bool StartPushing(ByteSink& sink, const std::function<void()>& room);
  // Reader: waits until the body ended with the sink holding every byte, or the time spent
  // waiting for the server reaches `wait_limit` (or `idle_limit` of it brings no byte).
  // Throws OperationCanceled, TimeoutException or HttpTransportException as Read does, after
  // the sink took every byte received before the failure.
  PushProgress PushWait(const std::stop_token& token,
                        std::chrono::steady_clock::duration idle_limit,
                        std::chrono::steady_clock::duration wait_limit);
  // Reader: the sink is called no more once this returns.
  void StopPushing();
  // I/O thread (or any thread, once the I/O thread has stopped), when the sink has room
  // again: hands it what the ring holds. True when the transfer may go on receiving (resume
  // it), false while the sink is still full.
  bool FeedSink();

  bool Finished() const;
  int StatusCode() const { return status_; }
  const std::vector<HttpHeader>& Headers() const { return headers_; }

 private:
  void Connected();
  void Connecting();
  void HeaderLine(std::string_view line);
  std::size_t BodyBytes(std::span<const char> bytes);
  // Under the lock: takes a chunk of the body; `wake` is set when the reader must be woken
  // at once.
  std::size_t StoreBody(std::span<const char> bytes, bool& wake);
  void CompleteHeaders(int status);
  // Copies the front of `bytes` into the waiting reader's buffer; returns how many.
  std::size_t FillDirect(std::span<const char> bytes, bool& wake);
  // Grows the ring within its bound (or past it for one chunk into an empty ring) so that
  // `count` more bytes fit; false when they do not.
  bool MakeRoom(std::size_t count);
  // Under the lock, with a sink: takes a chunk of the body; what the sink has no room for
  // waits in the ring, and the chunks after it wait in curl (the transfer pauses).
  std::size_t SinkBody(std::span<const char> bytes);
  // Under the lock: offers `bytes` to the sink; how many it took.
  std::size_t Offer(std::span<const char> bytes);
  // Under the lock: offers the ring's bytes until it is empty or the sink is full.
  void OfferRing();
  // Under the lock: the time spent waiting for the server while the sink had room.
  std::chrono::steady_clock::duration WaitClock(std::chrono::steady_clock::time_point now) const;
  // The status of the response being received (I/O thread).
  int ResponseCode() const;
  [[noreturn]] void ThrowFailure() const;

  const bool follow_redirects_;
  const std::size_t max_buffer_;
  const std::optional<std::int64_t> max_body_;
  // Body bytes taken so far, and whether the body ran on past max_body_ (I/O thread only).
  std::int64_t body_received_ = 0;
  bool body_overran_ = false;

  // The I/O side: curl's callbacks and the calls the loop makes. Bound to the I/O thread
  // by its first call, as the transfer is built on the sending thread.
  ThreadChecker io_thread_{"HttpTransfer"};

  // Guards every member below, which the reader and the I/O thread share (status_ and
  // headers_ only until the headers are complete); changed_ is notified under it whenever
  // one of them changes in a way a reader waits for.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Whether the request is on a standing connection, and when the last header line (or the
  // connection) came: what the stall limit of WaitForHeaders counts from. A followed
  // redirect keeps it while curl reads that answer's body (which may stall too); a new
  // connection for the next place clears it, as connecting is the connect time-out's.
  bool connected_ = false;
  std::chrono::steady_clock::time_point last_head_progress_;
  bool headers_complete_ = false;
  bool finished_ = false;
  // Written by the I/O thread only (under the lock), so that thread may read it without.
  bool wake_reader_ = false;
  // The buffer of a reader waiting in Read, filled by the callback while the ring is empty.
  std::span<char> direct_;
  std::size_t direct_filled_ = 0;
  // When the first bytes of direct_filled_ came.
  std::chrono::steady_clock::time_point direct_since_;
  bool direct_open_ = false;
  bool paused_ = false;
  bool resume_requested_ = false;
  // The sink the body goes to, and what it calls once it has room again.
  ByteSink* sink_ = nullptr;
  const std::function<void()>* room_ = nullptr;
  bool sink_full_ = false;  // it refused bytes and has not had room since
  std::int64_t sink_bytes_ = 0;
  // The waiting clock of WaitClock: its total while stopped, and since when it runs.
  std::chrono::steady_clock::duration wait_total_{};
  std::chrono::steady_clock::time_point wait_since_;
  bool wait_running_ = false;
  std::chrono::steady_clock::duration wait_at_last_byte_{};
  CURLcode result_ = CURLE_OK;
  std::string failure_;
  std::vector<HttpHeader> pending_headers_;
  // Written once under the mutex before headers_complete_ is set, read-only afterwards.
  int status_ = 0;
  std::vector<HttpHeader> headers_;
  ByteRing body_;
};

}  // namespace wn6::update::net
