#pragma once

// An https face for a plain loopback server: a TLS listener on 127.0.0.1 (an ephemeral port)
// that forwards every connection's decrypted bytes to one upstream port (an HttpTestServer)
// and its answers back. Its certificate is made fresh for 127.0.0.1 and signs itself; a
// client trusts it through the PEM file at CaFile. What only https requests do (following
// redirects, certificate checks) is tested through it.
//
// One thread accepts, one thread per connection forwards; the destructor breaks every
// connection and joins them all.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "update/base/unique_fd.h"
#include "update/base/uri.h"

namespace wn6::testing {

class TlsFront {
 public:
  // Listens at once; throws std::system_error or std::runtime_error when it cannot.
  explicit TlsFront(std::uint16_t upstream_port);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  std::uint16_t Port() const { return port_; }
  // "https://127.0.0.1:<port>" + `path` (an absolute path).
  update::Uri Url(std::string_view path) const;
  // A PEM file with the certificate, in a folder of the front's own: a client's trusted
  // authorities (HttpClientOptions::ca_file).
  std::string CaFile() const { return (certificates_ / "ca.pem").string(); }

 private:
  struct Tls;

  void AcceptLoop();
  void Forward(int client_fd);

  std::unique_ptr<Tls> tls_;
  TempDir certificates_;
  std::uint16_t upstream_port_;
  update::UniqueFd listen_fd_;
  std::uint16_t port_ = 0;

  // Guards stopping_, client_fds_ and workers_.
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> client_fds_;
  std::vector<std::thread> workers_;
  std::thread accept_thread_;
};

}  // namespace wn6::testing
