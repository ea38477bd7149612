#pragma once

// The HTTP client's I/O thread: one curl multi handle and the commands other threads send
// it. Internal to the client (http_client.cpp); nothing else includes it.
//
// Only this thread calls into the multi handle and the easy handles it holds; other threads
// hand it work through a small command queue and wake it with curl_multi_wakeup.

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "update/base/thread_checker.h"
#include "update/net/http_client.h"

namespace wn6::update::net {

class HttpTransfer;

class HttpIoLoop {
 public:
  explicit HttpIoLoop(const HttpClientOptions& options);
  // Stops the thread if Stop was not called.
  ~HttpIoLoop();
  HttpIoLoop(const HttpIoLoop&) = delete;
  HttpIoLoop& operator=(const HttpIoLoop&) = delete;

  // Hands a prepared transfer to the I/O thread. False once the loop has stopped.
  bool Start(std::shared_ptr<HttpTransfer> transfer);
  // Resumes a transfer that paused because its reader (or its sink) fell behind. False once
  // the loop has stopped.
  bool Resume(std::shared_ptr<HttpTransfer> transfer);
  // Ends a transfer whose reader went away, freeing its connection slot.
  void Abandon(std::shared_ptr<HttpTransfer> transfer);

  // Fails every transfer still running and joins the thread. Idempotent.
  void Stop();

 private:
  enum class Action { Start, Resume, Abandon };
  struct Command {
    Action action;
    std::shared_ptr<HttpTransfer> transfer;
  };

  // Queues a command and wakes the thread; false once the loop has stopped.
  bool Queue(Action action, std::shared_ptr<HttpTransfer> transfer);
  void Run();
  void Execute(const Command& command);
  void ReapFinished();
  void Release(CURL* easy, CURLcode code, const char* message = "");
  void Shutdown();

  // Other threads only wake the multi handle (curl_multi_wakeup), after finding stopped_
  // false under mutex_ (counted in wakers_ until done); everything else done with it is the
  // I/O thread's.
  CURLM* multi_ = nullptr;

  // Guards stopping_, stopped_ and commands_: what other threads hand the I/O thread.
  std::mutex mutex_;
  bool stopping_ = false;  // asked to stop
  bool stopped_ = false;   // no more commands are taken; the multi handle is going away
  std::vector<Command> commands_;
  // Set with every change of the above: whether the thread must take the lock to look.
  std::atomic<bool> pending_{false};
  // Threads between queueing a command and waking the multi handle for it.
  std::atomic<int> wakers_{0};

  // Everything below the multi handle: Run and the steps it takes.
  ThreadChecker io_thread_{"HttpIoLoop"};
  // I/O thread only: the transfers added to the multi handle.
  std::unordered_map<CURL*, std::shared_ptr<HttpTransfer>> active_;

  std::thread thread_;
};

}  // namespace wn6::update::net
