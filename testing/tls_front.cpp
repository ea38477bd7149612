/*
 * Puts TLS in front of a plain server on a loopback port. The constructor makes a self-signed
 * certificate, writes it out for clients to load as their authority, and starts listening. One
 * thread accepts connections and gives each a worker, which does the handshake, connects upstream
 * and carries bytes both ways until one side ends. mutex_ covers the stopping flag, the workers
 * and the client descriptors while the accept thread and the destructor can both reach them.
 * Blocked threads are woken by shutting sockets down, and client descriptors are closed only once
 * the threads are joined.
 */
#include "testing/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "publish/file_io.h"
#include "testing/loopback_socket.h"
#include "update/base/errno_text.h"
#include "update/crypto/openssl_init.h"
#include "update/crypto/openssl_ptr.h"

namespace wn6::testing {

namespace {

using update::UniqueFd;

// 16384 bytes is the most plaintext a TLS record carries, so one SSL_read can take a whole record.
constexpr std::size_t kPiece = 16 * 1024;

// Takes the oldest entry off this thread's OpenSSL error queue for the message.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("TlsFront: " + what + ": " + ERR_error_string(ERR_get_error(), nullptr));
}

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ContextPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension made here is still ours to free.
void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) Fail("extension");
  X509_EXTENSION_free(extension);
}

// A certificate for 127.0.0.1 that is its own authority, valid from an hour ago for a day.
CertPtr MakeCertificate(EVP_PKEY* key) {
  CertPtr cert(X509_new());
  if (!cert) Fail("X509_new");
  // Versions count from 0, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  // "hash" is computed from the public key, so the key must be set before this.
  AddExtension(cert.get(), NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // Signed last, since the signature covers all the fields set above.
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) Fail("X509_sign");
  return cert;
}

// send may take only part of the data: if 4 of 10 bytes go, the next round starts at byte 4 with 6
// left. A closed peer gives false, not a SIGPIPE.
bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

void WritePem(X509* certificate, const std::filesystem::path& file) {
  const update::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), certificate);
  char* data = nullptr;
  // data points into the BIO's own memory, so it is copied before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  publish::WriteFile(file, std::string(data, static_cast<std::size_t>(size)));
}

}  // namespace

struct TlsFront::Tls {
  update::EvpPkeyPtr key;
  CertPtr cert;
  ContextPtr context;
};

TlsFront::TlsFront(std::uint16_t upstream_port)
    : tls_(std::make_unique<Tls>()), upstream_port_(upstream_port) {
  // The process's first use of OpenSSL decides its set-up, which must be the program's.
  update::UseOpenSsl();
  tls_->key.reset(EVP_EC_gen("P-256"));
  if (!tls_->key) Fail("EVP_EC_gen");
  tls_->cert = MakeCertificate(tls_->key.get());
  WritePem(tls_->cert.get(), CaFile());
  tls_->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!tls_->context || SSL_CTX_use_certificate(tls_->context.get(), tls_->cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->context.get(), tls_->key.get()) != 1) {
    Fail("SSL_CTX");
  }
  LoopbackSocket bound = BindLoopback(false);
  // From here the kernel queues connections, so a client may connect before the accept thread
  // first runs.
  if (::listen(bound.fd.Get(), 64) != 0) throw update::ErrnoError(errno, "listen");
  listen_fd_ = std::move(bound.fd);
  port_ = bound.port;
  // Started last, because the workers it creates use the finished TLS context.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TlsFront::~TlsFront() {
  std::vector<std::thread> workers;
  {
    // Setting the flag and shutting the listed sockets under one lock leaves no gap: a connection
    // is either in the list by now or sees stopping_ when it is added.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Ends the blocked accept.
  ::shutdown(listen_fd_.Get(), SHUT_RDWR);
  // After this join no worker can be added, so the list taken below is complete.
  accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  for (const int fd : client_fds_) ::close(fd);
}

update::Uri TlsFront::Url(std::string_view path) const {
  return update::Uri::Parse("https://127.0.0.1:" + std::to_string(port_) + std::string(path));
}

void TlsFront::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These two errors concern a single attempt. Others end the loop, among them the one accept
      // gives once the destructor has shut the listening socket.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // Kept open until the front goes, so the destructor never shuts a reused number.
    client_fds_.push_back(fd);
    // The destructor has already been through the list, so this socket is shut here and gets no
    // worker; its descriptor is still closed with the rest.
    if (stopping_) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    workers_.emplace_back([this, fd] { Forward(fd); });
  }
}

void TlsFront::Forward(int client_fd) {
  // OpenSSL writes to the socket without MSG_NOSIGNAL: a client gone mid-answer must end this
  // connection, not the test process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  SslPtr ssl(SSL_new(tls_->context.get()));
  // SSL_set_fd does not hand over the descriptor, so freeing ssl leaves client_fd open for the
  // destructor to close.
  if (!ssl || SSL_set_fd(ssl.get(), client_fd) != 1 || SSL_accept(ssl.get()) != 1) return;
  const UniqueFd upstream = ConnectLoopback(upstream_port_);
  if (!upstream) return;
  char piece[kPiece];
  for (;;) {
    // Bytes already decrypted wait inside the TLS object, not on the socket.
    if (SSL_pending(ssl.get()) == 0) {
      pollfd fds[2] = {{client_fd, POLLIN, 0}, {upstream.Get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Any event counts, not just POLLIN: on a hang-up or error, recv returns 0 or less and ends
      // the connection.
      if (fds[1].revents != 0) {
        const ssize_t got = ::recv(upstream.Get(), piece, sizeof piece, 0);
        if (got <= 0) break;
        // By default SSL_write on a blocking socket returns success only when the whole piece is
        // written, so this needs no loop like SendAll's.
        if (SSL_write(ssl.get(), piece, static_cast<int>(got)) <= 0) break;
      }
      // Only upstream had something; SSL_read on a silent client would block and hold up further
      // upstream bytes.
      if (fds[0].revents == 0) continue;
    }
    const int got = SSL_read(ssl.get(), piece, sizeof piece);
    if (got <= 0) break;
    if (!SendAll(upstream.Get(), piece, static_cast<std::size_t>(got))) break;
  }
  // Sends TLS's own closing message if the connection still works, so the client can tell a
  // finished answer from one cut off.
  SSL_shutdown(ssl.get());
  ::shutdown(client_fd, SHUT_RDWR);
}

}  // namespace wn6::testing
