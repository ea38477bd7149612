#pragma once

// Finds the newest signed endpoint list: asks every origin it knows at once, verifies each
// answer against the endpoint-list key, refuses expired lists and lists older than the
// highest version ever accepted (the floor), and keeps the winner in a small cache next to
// the launcher. Answers nothing when nothing verifiable turns up; the caller then keeps its
// built-in addresses.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/base/uri.h"
#include "update/crypto/update_signing.h"
#include "update/folder/file_operations.h"
#include "update/format/endpoints_doc.h"
#include "update/net/http_source.h"

namespace wn6::update {

struct EndpointsDiscoveryOptions {
  // Probed first, unless the cached list retires their host.
  std::vector<Uri> builtin_origins;
  // PEM text of the key that signs endpoint lists.
  std::string key_pem;
  // Bound on one probe, both of its fetches together.
  std::chrono::milliseconds probe_timeout{5000};
  // A cached list may name hundreds of origins; this many are probed at a time.
  int max_parallel_probes = 16;
  // How the cache files are written; null is the system. Must outlive the discovery.
  IFileOperations* file_operations = nullptr;

  // The built-in origins and key.
  static EndpointsDiscoveryOptions Defaults();
};

class EndpointsDiscovery {
 public:
  using LogFn = std::function<void(const std::string&)>;
  using ClockFn = std::function<UtcTime()>;

  static constexpr std::size_t kJsonLimit = 65536;
  static constexpr std::size_t kSigLimit = 1024;

  // `log` must be safe to call from several threads at once; null drops the lines. A null
  // clock is the system clock.
  EndpointsDiscovery(net::IHttpSource& source, std::filesystem::path cache_folder, LogFn log,
                     ClockFn clock,
                     EndpointsDiscoveryOptions options = EndpointsDiscoveryOptions::Defaults());

  // The verified list to use, or nullopt. Throws OperationCanceled when `token` stops.
  std::optional<VerifiedEndpoints> Discover(const std::vector<Uri>& extra_origins,
                                            std::stop_token token);

  // The six files the cache may leave in its folder, for the uninstaller.
  static const std::vector<std::string>& CacheFileNames();

  // Exposed for tests and the uninstall plan.
  std::int64_t ReadFloor() const;
  std::optional<VerifiedEndpoints> LoadCache() const;
  std::pair<std::optional<EndpointsDoc>, std::string> Verify(std::string_view json,
                                                             std::string_view sig,
                                                             std::int64_t floor,
                                                             const EcdsaPublicKey& key) const;
  void SaveCache(const VerifiedEndpoints& list) const;

  static std::string Label(const Uri& origin);

 private:
  // `key` is the probe's own copy: threads may wait on one future only through copies.
  std::optional<VerifiedEndpoints> Probe(const Uri& origin, std::int64_t floor,
                                         std::shared_future<EcdsaPublicKey> key,
                                         std::stop_token token) const;
  void WriteAtomic(const std::string& name, std::string_view bytes) const;
  void Log(const std::string& line) const;

  net::IHttpSource& source_;
  std::filesystem::path cache_folder_;
  LogFn log_;
  ClockFn clock_;
  EndpointsDiscoveryOptions options_;
  IFileOperations* file_operations_;
};

}  // namespace wn6::update
