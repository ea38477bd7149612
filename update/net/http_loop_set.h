#pragma once

// The HTTP client's I/O threads: one or more loops (http_io_loop.h), each with its own curl
// multi handle, and the choice of the loop that runs a new request. Internal to the client
// (http_client.cpp); nothing else includes it.
//
// On a fast link the receiving thread is the one that moves every byte out of the kernel,
// and on loopback it also runs the server side's acknowledgement work: with several
// downloads at once one thread becomes the limit of the whole transfer. So the client may
// spread its requests over several loops. Each loop keeps its own connections, so the
// per-server limit is split between the loops (the sum is the client's limit), and a request
// goes to the loop with the fewest requests to the same server running: the loop where one
// just ended, whose connection is idle and reused.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "update/net/http_client.h"

namespace wn6::update::net {

class HttpIoLoop;
class HttpLoopLease;

class HttpLoopSet : public std::enable_shared_from_this<HttpLoopSet> {
 public:
  // min(io_threads, max_connections_per_server), at least one, loops.
  explicit HttpLoopSet(const HttpClientOptions& options);
  HttpLoopSet(const HttpLoopSet&) = delete;
  HttpLoopSet& operator=(const HttpLoopSet&) = delete;

  // The loop for a new request to `server` (host and port).
  std::unique_ptr<HttpLoopLease> Choose(const std::string& server);

  // Stops every loop (Stop of http_io_loop.h).
  void Stop();

  std::size_t Size() const { return loops_.size(); }

 private:
  friend class HttpLoopLease;
  void Release(std::size_t loop, const std::string& server);

  std::vector<std::shared_ptr<HttpIoLoop>> loops_;
  // Each loop's share of the per-server connection limit.
  std::vector<int> shares_;
  std::mutex mutex_;
  // The requests running to each server, by loop.
  std::map<std::string, std::vector<int>> running_;
};

// A request to one server on one loop, counted while the lease lives.
class HttpLoopLease {
 public:
  HttpLoopLease(std::shared_ptr<HttpLoopSet> set, std::size_t loop, std::string server);
  ~HttpLoopLease();
  HttpLoopLease(const HttpLoopLease&) = delete;
  HttpLoopLease& operator=(const HttpLoopLease&) = delete;

  HttpIoLoop& Loop() const;

 private:
  std::shared_ptr<HttpLoopSet> set_;
  std::size_t loop_;
  std::string server_;
};

}  // namespace wn6::update::net
