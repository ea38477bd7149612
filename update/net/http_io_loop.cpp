#include "update/net/http_io_loop.h"

#include <algorithm>
#include <chrono>
#include <new>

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
    if (!stopped_) Curl().multi_wakeup(multi_);
  }
  if (thread_.joinable()) thread_.join();
}

bool HttpIoLoop::Start(std::shared_ptr<HttpTransfer> transfer) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  commands_.push_back({Action::Start, std::move(transfer)});
  Curl().multi_wakeup(multi_);
  return true;
}

void HttpIoLoop::Resume(std::shared_ptr<HttpTransfer> transfer) {
  Post(Action::Resume, std::move(transfer));
}

void HttpIoLoop::Abandon(std::shared_ptr<HttpTransfer> transfer) {
  Post(Action::Abandon, std::move(transfer));
}

void HttpIoLoop::Post(Action action, std::shared_ptr<HttpTransfer> transfer) {
  std::lock_guard lock(mutex_);
  // The multi handle is only cleaned up once stopped_ is set under this lock, so waking it
  // here is safe.
  if (stopped_) return;
  commands_.push_back({action, std::move(transfer)});
  Curl().multi_wakeup(multi_);
}

void HttpIoLoop::Run() {
  io_thread_.Check();
  std::vector<Command> batch;
  for (;;) {
    {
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
  for (const Command& command : unstarted) {
    if (command.action == Action::Start) {
      command.transfer->Finish(CURLE_ABORTED_BY_CALLBACK, kDisposed);
    }
  }
  Curl().multi_cleanup(multi_);
  multi_ = nullptr;
}

}  // namespace wn6::update::net
