#include "update/crypto/openssl_init.h"

#include <openssl/crypto.h>

#include <mutex>

namespace wn6::update {

void UseOpenSsl() {
  // The first call of the process decides OpenSSL's set-up, so it must be this one.
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

}  // namespace wn6::update
