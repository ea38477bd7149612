/*
 * Spreads requests over several I/O loops that divide the per-server connection limit between
 * them. Choosing a loop counts the request against its server and hands out a lease; destroying
 * the lease takes the count back. Those counts are shared under one mutex, while the loops and
 * their shares stay fixed after construction.
 */
#include "update/net/http_loop_set.h"

#include <algorithm>
#include <utility>

#include "update/net/http_io_loop.h"

namespace wn6::update::net {
namespace {

// `total` split into `parts` shares that differ by at most one, the larger ones first.
std::vector<int> Split(int total, int parts) {
  std::vector<int> shares(static_cast<std::size_t>(parts), total / parts);
  for (int i = 0; i < total % parts; ++i) ++shares[static_cast<std::size_t>(i)];
  return shares;
}

}  // namespace

HttpLoopSet::HttpLoopSet(const HttpClientOptions& options) {
  const int per_server = std::max(1, options.max_connections_per_server);
  // Never more loops than connections per server, so no loop's share is 0.
  const int count = std::clamp(options.io_threads, 1, per_server);
  shares_ = Split(per_server, count);
  // Raised to the loop count so that each loop may pool a connection: 3 loops with a limit of 2
  // get 1 each.
  const std::vector<int> pooled = Split(std::max(count, options.max_pooled_connections), count);
  loops_.reserve(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < shares_.size(); ++i) {
    HttpClientOptions share = options;
    share.max_connections_per_server = shares_[i];
    share.max_pooled_connections = pooled[i];
    loops_.push_back(std::make_shared<HttpIoLoop>(share));
  }
}

std::unique_ptr<HttpLoopLease> HttpLoopSet::Choose(const std::string& server) {
  std::size_t chosen = 0;
  {
    std::lock_guard lock(mutex_);
    std::vector<int>& running = running_[server];
    if (running.empty()) running.resize(loops_.size(), 0);
    // The fewest running for its share; the first such loop, so that one request after
    // another keeps to one connection.
    for (std::size_t i = 1; i < loops_.size(); ++i) {
      // Compares running/share by cross-multiplying, without rounding: with shares 3 and 2 and 2
      // and 1 running, 1 * 3 < 2 * 2 picks the second loop.
      if (static_cast<long>(running[i]) * shares_[chosen] <
          static_cast<long>(running[chosen]) * shares_[i]) {
        chosen = i;
      }
    }
    ++running[chosen];
  }
  // The lease shares ownership of the set, which must itself be held by a shared_ptr.
  return std::make_unique<HttpLoopLease>(shared_from_this(), chosen, server);
}

void HttpLoopSet::Release(std::size_t loop, const std::string& server) {
  std::lock_guard lock(mutex_);
  const auto found = running_.find(server);
  if (found == running_.end()) return;
  --found->second[loop];
  // Idle servers are dropped to keep the map small; Choose starts them again from zeros.
  if (std::all_of(found->second.begin(), found->second.end(), [](int n) { return n == 0; })) {
    running_.erase(found);
  }
}

void HttpLoopSet::Stop() {
  for (const std::shared_ptr<HttpIoLoop>& loop : loops_) loop->Stop();
}

HttpLoopLease::HttpLoopLease(std::shared_ptr<HttpLoopSet> set, std::size_t loop, std::string server)
    : set_(std::move(set)), loop_(loop), server_(std::move(server)) {}

HttpLoopLease::~HttpLoopLease() { set_->Release(loop_, server_); }

HttpIoLoop& HttpLoopLease::Loop() const { return *set_->loops_[loop_]; }

}  // namespace wn6::update::net
