#include "update/net/http_io_loop.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "update/net/curl_library.h"
#include "update/net/http_transfer.h"

namespace wn6::update::net {
namespace {

// Longest sleep of the I/O thread when curl has nothing due; commands wake it earlier.
constexpr int kIdleWaitMs = 1000;

constexpr const char* kDisposed = "the HTTP client was disposed";

}  // namespace

HttpIoLoop::HttpIoLoop(const HttpClientOptions& options) : multi_(Curl().multi_init()) {
  if (multi_ == nullptr) throw std::bad_alloc();
  Curl().multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      static_cast<long>(options.max_connections_per_server));
  // curl's own default shrinks the pool with the number of running transfers, which would
  // close idle connections right after a burst of parallel requests.
  Curl().multi_setopt(multi_, CURLMOPT_MAXCONNECTS,
                      static_cast<long>(options.max_pooled_connections));
  Curl().multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
  // The handle passes to the thread started here.
  io_thread_.Detach();
  thread_ = std::thread([this] { Run(); });
}

HttpIoLoop::~HttpIoLoop() { Stop(); }

void HttpIoLoop::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.store(true, std::memory_order_release);
    if (!stopped_) Curl().multi_wakeup(multi_);
  }
  if (thread_.joinable()) thread_.join();
}

bool HttpIoLoop::Start(std::shared_ptr<HttpTransfer> transfer) {
  return Queue(Action::Start, std::move(transfer));
}

bool HttpIoLoop::Resume(std::shared_ptr<HttpTransfer> transfer) {
  return Queue(Action::Resume, std::move(transfer));
}

void HttpIoLoop::Abandon(std::shared_ptr<HttpTransfer> transfer) {
  Queue(Action::Abandon, std::move(transfer));
}

bool HttpIoLoop::Queue(Action action, std::shared_ptr<HttpTransfer> transfer) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    // Commands queued already have woken the thread, which has not taken them yet: one
    // wake-up serves them all.
    wake = commands_.empty();
    commands_.push_back({action, std::move(transfer)});
    pending_.store(true, std::memory_order_release);
    // Counted under the lock, so the multi handle outlives this wake-up (Shutdown).
    if (wake) wakers_.fetch_add(1, std::memory_order_relaxed);
  }
  // Outside the lock: the woken thread goes for the lock at once, and under it, it would
  // only wait for this system call to end.
  if (wake) {
    Curl().multi_wakeup(multi_);
    wakers_.fetch_sub(1, std::memory_order_release);
  }
  return true;
}

void HttpIoLoop::Run() {
  io_thread_.Check();
  std::vector<Command> batch;
  for (;;) {
    // The lock only when there is something to take: this thread comes by for every few
    // kilobytes received, and the threads posting commands would otherwise meet it there.
    if (pending_.exchange(false, std::memory_order_acq_rel)) {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      batch.swap(commands_);
    }
    for (const Command& command : batch) Execute(command);
    batch.clear();
    int running = 0;
    Curl().multi_perform(multi_, &running);
    const auto now = std::chrono::steady_clock::now();
    auto wake_at = now + std::chrono::milliseconds(kIdleWaitMs);
    for (const auto& [easy, transfer] : active_) {
      if (const auto due = transfer->WakeReader(now)) wake_at = std::min(wake_at, *due);
    }
    ReapFinished();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now);
    Curl().multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  Shutdown();
}

void HttpIoLoop::Execute(const Command& command) {
  io_thread_.Check();
  HttpTransfer& transfer = *command.transfer;
  switch (command.action) {
    case Action::Start:
      if (Curl().multi_add_handle(multi_, transfer.easy) != CURLM_OK) {
        transfer.Finish(CURLE_FAILED_INIT, "cannot start the request");
        return;
      }
      active_.emplace(transfer.easy, command.transfer);
      return;
    case Action::Resume:
      // A sink with room again takes what waits for it first, also once the body ended (its
      // reader waits for that); while it stays full the transfer stays paused.
      if (!transfer.FeedSink() || !active_.contains(transfer.easy)) return;
      transfer.ClearPause();
      // May run the write callback right here, which may pause the transfer again.
      Curl().easy_pause(transfer.easy, CURLPAUSE_CONT);
      return;
    case Action::Abandon:
      if (active_.contains(transfer.easy)) {
        Release(transfer.easy, CURLE_ABORTED_BY_CALLBACK, "the request was abandoned");
      }
      return;
  }
}

void HttpIoLoop::ReapFinished() {
  io_thread_.Check();
  int queued = 0;
  while (CURLMsg* message = Curl().multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Release invalidates the message, so take what it says first.
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    if (active_.contains(easy)) Release(easy, code);
  }
}

void HttpIoLoop::Release(CURL* easy, CURLcode code, const char* message) {
  io_thread_.Check();
  auto found = active_.find(easy);
  std::shared_ptr<HttpTransfer> transfer = std::move(found->second);
  active_.erase(found);
  transfer->Finish(code, message);
  Curl().multi_remove_handle(multi_, easy);
  Curl().easy_cleanup(easy);
  transfer->easy = nullptr;
}

void HttpIoLoop::Shutdown() {
  io_thread_.Check();
  while (!active_.empty()) Release(active_.begin()->first, CURLE_ABORTED_BY_CALLBACK, kDisposed);
  std::vector<Command> unstarted;
  {
    std::lock_guard lock(mutex_);
    unstarted.swap(commands_);
    stopped_ = true;
  }
  // No wake-up starts any more; the last ones end within a system call.
  while (wakers_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  for (const Command& command : unstarted) {
    if (command.action == Action::Start) {
      command.transfer->Finish(CURLE_ABORTED_BY_CALLBACK, kDisposed);
    }
  }
  Curl().multi_cleanup(multi_);
  multi_ = nullptr;
}

}  // namespace wn6::update::net
